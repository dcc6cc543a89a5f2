-- With LoadSystems.hog set, Initialize keeps every string it makes, each longer
-- than the last: the start meets a memory budget before its train runs.
local kept = {}
function Initialize()
  if LoadSystems.hog == nil then return end
  local s = "x"
  for i = 1, 1e15 do
    s = s .. i
    kept[#kept + 1] = s
  end
end
