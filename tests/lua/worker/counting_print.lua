-- Prints one numbered line per step, and each step takes a while, so that the worker
-- is still printing while the game shows what it printed before.
local count = 0
function Initialize() end
function Think()
  count = count + 1
  print("line " .. count)
  local busy_until = os.clock() + 0.0002
  while os.clock() < busy_until do end
end
