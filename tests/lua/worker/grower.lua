-- Grows by distinct 1 MiB strings to LoadSystems.grow_mb MiB, a few a step, then
-- holds them: many of these together fill any memory the trains may share.
local kept, made = {}, 0
local piece = string.rep("x", 1048000)
function Think()
  local target = tonumber(LoadSystems.grow_mb)
  for _ = 1, 4 do
    if made >= target then break end
    kept[#kept + 1] = piece .. (made + 1)
    made = #kept
  end
  SendMessage(made >= target and 2 or 1, made >= target and "grown" or "growing", "", made, 0)
end
