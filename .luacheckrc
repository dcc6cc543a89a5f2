-- luacheck configuration: the game's globals for addon code, the worker's globals
-- for worker scripts, so a misspelt global fails the lint.
std = "luajit"
max_line_length = 120

local game = {
  read_globals = {
    "SERVER", "CLIENT", "Msg", "MsgC", "Color", "CurTime", "file", "hook", "timer",
    "include", "require", "gamehost", "Velocitrak",
  },
  globals = {"Railwright", "Velocitrak"},
}

local worker = {
  read_globals = {"VELOCITRAK", "CurrentTime", "_userdata", "SendMessage", "RecvMessage"},
  globals = {"Think", "Initialize", "LoadSystems", "print"},
}

files["examples/demo/lua/init.lua"] = game
files["examples/demo/lua/autorun"] = game
files["examples/demo/lua/railwright"] = worker
files["examples/demo/lua/systems"] = worker
files["examples/guide/lua/init.lua"] = game
files["examples/guide/lua/railwright"] = worker
files["examples/addon/lua/autorun"] = game
files["examples/addon/lua/railwright"] = worker
files["examples/addon/lua/velocitrak_example"] = worker
files["tests/lua/gamehost"] = game
files["tests/lua/railwright"] = {
  read_globals = worker.read_globals,
  globals = {"Think", "Initialize", "LoadSystems", "LOAD_ORDER"},
}
files["tests/lua/worker"] = {
  read_globals = worker.read_globals,
  globals = {"Think", "Initialize", "LoadSystems", "LOAD_ORDER", "tostring"},
}
files["annotations"] = {
  globals = {"Velocitrak", "VELOCITRAK", "CurrentTime", "_userdata", "print", "SendMessage",
             "RecvMessage", "Think", "Initialize", "LoadSystems"},
  unused_args = false,
}

-- Written broken on purpose, to test how load errors are reported.
exclude_files = {"tests/lua/worker/broken_syntax.lua", "build/**"}
