-- luacheck configuration for the starter addon: the game's globals for the game
-- side, the worker's and the framework's for the worker scripts.  Run `luacheck .`
-- in this folder.
std = "luajit"
max_line_length = 120

-- new_*: the game side's names replace the worker's that lua/ as a whole has.
local game = {
  new_read_globals = {"SERVER", "CLIENT", "Msg", "MsgC", "Color", "CurTime", "file", "hook", "timer",
                      "include", "require", "Velocitrak"},
  new_globals = {"Railwright"},
}
local worker_names = {"VELOCITRAK", "CurrentTime", "TrainNumber", "_userdata", "SendMessage",
  "RecvMessage", "CountError"}
local system = {read_globals = {"DefineSystem", "OnMessage", "ParseParameters", "Systems", "dt",
                                "LoadSystems"}, self = false}
for _, name in ipairs(worker_names) do table.insert(system.read_globals, name) end

-- Every worker script folder under lua/, whatever its name, is linted as systems;
-- the more specific keys below take precedence.
files["lua"] = system
files["lua/autorun"] = game
files["lua/railwright/sv_velocitrak.lua"] = {read_globals = worker_names,
                                             globals = {"Think", "Initialize", "LoadSystems", "print"}}

-- The editor annotations, when copied into the addon, declare rather than use.
exclude_files = {"annotations/**"}
