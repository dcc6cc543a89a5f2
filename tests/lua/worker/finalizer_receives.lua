-- Takes every message in its first step, each turn of the loop leaving garbage
-- whose finalizer receives too, so some finalizers run inside RecvMessage; then
-- sends how many ids came once, how many came again, and how many finalizers ran
-- inside RecvMessage.
local seen, once, again, inside = {}, 0, 0, 0
local done = false

local function take(id)
  if id == nil then return end
  if seen[id] then again = again + 1 else seen[id] = true; once = once + 1 end
end

local function finalizer()
  if debug.getinfo(2, "f").func == RecvMessage then inside = inside + 1 end
  take(RecvMessage())
end

function Think()
  if done then return end
  done = true
  for _ = 1, 40000 do
    getmetatable(newproxy(true)).__gc = finalizer
    take(RecvMessage())
  end
  SendMessage(once, "", "", again, inside)
end
