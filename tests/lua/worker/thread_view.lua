-- Sends, at its first step, what it finds of its worker thread: message 1 with
-- errno and the rounding mode where the C library is in reach (else -1), message 3
-- with the OS's view (Linux: the thread's name, nice value and timer slack;
-- Windows: its priority; -100 where there is none).  Message 2 leaves all of them
-- changed, through the FFI, and answers with 2 and 4.
local ffi = require('ffi')
pcall(ffi.cdef, 'int fegetround(void); int fesetround(int);')
local linux = ffi.os == 'Linux'
if linux then
  pcall(ffi.cdef, [[
    int prctl(int, unsigned long, unsigned long, unsigned long, unsigned long);
    long syscall(long, ...);
    int getpriority(int, unsigned int);
    int setpriority(int, unsigned int, int);
  ]])
elseif ffi.os == 'Windows' then
  pcall(ffi.cdef, [[
    void* __stdcall GetCurrentThread(void);
    int __stdcall GetThreadPriority(void*);
    int __stdcall SetThreadPriority(void*, int);
  ]])
end
local PR_SET_NAME, PR_SET_TIMERSLACK, PR_GET_TIMERSLACK = 15, 29, 30
local function rounding()
  local ok, mode = pcall(function() return ffi.C.fegetround() end)
  return ok and tonumber(mode) or -1
end
local function own_id()
  -- gettid on x86-64 and i386; a variadic argument must be a C integer, not a number
  return tonumber(ffi.C.syscall(ffi.cast('long', ffi.abi('64bit') and 186 or 224)))
end
local function os_view()
  if linux then
    local comm = io.open('/proc/thread-self/comm')
    local name = comm and comm:read('*l') or ''
    if comm then comm:close() end
    return name, ffi.C.getpriority(0, own_id()), tonumber(ffi.C.prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0))
  elseif ffi.os == 'Windows' then
    return '', ffi.C.GetThreadPriority(ffi.C.GetCurrentThread()), -100
  end
  return '', -100, -100
end
local function spoil_os()
  if linux then
    ffi.C.prctl(PR_SET_NAME, ffi.cast('unsigned long', ffi.cast('const char*', 'spoiled')), 0, 0, 0)
    ffi.C.prctl(PR_SET_TIMERSLACK, 123457, 0, 0, 0)
    local nice = ffi.C.getpriority(0, own_id())
    ffi.C.setpriority(0, own_id(), nice < 17 and nice + 2 or 19)
  elseif ffi.os == 'Windows' then
    ffi.C.SetThreadPriority(ffi.C.GetCurrentThread(), -15)   -- THREAD_PRIORITY_IDLE
  end
end
local function send_os_view(id)
  local name, priority, slack = os_view()
  SendMessage(id, name, '', priority, slack)
end
local viewed = false
function Think()
  if not viewed then
    viewed = true
    SendMessage(1, 'view', '', ffi.errno(), rounding())
    send_os_view(3)
  end
  local id = RecvMessage()
  if id == 2 then
    pcall(function() ffi.C.fesetround(0x800) end)   -- upward on x86
    spoil_os()
    ffi.errno(34)
    SendMessage(2, 'spoiled', '', ffi.errno(), rounding())
    send_os_view(4)
  end
end
