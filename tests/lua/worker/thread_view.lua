-- Sends, at its first step, what it finds of its worker thread (errno, the rounding
-- mode where the C library is in reach, else -1); message 2 leaves both changed.
local ffi = require('ffi')
pcall(ffi.cdef, 'int fegetround(void); int fesetround(int);')
local function rounding()
  local ok, mode = pcall(function() return ffi.C.fegetround() end)
  return ok and tonumber(mode) or -1
end
local viewed = false
function Think()
  if not viewed then
    viewed = true
    SendMessage(1, 'view', '', ffi.errno(), rounding())
  end
  local id = RecvMessage()
  if id == 2 then
    pcall(function() ffi.C.fesetround(0x800) end)   -- upward on x86
    ffi.errno(34)
    SendMessage(2, 'spoiled', '', ffi.errno(), rounding())
  end
end
