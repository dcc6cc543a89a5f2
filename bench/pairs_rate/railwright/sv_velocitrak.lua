-- The train's only script: a 1000-entry table walked with pairs at every step.
LoadSystems = {}
local entries = {}
for i = 1, 1000 do entries["key" .. i] = i end

local function walk()
  local sum = 0
  for _, v in pairs(entries) do sum = sum + v end
  return sum
end

function Initialize() end

function Think()
  if LoadSystems.mode == "endless" then
    SendMessage(2, "looping", "", 0, 0)
    while true do walk() end
  end
  if walk() ~= 500500 then error("wrong sum") end
  SendMessage(1, "step", "", CurrentTime, 0)
end
