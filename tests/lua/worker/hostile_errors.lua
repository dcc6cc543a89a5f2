-- error() with values of every awkward kind, one per step.
local values = {
  nil,
  string.rep("E", 1000000),
  setmetatable({}, {__tostring = function() return "shown through __tostring" end}),
  42,
  true,
}
local n = 0
function Think()
  n = n + 1
  if n <= 5 then error(values[n], 0) end
end
