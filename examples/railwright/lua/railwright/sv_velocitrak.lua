-- First fixed worker script: the framework every system script of a train runs in.
-- A system script calls DefineSystem once; Think steps the systems in the order they
-- were defined, which is the order in which the game registered their files.  Each
-- system's Think and each message handler runs in a protected call of its own, so
-- an error is shown with the system's name and the other systems step on.
-- On a server this file is the train addon's own; this one stands in for it in the
-- examples, each run with this folder as a second Lua root.
local own = {
  LoadSystems = {},   -- the game's LoadSystem pairs for this train: name -> text
  Systems = {},       -- system name -> its table, so systems can read each other
  dt = 1 / 100,       -- the fixed step in seconds: 1 / LoadSystems.fps, else 1 / 100
}
local order, names = {}, {}   -- the systems in step order, and their names
local handlers = {}           -- message id -> list of {run = handler, where = its name}
local starting                -- the system whose Initialize runs, for ParseParameters

-- The same error again and again is shown once, then as a count once a second of
-- simulated time, and once more when it stops.
local REPEAT_EVERY = 1
local failing = {}            -- where -> {text = the error shown, count = repeats not shown, at = time}

local function error_text(where, err)
  local ok, text = pcall(tostring, err)
  if not ok or type(text) ~= "string" then text = "(error object is a " .. type(err) .. " value)" end
  return where .. ": " .. text
end

-- Error lines name their train, Initialize's too (TrainNumber is the module's).
local function print_error(text)
  if TrainNumber then text = "train " .. TrainNumber .. ": " .. text end
  print(text)
end

local function show_repeats(failure)
  if failure.count > 0 then print_error(failure.text .. " (repeated " .. failure.count .. " times)") end
  failure.count, failure.at = 0, CurrentTime or 0
end

-- Every error is counted for the host's summary (CountError is the module's; an
-- older module has none), the repeats not shown too.
local function report(where, err)
  if CountError then CountError() end
  local text, failure = error_text(where, err), failing[where]
  if failure and failure.text == text then
    failure.count = failure.count + 1
    if (CurrentTime or 0) - failure.at >= REPEAT_EVERY then show_repeats(failure) end
    return
  end
  if failure then show_repeats(failure) end
  failing[where] = {text = text, count = 0, at = CurrentTime or 0}
  print_error(text)
end

-- Runs fn(...) for where; a success after a run of errors shows their last count.
local function run_protected(where, fn, ...)
  local ok, err = pcall(fn, ...)
  if not ok then return report(where, err) end
  local failure = failing[where]
  if failure then
    show_repeats(failure)
    failing[where] = nil
  end
end

-- A system is a table that may hold Initialize(self, text), called once with
-- LoadSystems[name], and Think(self, dt), called every step.
function own.DefineSystem(name, system)
  if type(name) ~= "string" or type(system) ~= "table" then error("use DefineSystem(name, table)", 2) end
  if own.Systems[name] then error("system " .. name .. " is defined twice", 2) end
  own.Systems[name] = system
  order[#order + 1], names[#order + 1] = system, name
  return system
end

-- handler(name1, name2, value1, value2) for each message of that id from the game;
-- its errors are shown with the name of the system defined last before it.
function own.OnMessage(id, handler)
  if type(id) ~= "number" or type(handler) ~= "function" then error("use OnMessage(id, function)", 2) end
  handlers[id] = handlers[id] or {}
  local where = (names[#names] or "OnMessage") .. " (message " .. id .. ")"
  table.insert(handlers[id], {run = handler, where = where})
end

-- "key=value key=value" (or comma-separated) into a table; numbers become numbers.
-- A word that is no key=value is shown, with the LoadSystems key being started.
function own.ParseParameters(text)
  local t = {}
  for word in string.gmatch(text or "", "[^%s,]+") do
    local k, v = string.match(word, "^([%w_]+)=(.+)$")
    if k then
      t[k] = tonumber(v) or v
    else
      print("LoadSystems." .. (starting or "?") .. ": ParseParameters cannot read '" .. word .. "'")
    end
  end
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
      starting = names[i]
      run_protected(names[i], system.Initialize, system, own.LoadSystems[names[i]])
    end
  end
  starting = nil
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
      for i = 1, #list do run_protected(list[i].where, list[i].run, name1, name2, value1, value2) end
    end
  end
  local dt = own.dt
  for i = 1, #order do
    local system = order[i]
    if system.Think then run_protected(names[i], system.Think, system, dt) end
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
