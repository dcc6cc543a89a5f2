-- Sends, at its first step, how the OS shows and schedules its worker thread: the
-- thread's name, its priority (Linux: the nice value; Windows: GetThreadPriority)
-- and, on Linux, its scheduling class; -100 where the OS tells none of it.
local ffi = require('ffi')
local function linux_look()
  local comm = io.open('/proc/thread-self/comm')
  if not comm then return nil end
  local name = comm:read('*l')
  comm:close()
  local stat = io.open('/proc/thread-self/stat')
  local text = stat:read('*a')
  stat:close()
  local fields = {}
  for field in text:match('%) (.*)$'):gmatch('%S+') do fields[#fields + 1] = field end
  -- fields[1] is the stat file's third field: nice is its 19th, the class its 41st.
  return name, tonumber(fields[17]), tonumber(fields[39])
end
local function windows_look()
  ffi.cdef [[
    void* __stdcall GetCurrentThread(void);
    int __stdcall GetThreadPriority(void*);
    long __stdcall GetThreadDescription(void*, uint16_t**);
    void* __stdcall LocalFree(void*);
  ]]
  local priority = ffi.C.GetThreadPriority(ffi.C.GetCurrentThread())
  local name = ''
  pcall(function()
    local out = ffi.new('uint16_t*[1]')
    if ffi.C.GetThreadDescription(ffi.C.GetCurrentThread(), out) >= 0 then
      local chars = {}
      for i = 0, 63 do
        local c = out[0][i]
        if c == 0 then break end
        chars[#chars + 1] = string.char(c)
      end
      name = table.concat(chars)
      ffi.C.LocalFree(out[0])
    end
  end)
  return name, priority, -100
end
local sent = false
function Think()
  if sent then return end
  sent = true
  local name, priority, class
  if ffi.os == 'Windows' then
    name, priority, class = windows_look()
  else
    name, priority, class = linux_look()
  end
  SendMessage(1, name or '', '', priority or -100, class or -100)
end
