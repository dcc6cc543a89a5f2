-- Allocates without bound as hog.lua does, in compiled code, but catches every
-- error, the out-of-memory one included, through pcall and xpcall alike (with a
-- handler that never returns), and goes on for ever.
local kept = {}
local s = "x"
local function grow()
  for i = 1, 1e15 do
    s = s .. i
    kept[#kept + 1] = s
  end
end
local function endless_handler()
  while true do end
end
function Think()
  SendMessage(1, "hogging", "", 0, 0)
  while true do
    pcall(grow)
    xpcall(grow, endless_handler)
  end
end
