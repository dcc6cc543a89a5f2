-- Railwright's worker core: the first fixed script of every train's own Lua state.
-- It defines what the module asks of the scripts (LoadSystems, Initialize, Think),
-- a small system framework for the system scripts registered after it, and the
-- message protocol with the game.  Runs only under Velocitrak (VELOCITRAK is true).
-- luacheck: globals MSG Systems Train DefineSystem ParseParameters SendEvent, read globals Breakdown

-- Message ids; the game's side (init.lua) uses the same numbers.
MSG = {
  THROTTLE = 1,    -- game -> train: value1 = throttle notch, 0 to 1
  BRAKE = 2,       -- game -> train: value1 = brake demand, 0 to 1
  FAULT = 3,       -- game -> train: name1 = system, value1 = 1 to fail, 0 to repair
  TELEMETRY = 100, -- train -> game: name1 = train, name2 = "x=<m> rx=<n>", value1 = time, value2 = speed m/s
  EVENT = 101,     -- train -> game: name1 = train, name2 = what happened, value1 = time
}

LoadSystems = {}   -- the module writes the game's LoadSystem pairs here: system -> "key=value ..."
Systems = {}       -- definitions from the system scripts: name -> {order, new, think}

Train = {
  name = "train",
  dt = 0.01,               -- step length; the game passes its rate as Train's dt
  inputs = { throttle = 0, brake = 0 },
  forces = {},             -- written by the force systems each step, summed by the integrator
  state = { speed = 0, position = 0 },
  systems = {},            -- the instances this train runs, in step order
  steps = 0, received = 0, sent = 0,
}

function DefineSystem(name, definition)
  Systems[name] = definition
end

-- "key=value key=value" (numbers become numbers) into a table.
function ParseParameters(text)
  local t = {}
  for k, v in string.gmatch(text or "", "([%w_]+)=([^%s,]+)") do t[k] = tonumber(v) or v end
  return t
end

function SendEvent(text)
  SendMessage(MSG.EVENT, Train.name, text, CurrentTime or 0, 0)
  Train.sent = Train.sent + 1
end

local handlers = {
  [MSG.THROTTLE] = function(_, _, v) Train.inputs.throttle = math.max(0, math.min(1, v)) end,
  [MSG.BRAKE] = function(_, _, v) Train.inputs.brake = math.max(0, math.min(1, v)) end,
  [MSG.FAULT] = function(system, _, v) Breakdown.Set(system, v ~= 0) end,
}

function Initialize()
  local own = ParseParameters(LoadSystems.Train)
  Train.name = own.name or Train.name
  Train.dt = own.dt or Train.dt
  Train.telemetry_every = own.telemetry_every or 1
  for name, definition in pairs(Systems) do
    if LoadSystems[name] then
      local parameters = ParseParameters(LoadSystems[name])
      Train.systems[#Train.systems + 1] = {
        name = name, order = definition.order or 0, think = definition.think,
        self = definition.new(parameters, Train),
      }
    end
  end
  table.sort(Train.systems, function(a, b) return a.order < b.order end)
  local names = {}
  for i, s in ipairs(Train.systems) do names[i] = s.name end
  print(string.format("[%s] ready: %s", Train.name, table.concat(names, ", ")))
end

function Think()
  local train = Train
  while true do
    local id, name1, name2, value1, value2 = RecvMessage()
    if not id then break end
    train.received = train.received + 1
    local handler = handlers[id]
    if handler then handler(name1, name2, value1, value2) end
  end
  local dt = train.dt
  local systems = train.systems
  for i = 1, #systems do
    local s = systems[i]
    s.think(s.self, train, dt)
  end
  Breakdown.Think(train, dt)
  train.steps = train.steps + 1
  if train.steps % train.telemetry_every == 0 then
    SendMessage(MSG.TELEMETRY, train.name,
      string.format("x=%.1f rx=%d", train.state.position, train.received),
      CurrentTime, train.state.speed)
    train.sent = train.sent + 1
  end
end
