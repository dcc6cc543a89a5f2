-- The game thread's share of running the demo addon's trains, one tick at a time:
-- with GT_MODE "module" the trains' systems run in the module's workers and the
-- game only sends, receives and flushes; with "inline" the same system scripts run
-- here, in the game's own state, as an addon without the module runs them.  The
-- driver and the handling of telemetry are the demo addon's in both.  "floor" runs
-- the driver alone, with no train behind it: the game's own share, in both modes.
-- Set before: GT_MODE, GT_TRAINS, GT_TELEMETRY_EVERY, GT_FPS.  Defines gt_tick(),
-- which runs one tick and appends its game-thread time in microseconds to gt_times.
-- luacheck: globals gt_tick gt_times gt_received
-- luacheck: read globals GT_MODE GT_TRAINS GT_TELEMETRY_EVERY GT_FPS bench_now Velocitrak Msg file CurTime

local MSG = { THROTTLE = 1, BRAKE = 2, FAULT = 3, TELEMETRY = 100, EVENT = 101 }
local kinds = {
  { mass = 120e3, power = 6.0e6, max_force = 400e3, brake = 420e3, vmax = 50, coast = 1.0 },
  { mass = 80e3, power = 3.0e6, max_force = 280e3, brake = 260e3, vmax = 40, coast = 0.5 },
  { mass = 250e3, power = 4.0e6, max_force = 400e3, brake = 500e3, vmax = 25, coast = 1.5 },
}
local systems = { "Traction", "Brakes", "Integrator", "Telemetry" }   -- the demo's, in its order
local scripts = { "railwright/sv_velocitrak.lua", "railwright/sh_breakdown.lua" }
for _, name in ipairs(systems) do scripts[#scripts + 1] = "railwright/systems/" .. name:lower() .. ".lua" end
local inline, floor = GT_MODE == "inline", GT_MODE == "floor"
local V = Velocitrak
local trains = {}
gt_times = {}

local function load_systems(i, k)
  return {
    fps = string.format("%.17g", GT_FPS),
    name = "T" .. i,
    Telemetry = string.format("every=%d", GT_TELEMETRY_EVERY),
    Traction = string.format("power=%g max_force=%g", k.power, k.max_force),
    Brakes = string.format("max_force=%g time_constant=0.8", k.brake),
    Integrator = string.format("mass=%g", k.mass),
  }
end

-- What the game does with a message from a train.
local function take(t, id, _, name2, value1, value2)
  t.received = t.received + 1
  if id == MSG.TELEMETRY then
    t.time, t.speed, t.position = value1, value2, name2
  end
end

-- Inline: the worker scripts in an environment of their own per train, holding
-- copies of the game's globals (so nothing goes through a metatable), with
-- SendMessage handing the message straight to the game and RecvMessage taking
-- the game's commands from a queue.
local function start_inline(t, i, k, now)
  local env, inbox = {}, { first = 1, last = 0 }
  for name, value in pairs(_G) do env[name] = value end
  env._G = env
  env.VELOCITRAK = true
  env.print = function(...) Msg(table.concat({ ... }, "\t") .. "\n") end
  env.SendMessage = function(id, name1, name2, value1, value2) take(t, id, name1, name2, value1, value2) end
  env.RecvMessage = function()
    if inbox.first > inbox.last then return end
    local m = inbox[inbox.first]
    inbox[inbox.first] = nil
    inbox.first = inbox.first + 1
    return m[1], m[2], m[3], m[4], m[5]
  end
  for _, path in ipairs(scripts) do
    local chunk = assert(loadstring(file.Read(path, "LUA"), path))
    setfenv(chunk, env)
    chunk()
  end
  for name, value in pairs(load_systems(i, k)) do env.LoadSystems[name] = value end
  env.Initialize()
  t.env, t.inbox, t.clock = env, inbox, now
end

local function start_module(t, i, k)
  for name, value in pairs(load_systems(i, k)) do V.LoadSystem(name, value) end
  t.object = {}
  V.InitializeTrain(t.object)
end

local function send(t, id, name1, value)
  if floor then
    t.sent = t.sent + 1
    return
  end
  if inline then
    local inbox = t.inbox
    inbox.last = inbox.last + 1
    inbox[inbox.last] = { id, name1, "", value, 0 }
  else
    V.SendMessage(t.object, id, name1, "", value, 0)
  end
  t.sent = t.sent + 1
end

-- The demo's driver: power up to the line speed, coast, brake to a stand, wait.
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
  local object = t.object
  while true do
    local id, name1, name2, value1, value2 = V.RecvMessage(object)
    if not id then return end
    take(t, id, name1, name2, value1, value2)
  end
end

-- The module's loop, run here: catch up beyond a second, then step up to the target.
local function step_inline(t, target)
  local env, dt = t.env, 1 / GT_FPS
  if target - t.clock > 1.0 then t.clock = target end
  while target > t.clock do
    env.CurrentTime = t.clock
    env.Think()
    t.clock = t.clock + dt
  end
end

do
  local now = CurTime()
  if not inline and not floor then
    V.SetSimulationFPS(GT_FPS)
    V.SetTargetTime(now)
    for i, name in ipairs(systems) do V.RegisterSystem(name, scripts[i + 2]) end
  end
  for i = 1, GT_TRAINS do
    local k = kinds[(i - 1) % #kinds + 1]
    local t = { kind = k, phase = "power", phase_since = now, throttle = -1, brake = -1,
                sent = 0, received = 0, speed = 0 }
    if inline then start_inline(t, i, k, now) elseif not floor then start_module(t, i, k) end
    trains[i] = t
  end
end

function gt_tick()
  local t0 = bench_now()
  local now = CurTime()
  if not inline and not floor then for i = 1, #trains do receive(trains[i]) end end
  for i = 1, #trains do drive(trains[i], now) end
  if inline then
    for i = 1, #trains do step_inline(trains[i], now) end
  elseif not floor then
    V.Think()
    V.SetTargetTime(now)
  end
  gt_times[#gt_times + 1] = (bench_now() - t0) * 1e6
end

-- Messages the game received per train, for the report.
function gt_received()
  local n = 0
  for i = 1, #trains do n = n + trains[i].received end
  return n / #trains
end
