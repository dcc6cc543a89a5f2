-- From its top level on, reading or writing any missing global raises.
setmetatable(_G, {
  __newindex = function(_, k) error("no new global " .. k, 0) end,
  __index = function(_, k) error("no global " .. k, 0) end,
})
