-- Velocitrak demo addon: the entry file the emulated game host runs.
--
-- It stands in for the Railwright addon.  Its worker scripts are built on the
-- framework in railwright/sv_velocitrak.lua: the breakdown model (the second fixed
-- script) and four registered systems (traction, brakes, integrator, telemetry),
-- stepped in that order.  It starts several trains with parameters of their
-- own, and then on every game tick: moves the target time to CurTime(), reads the
-- trains' telemetry, lets a simple driver per train send throttle and brake
-- commands, and relays what the workers print.  Once a second it shows a status
-- line per train; on a terminal the lines are redrawn in place.  After the run it
-- stops the trains and quits; the host then unloads the module.  When the host
-- shuts down first (Ctrl-C, SIGTERM), the ShutDown hook prints the summary.
--
--   velocitrak-host --module MODULE init.lua -- [--trains N] [--seconds S]
--                   [--fps HZ] [--status auto|inplace|plain]
--
-- Exit status 0 when every train reported telemetry, 1 otherwise, 2 on bad flags.

Railwright = Railwright or {}

local usage = [[
demo flags (after -- on the velocitrak-host command line):
  --trains N        trains to start, a whole number >= 1 (default 4)
  --seconds S       game seconds to run before stopping the trains, > 0 (default 8)
  --fps HZ          simulation steps per second, > 0 (default 100)
  --status WHEN     auto, inplace or plain: redraw the status in place (auto: on a terminal)
]]

-- Each flag's check and what it accepts; scripts/demo.sh checks the same before it builds.
local flags = {
  trains = { accepts = "a whole number >= 1", read = function(v) return v:match("^[1-9]%d*$") and tonumber(v) end },
  seconds = { accepts = "a number > 0", read = function(v) local n = v:match("^%d*%.?%d+$") and tonumber(v)
    return n and n > 0 and n end },
  fps = { accepts = "a number > 0", read = function(v) local n = v:match("^%d*%.?%d+$") and tonumber(v)
    return n and n > 0 and n end },
  status = { accepts = "auto, inplace or plain", read = function(v)
    return (v == "auto" or v == "inplace" or v == "plain") and v end },
}

-- A usage error is one line on the console, and the run ends with status 2.
local function usage_error(text)
  io.stderr:write("demo: " .. text .. " (see --help)\n")
  gamehost.Quit(2)
end

local options = { trains = 4, seconds = 8, fps = 100, status = "auto" }
local function parse_flags(args)
  local i = 1
  while i <= #args do
    local flag, value = args[i], args[i + 1]
    local key = flag:match("^%-%-(%a+)$")
    if flag == "--help" then
      Msg(usage)
      gamehost.Quit(0)
      return false
    elseif not flags[key] then
      usage_error("unknown flag " .. flag .. "; the flags are --trains, --seconds, --fps and --status")
      return false
    elseif value == nil then
      usage_error(flag .. " needs a value: " .. flags[key].accepts)
      return false
    end
    local read = flags[key].read(value)
    if not read then
      usage_error(flag .. " wants " .. flags[key].accepts .. ", not '" .. value .. "'")
      return false
    end
    options[key] = read
    i = i + 2
  end
  return true
end
if not parse_flags((gamehost and gamehost.args) or arg or {}) then return end
local in_place = options.status == "inplace" or (options.status == "auto" and gamehost and gamehost.terminal)

require("velocitrak")
if not Velocitrak then
  error("the velocitrak module refused to start (see the lines above)")
end
local V = Velocitrak

-- The message numbers the worker scripts use (railwright/sh_breakdown.lua, systems/).
local MSG = { THROTTLE = 1, BRAKE = 2, FAULT = 3, TELEMETRY = 100, EVENT = 101 }

