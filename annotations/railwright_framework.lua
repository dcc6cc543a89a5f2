---@meta railwright_framework
-- Editor annotations (LuaCATS, for lua-language-server) of the worker framework
-- that the examples' first fixed script, railwright/sv_velocitrak.lua, gives the
-- system scripts.  The framework owns Think, Initialize and LoadSystems; while the
-- scripts load and start, assigning any of its names raises an error.
-- On a real server railwright/sv_velocitrak.lua and railwright/sh_breakdown.lua
-- belong to the train addon; the examples ship this small stand-in of their own
-- (the DefineSystem framework) so that they run by themselves.

---A system: a table handed to `DefineSystem`, with any fields of its own.
---@class RailwrightSystem
---@field Initialize? fun(self: RailwrightSystem, text: string?) once at the start, with `LoadSystems[name]`
---@field Think? fun(self: RailwrightSystem, dt: number) every step, in the order the systems were defined

---Adds a system under `name` and returns the table.  Call it once per system, at
---the script's top level; the systems step in the order they were defined.  A
---name defined twice raises an error.
---@generic T: RailwrightSystem
---@param name string
---@param system T
---@return T
function DefineSystem(name, system) end

---Calls `handler(name1, name2, value1, value2)` for each message with this `id`
---from the game, before the step's systems.  Every handler of an id gets each
---message, in the order they were added; messages no one handles are dropped.
---Each handler runs in a protected call: an error is printed after the name of the
---system defined last before it, and the other handlers and systems go on.
---@param id integer
---@param handler fun(name1: string, name2: string, value1: number, value2: number)
function OnMessage(id, handler) end

---`"key=value key=value"` (or comma-separated) into a table; values that read as
---numbers are numbers.  A word that is no `key=value` is printed, naming the
---LoadSystems key of the system being started, instead of being dropped.
---@param text string?
---@return table<string, string|number>
function ParseParameters(text) end

---Every defined system by name, so systems can read each other's state.
---@type table<string, RailwrightSystem>
Systems = {}

---The fixed step in seconds: `1 / LoadSystems.fps` as the game passed it with
---`Velocitrak.LoadSystem("fps", rate)` before the start, else `1 / 100`.
---@type number
dt = 0.01
