-- First fixed worker script: the framework every system script of a train runs in.
-- A system script calls DefineSystem once; Think steps the systems in the order they
-- were defined, which is the order in which the game registered their files.
local own = {
  LoadSystems = {},   -- the game's LoadSystem pairs for this train: name -> text
  Systems = {},       -- system name -> its table, so systems can read each other
  dt = 1 / 100,       -- the fixed step in seconds: 1 / LoadSystems.fps, else 1 / 100
}
local order, names = {}, {}   -- the systems in step order, and their names
local handlers = {}           -- message id -> list of handlers, in the order added

-- A system is a table that may hold Initialize(self, text), called once with
-- LoadSystems[name], and Think(self, dt), called every step.
function own.DefineSystem(name, system)
  if type(name) ~= "string" or type(system) ~= "table" then error("use DefineSystem(name, table)", 2) end
  if own.Systems[name] then error("system " .. name .. " is defined twice", 2) end
  own.Systems[name] = system
  order[#order + 1], names[#order + 1] = system, name
  return system
end

-- handler(name1, name2, value1, value2) for each message of that id from the game.
function own.OnMessage(id, handler)
  if type(id) ~= "number" or type(handler) ~= "function" then error("use OnMessage(id, function)", 2) end
  handlers[id] = handlers[id] or {}
  table.insert(handlers[id], handler)
end

-- "key=value key=value" into a table; numbers become numbers.
function own.ParseParameters(text)
  local t = {}
  for k, v in string.gmatch(text or "", "([%w_]+)=([^%s,]+)") do t[k] = tonumber(v) or v end
  return t
end

local guard   -- the globals' metatable while the scripts load and start (below)

function own.Initialize()
  local fps = own.LoadSystems.fps
  if fps ~= nil then
    local rate = tonumber(fps)
    if rate and rate > 0 and rate < math.huge then own.dt = 1 / rate
    else print("LoadSystems.fps must be a positive number, not " .. fps .. "; dt stays " .. own.dt) end
  end
  -- One system's failed start is shown and leaves the others to start.
  for i = 1, #order do
    local system = order[i]
    if system.Initialize then
      local ok, err = pcall(system.Initialize, system, own.LoadSystems[names[i]])
      if not ok then print(err) end
    end
  end
  -- Steps run faster on globals without a metatable: the names become plain globals.
  if getmetatable(_G) == guard then
    setmetatable(_G, nil)
    for name, value in pairs(own) do rawset(_G, name, value) end
  end
end

function own.Think()
  while true do
    local id, name1, name2, value1, value2 = RecvMessage()
    if id == nil then break end
    local list = handlers[id]
    if list then
      for i = 1, #list do list[i](name1, name2, value1, value2) end
    end
  end
  local dt = own.dt
  for i = 1, #order do
    if order[i].Think then order[i]:Think(dt) end
  end
end

-- While the scripts load and start, a system cannot replace the framework's names:
-- assigning one is an error that names the file, where a replaced Think would
-- silently stop every other system.
guard = {
  __index = own,
  __newindex = function(globals, name, value)
    if own[name] ~= nil then error(name .. " belongs to the framework: define systems with DefineSystem", 2) end
    rawset(globals, name, value)
  end,
}
setmetatable(_G, guard)
