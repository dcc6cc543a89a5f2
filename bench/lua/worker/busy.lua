-- A busy train: every step burns a fixed share of its own thread's cpu
-- (LoadSystems.busy_ms, 0 for none), prints one line and sends its step count.
-- Its Initialize, on the game thread, prints LoadSystems.start_lines lines.
-- Burning thread cpu rather than wall time, a step costs the same however often
-- the thread is preempted.
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long seconds, nanoseconds; } busy_timespec;
int clock_gettime(int clock, busy_timespec* t);
]]
local CLOCK_THREAD_CPUTIME_ID, cpu_time = 3, ffi.new("busy_timespec")

local function thread_cpu()
  ffi.C.clock_gettime(CLOCK_THREAD_CPUTIME_ID, cpu_time)
  return tonumber(cpu_time.seconds) + tonumber(cpu_time.nanoseconds) * 1e-9
end

local burn   -- LoadSystems is filled after the scripts load: read at the first step

function Initialize()
  for i = 1, tonumber(LoadSystems.start_lines) or 0 do print("busy start", i) end
end
local steps, x = 0, 1

function Think()
  burn = burn or (tonumber(LoadSystems.busy_ms) or 0) * 1e-3
  if burn > 0 then
    local stop = thread_cpu() + burn
    repeat
      for _ = 1, 256 do x = x * 1.0000001 + 1e-9 end
    until thread_cpu() >= stop
  end
  steps = steps + 1
  SendMessage(1, "steps", "", steps, 0)
  print("busy step", steps)
end
