// sabotage(name, nth, silent): the game's function name (Msg, MsgC, Color, CurTime,
// or Read for file.Read) fails at its nth call from now, raising "injected NAME
// failure" (or, when silent, returning nothing), then is itself again.  Run into a
// host's Lua state; the reliability tests and the fuzzer share it.  reenter, below,
// is its counterpart that calls back into the module instead of failing.
#pragma once

constexpr char sabotage_source[] = R"lua(
local real = {Msg = Msg, MsgC = MsgC, Color = Color, CurTime = CurTime, Read = file.Read}
local function set(name, fn) if name == "Read" then file.Read = fn else _G[name] = fn end end
function sabotage(name, nth, silent)
  set(name, real[name])
  local calls = 0
  set(name, function(...)
    calls = calls + 1
    if calls < nth then return real[name](...) end
    set(name, real[name])
    if not silent then error("injected " .. name .. " failure", 0) end
  end)
end
-- reenter(name, nth, fn): the game's function name runs fn at its nth call from now,
-- as an addon's detour would, then carries on as itself.
function reenter(name, nth, fn)
  set(name, real[name])
  local calls = 0
  set(name, function(...)
    calls = calls + 1
    if calls == nth then set(name, real[name]) fn() end
    return real[name](...)
  end)
end
)lua";
