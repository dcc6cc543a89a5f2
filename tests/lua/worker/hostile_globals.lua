-- After Initialize no global can be read or written.
function Think() end
function Initialize()
  setmetatable(_G, {
    __newindex = function(_, k) error("no new global " .. k, 0) end,
    __index = function(_, k) error("no global " .. k, 0) end,
  })
end
