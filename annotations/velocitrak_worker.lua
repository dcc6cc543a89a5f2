---@meta velocitrak_worker
-- Editor annotations (LuaCATS, for lua-language-server) of what a Velocitrak
-- worker script sees: the train's own LuaJIT state with the standard libraries
-- (ffi through require), these globals, and the globals it must define.

---Always true inside a worker, so shared scripts can tell where they run.
---@type boolean
VELOCITRAK = true

---The time of the step about to run, in seconds on the game's `CurTime` base.
---Absent (nil) while the scripts load and during `Initialize`.
---@type number?
CurrentTime = nil

---The train's number, as the console's lines, the thread's name ("velocitrak N")
---and `velocitrak-host`'s summary show it.  Set before the scripts load; nil only
---for a start made while the module stops, which gets no thread.
---@type integer?
TrainNumber = nil

---The binding to the train's record; set after `Initialize` returns.  Leave it
---alone: while it does not hold the module's value, `SendMessage` and
---`RecvMessage` do nothing.
---@type lightuserdata?
_userdata = nil

---Appends one line to the game console: the arguments through `tostring`,
---separated by tabs.  Shown at the game's next `Velocitrak.Think()`.  A line is at
---most 8191 characters; an argument that would not fit is left out.
---@param ... any
function print(...) end

---Queues one message for the game (its `Velocitrak.RecvMessage`).  Types are
---checked exactly (a numeric string is not a number).  Sends nothing before the
---first step (while loading and in `Initialize`), or when 32767 messages are
---already waiting.  `id` becomes a whole number in the int32 range; texts are cut
---to 63 bytes.
---@param id number
---@param name1 string
---@param name2 string
---@param value1 number
---@param value2 number
---@return nil # returns nothing; raises "bad argument" on a wrong type
function SendMessage(id, name1, name2, value1, value2) end

---Takes the oldest message the game sent, or returns nothing.
---@return integer? id
---@return string? name1
---@return string? name2
---@return number? value1
---@return number? value2
function RecvMessage() end

---Defined by the scripts: called once per step with `CurrentTime` set.  Errors are
---caught, shown on the console, and stepping goes on; except past the state's
---memory budget (256 MiB on 64-bit servers, 128 MiB on 32-bit, or
---`VELOCITRAK_TRAIN_MEMORY_MB`), where the train stops with one console line.
function Think() end

---Defined by the scripts: called once after every script has loaded and
---`LoadSystems` has been filled, before the worker thread starts.
function Initialize() end

---Defined by the scripts (a table): the module writes the game's pending
---`Velocitrak.LoadSystem(name, value)` pairs into it before `Initialize`.
---@type table<string, string>
LoadSystems = {}

---Counts one error the scripts caught themselves (in a `pcall` of their own) among
---the train's errors, as `velocitrak-host`'s summary shows them; does nothing
---else, and nothing at all on a game server.
function CountError() end
