-- luacheck configuration: the game's globals for addon code, the worker's globals
-- for worker scripts, so a misspelt global fails the lint.
std = "luajit"
max_line_length = 120

-- new_*: under a folder linted as worker scripts, the game side's names replace theirs.
local game = {
  new_read_globals = {
    "SERVER", "CLIENT", "Msg", "MsgC", "Color", "CurTime", "file", "hook", "timer",
    "include", "require", "gamehost", "Velocitrak",
  },
  new_globals = {"Railwright", "Velocitrak"},
}

local worker = {
  read_globals = {"VELOCITRAK", "CurrentTime", "TrainNumber", "_userdata", "SendMessage", "RecvMessage",
  "CountError"},
  globals = {"Think", "Initialize", "LoadSystems", "print"},
}

-- The framework (railwright/sv_velocitrak.lua) owns Think, Initialize and LoadSystems;
-- the scripts built on it only read those and the framework's own names.
local framework = {"DefineSystem", "OnMessage", "ParseParameters", "Systems", "dt", "LoadSystems"}
local on_framework = {read_globals = {}, self = false}   -- methods need not use self
for _, list in ipairs({worker.read_globals, framework}) do
  for _, name in ipairs(list) do table.insert(on_framework.read_globals, name) end
end

files["examples/demo/lua/init.lua"] = game
files["examples/demo/lua/railwright"] = on_framework
files["examples/guide/lua/init.lua"] = game
files["examples/guide/lua/railwright"] = on_framework
files["examples/addon/lua"] = on_framework
files["examples/addon/lua/autorun"] = game
files["examples/railwright/lua/railwright"] = on_framework
files["examples/railwright/lua/railwright/sv_velocitrak.lua"] = worker
files["tests/lua/framework"] = on_framework
files["tests/lua/gamehost"] = game
files["tests/lua/railwright"] = {
  read_globals = worker.read_globals,
  globals = {"Think", "Initialize", "LoadSystems", "LOAD_ORDER"},
}
files["tests/lua/worker"] = {
  read_globals = worker.read_globals,
  globals = {"Think", "Initialize", "LoadSystems", "LOAD_ORDER", "tostring"},
}
files["tests/abi/lua"] = {
  read_globals = {"VELOCITRAK", "CurrentTime", "TrainNumber", "_userdata", "SendMessage", "RecvMessage",
  "CountError", "LoadSystems"},
  globals = {"Think", "Initialize"},
}
files["annotations"] = {
  globals = {"Velocitrak", "VELOCITRAK", "CurrentTime", "TrainNumber", "_userdata", "print", "SendMessage", "CountError",
             "RecvMessage", "Think", "Initialize", "LoadSystems", "DefineSystem", "OnMessage",
             "ParseParameters", "Systems", "dt"},
  unused_args = false,
}

-- Written broken on purpose, to test how load errors are reported.  The starter
-- addon carries its own configuration (the lint runs it in its folder).
exclude_files = {"tests/lua/worker/broken_syntax.lua", "build/**", "examples/starter/**"}
