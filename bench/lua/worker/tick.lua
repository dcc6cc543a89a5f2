-- Answers every stamped message from the game with the time, on the same clock,
-- of the first step that saw it: how long after the game's SetTargetTime a step came.
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long seconds, nanoseconds; } bench_timespec;
int clock_gettime(int clock, bench_timespec* t);
]]
local CLOCK_MONOTONIC, now_spec = 1, ffi.new("bench_timespec")

local function now()
  ffi.C.clock_gettime(CLOCK_MONOTONIC, now_spec)
  return tonumber(now_spec.seconds) + tonumber(now_spec.nanoseconds) * 1e-9
end

function Think()
  while true do
    local id, _, _, stamp = RecvMessage()
    if not id then return end
    SendMessage(id, "", "", now() - stamp, 0)
  end
end
