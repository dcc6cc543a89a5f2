-- First fixed worker script, loaded into every train's own Lua state before the
-- systems.  Systems add their step to Systems; Think runs each with the step's length.
-- luacheck: globals Systems AddSystem

LoadSystems = {}   -- the game's LoadSystem pairs for this train: system name -> text
Systems = {}       -- in the order added: {name = ..., step = function(dt), start = function(options)}

function AddSystem(name, step, start)
  Systems[#Systems + 1] = { name = name, step = step, start = start }
end

-- "key=value key=value" into a table, numbers as numbers.
local function options_of(text)
  local options = {}
  for key, value in string.gmatch(text or "", "([%w_]+)=(%S+)") do options[key] = tonumber(value) or value end
  return options
end

function Initialize()
  local names = {}
  for i, system in ipairs(Systems) do
    if system.start then system.start(options_of(LoadSystems[system.name])) end
    names[i] = system.name
  end
  print("velocitrak example: train ready with " .. table.concat(names, ", "))
end

local last_time
function Think()
  local dt = last_time and CurrentTime - last_time or 0
  last_time = CurrentTime
  for i = 1, #Systems do Systems[i].step(dt) end
end
