-- luacheck configuration for the starter addon: the game's globals for the game
-- side, the worker's and the framework's for the worker scripts.  Run `luacheck .`
-- in this folder.
std = "luajit"
max_line_length = 120

local game = {
  read_globals = {"SERVER", "CLIENT", "Msg", "MsgC", "Color", "CurTime", "file", "hook", "timer",
                  "include", "require", "Velocitrak"},
  globals = {"Railwright"},
}
local worker_names = {"VELOCITRAK", "CurrentTime", "_userdata", "SendMessage", "RecvMessage"}
local system = {read_globals = {"DefineSystem", "OnMessage", "ParseParameters", "Systems", "dt",
                                "LoadSystems"}, self = false}
for _, name in ipairs(worker_names) do table.insert(system.read_globals, name) end

files["lua/autorun"] = game
files["lua/railwright"] = system
files["lua/starter"] = system
files["lua/railwright/sv_velocitrak.lua"] = {read_globals = worker_names,
                                             globals = {"Think", "Initialize", "LoadSystems", "print"}}