-- Console: on a terminal the status block stays at the bottom; whatever else is
-- printed (worker output relayed by Velocitrak.Think, the module's own lines) goes
-- above it, and the block is drawn again under it.
local raw_msg, raw_msgc = Msg, MsgC
local block = {}        -- the status lines last drawn
local block_shown = 0   -- how many of them are on the screen now
-- From the start of the line: a ^C the terminal echoed has moved the cursor, and
-- clearing from there would leave the head of the block's first line behind.
local function hide_block()
  if block_shown > 0 then raw_msg(string.format("\r\27[%dA\27[J", block_shown)) end
  block_shown = 0
end
local function draw_block()
  if #block > 0 then
    raw_msg(table.concat(block, "\n") .. "\n")
    block_shown = #block
  end
end
-- luacheck: globals Msg MsgC
if in_place then
  function Msg(...) hide_block(); raw_msg(...); draw_block() end
  function MsgC(...) hide_block(); raw_msgc(...); draw_block() end
end

-- The trains: a name, parameters for each system, and a driving profile.
local kinds = {   -- lively figures, so that a few seconds show a whole run
  { mass = 120e3, power = 6.0e6, max_force = 400e3, brake = 420e3, vmax = 50, coast = 1.0 },  -- intercity
  { mass = 80e3, power = 3.0e6, max_force = 280e3, brake = 260e3, vmax = 40, coast = 0.5 },   -- commuter
  { mass = 250e3, power = 4.0e6, max_force = 400e3, brake = 500e3, vmax = 25, coast = 1.5 },  -- freight
}
local names = { "IC1", "RB2", "GT3", "IC4", "RB5", "GT6", "IC7", "RB8", "GT9" }

-- The systems step in this order, after the fixed scripts' Breakdown.
V.SetSimulationFPS(options.fps)
V.RegisterSystem("Traction", "railwright/systems/traction.lua")
V.RegisterSystem("Brakes", "railwright/systems/brakes.lua")
V.RegisterSystem("Integrator", "railwright/systems/integrator.lua")
V.RegisterSystem("Telemetry", "railwright/systems/telemetry.lua")

local started = CurTime()
local trains = {}
for i = 1, options.trains do
  local k = kinds[(i - 1) % #kinds + 1]
  local name = names[i] or ("T" .. i)
  V.LoadSystem("fps", string.format("%.17g", options.fps))   -- the framework's dt is 1 / fps
  V.LoadSystem("name", name)
  V.LoadSystem("Traction", string.format("power=%g max_force=%g", k.power, k.max_force))
  V.LoadSystem("Brakes", string.format("max_force=%g time_constant=0.8", k.brake))
  V.LoadSystem("Integrator", string.format("mass=%g", k.mass))
  local train = { name = name }   -- the game's train object: the module binds it through _sim_userdata
  V.InitializeTrain(train)
  trains[i] = {
    object = train, name = name, kind = k,
    phase = "power", phase_since = started, throttle = -1, brake = -1,
    sent = 0, received = 0, telemetry = 0, events = 0,
    time = nil, speed = 0, position = "x=0.0",
  }
end

local function send(t, id, name1, value)
  V.SendMessage(t.object, id, name1, "", value, 0)
  t.sent = t.sent + 1
end

-- The driver: power up to the line speed, coast, brake to a stand, wait, again.
-- Commands go out when they change.
local function drive(t, now)
  local kmh = t.speed * 3.6
  local throttle, brake = 0, 0
  if t.phase == "power" then
    throttle = 1
    if kmh >= t.kind.vmax then t.phase, t.phase_since = "coast", now end
  elseif t.phase == "coast" then
    if now - t.phase_since >= t.kind.coast then t.phase, t.phase_since = "brake", now end
  elseif t.phase == "brake" then
    brake = 0.8
    if t.speed < 0.1 and now - t.phase_since > 0.5 then t.phase, t.phase_since = "stand", now end
  elseif t.phase == "stand" then
    brake = 0.3
    if now - t.phase_since >= 0.5 then t.phase, t.phase_since = "power", now end
  end
  if throttle ~= t.throttle then t.throttle = throttle; send(t, MSG.THROTTLE, "", throttle) end
  if brake ~= t.brake then t.brake = brake; send(t, MSG.BRAKE, "", brake) end
end

local function receive(t)
  while true do
    local id, _, name2, value1, value2 = V.RecvMessage(t.object)
    if not id then return end
    t.received = t.received + 1
    if id == MSG.TELEMETRY then
      t.telemetry = t.telemetry + 1
      t.time, t.speed, t.position = value1, value2, name2
    elseif id == MSG.EVENT then
      t.events = t.events + 1
    end
  end
end

-- One train's status: simulated time, how far it is behind the target it was
-- given (0 when it has stepped up to it), speed, messages to it and from it.
local function status_of(t, target)
  if not t.time then return string.format("%-4s waiting for telemetry", t.name) end
  local behind = math.max(0, target - (t.time + 1 / options.fps))
  return string.format("%-4s sim %7.2fs  lag %3.0fms  %5.1f km/h  tx %3d  rx %5d",
    t.name, t.time - started, behind * 1000, t.speed * 3.6, t.sent, t.received)
end

local last_target = started
local next_status = started + 1
local stop_at = started + options.seconds
local stopping = false

local legend_shown = false

local function show_status(now)
  if not legend_shown then
    legend_shown = true
    raw_msg("demo: sim = train's clock, lag = behind the target, "
      .. "tx = commands sent, rx = messages received\n")
  end
  local lines = {}
  for i, t in ipairs(trains) do lines[i] = status_of(t, last_target) end
  local head = string.format("[%5.1fs]", now - started)
  if in_place then
    hide_block()
    block = { head .. " " .. #trains .. " trains, target " .. string.format("%.2fs", last_target - started) }
    for i, l in ipairs(lines) do block[i + 1] = "  " .. l end
    draw_block()
  else
    for _, l in ipairs(lines) do raw_msg(head .. " " .. l .. "\n") end   -- one train a line
  end
end

local finished = false

-- The closing summary.  Early means the host is shutting down before the run's end
-- (Ctrl-C, a signal, the host's own bound); the host's exit status then says why.
local function finish(early)
  finished = true
  if early and gamehost.terminal then raw_msg("\r\27[K") end   -- past an echoed ^C
  hide_block()
  block = {}
  local missing = {}
  for _, t in ipairs(trains) do
    raw_msg(string.format("demo: train %s: %d telemetry, %d events, %d commands, %s m, %.1f km/h at the end\n",
      t.name, t.telemetry, t.events, t.sent, (t.position:match("x=([%d%.]+)") or "?"), t.speed * 3.6))
    if t.telemetry == 0 then missing[#missing + 1] = t.name end
  end
  if early then
    raw_msg(string.format("demo: stopped early, after %.1f of %g s\n", CurTime() - started, options.seconds))
  elseif #missing == 0 then
    raw_msg(string.format("demo: all %d trains reported telemetry\n", #trains))
    gamehost.Quit(0)
  else
    raw_msg("demo: no telemetry from " .. table.concat(missing, ", ") .. "\n")
    gamehost.Quit(1)
  end
end

hook.Add("Think", "velocitrak_demo", function()
  local now = CurTime()
  if not stopping then   -- a stopped train has no messages left to read
    for _, t in ipairs(trains) do receive(t) end
    for _, t in ipairs(trains) do drive(t, now) end
    -- A traction fault on the second train for a while, to show events.
    local f = trains[2]
    if f and not f.faulted and now - started >= options.seconds * 0.4 then
      f.faulted = true; send(f, MSG.FAULT, "traction", 1)
    elseif f and f.faulted == true and now - started >= options.seconds * 0.7 then
      f.faulted = "repaired"; send(f, MSG.FAULT, "traction", 0)
    end
    if now >= next_status - 1e-9 then
      show_status(now)
      next_status = next_status + 1
    end
  end
  V.Think()
  if not stopping then
    V.SetTargetTime(now)
    last_target = now
    if now >= stop_at - 1e-9 then
      stopping = true
      for _, t in ipairs(trains) do V.DeinitializeTrain(t.object) end
      -- Give the workers a moment to end, so their last lines are relayed.
      timer.Simple(0.2, function() finish(false) end)
    end
  end
end)

hook.Add("ShutDown", "velocitrak_demo", function()
  if finished then return end
  if not stopping then for _, t in ipairs(trains) do receive(t) end end
  V.Think()
  for _, t in ipairs(trains) do V.DeinitializeTrain(t.object) end
  finish(true)
end)
