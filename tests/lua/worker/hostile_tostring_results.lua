-- tostring and __tostring with huge and wrong results, one kind per step.
local huge = string.rep("x", 10 * 1024 * 1024)
local real = tostring
local steps = {
  function() print(setmetatable({}, {__tostring = function() return huge end}), "cut off") end,
  function() tostring = function() return huge end print("cut") end,
  function() tostring = function() return {} end print("no text") end,
  function() tostring = real print("back to normal") end,
}
local n = 0
function Think()
  n = n + 1
  if steps[n] then steps[n]() end
end
