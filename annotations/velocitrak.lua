---@meta velocitrak
-- Editor annotations (LuaCATS, for lua-language-server) of the game side of the
-- Velocitrak module: the Velocitrak table that `require("velocitrak")` publishes.

---Runs each started train's system scripts in a Lua state and a thread of its own.
---Every function runs on the game thread.  Only `SendMessage`, `SetSimulationFPS`
---and `SetTargetTime` check their argument types (and raise the standard
---"bad argument" error).  A train that is nil, a number or a boolean raises the
---game's "attempt to index" error from InitializeTrain, DeinitializeTrain,
---SendMessage and RecvMessage (a string train from the first two); every other
---missing precondition is a silent no-op.
---@class Velocitrak
Velocitrak = {}

---Starts the simulation of a train: builds its worker state, loads
---"railwright/sv_velocitrak.lua", "railwright/sh_breakdown.lua" and every
---registered system script through `file.Read(name, "LUA")`, writes the pending
---`LoadSystem` pairs into the scripts' `LoadSystems`, runs their `Initialize`, then
---binds the train (`train._sim_userdata`) and starts its thread.  The train's clock
---starts at `CurTime()`.  The game thread waits while the scripts load.  Load
---problems are shown in pink ("File not found!", script errors); a start that
---cannot get memory or a thread, or whose scripts take the train's whole memory
---budget, says so and leaves the train unbound.
---Starting a train that is still bound first stops its worker at once, as
---`DeinitializeTrain` would, then starts the new one.
---@param train table|Entity the train object; any value that can hold fields
---@return nil # returns nothing
function Velocitrak.InitializeTrain(train) end

---Asks the train's worker to stop and unbinds the train at once.  The worker
---finishes its current pass, prints "[!] Terminating thread" and frees itself.
---Does nothing more on a train that is not bound.
---@param train table|Entity
---@return nil # returns nothing
function Velocitrak.DeinitializeTrain(train) end

---Shows, in one magenta `MsgC` call, everything that workers have printed since
---the last call.  Call it every tick.  Ignores its arguments; with nothing printed
---it returns after one check.  Lines dropped because workers printed faster than
---this was called are reported in one extra line at the end.
---@return nil # returns nothing
function Velocitrak.Think() end

---Queues one message for the train's worker (its `RecvMessage`).  `id` is cut to
---a whole number and saturated to the int32 range (NaN gives 0); each text is cut
---to 63 bytes and at its first zero byte.  A train that is not bound, or whose
---queue already holds 32767 unread messages, drops the message silently.
---@param train table|Entity
---@param id number message number
---@param name1 string first text
---@param name2 string second text
---@param value1 number first number
---@param value2 number second number
---@return nil # returns nothing; raises "bad argument" when an argument 2 to 6 has the wrong type
function Velocitrak.SendMessage(train, id, name1, name2, value1, value2) end

---Takes the oldest message the train's worker sent, or returns nothing when there
---is none (or the train is not bound).  One message per call.
---@param train table|Entity
---@return integer? id
---@return string? name1
---@return string? name2
---@return number? value1
---@return number? value2
function Velocitrak.RecvMessage(train) end

---Adds a pending entry for the next train started: its worker finds
---`LoadSystems[name] == value` before `Initialize` runs.  Only the next train sees
---it.  Prints nothing; a non-text argument makes the call a no-op.
---@param name string
---@param value string
---@return nil # returns nothing
function Velocitrak.LoadSystem(name, value) end

---Registers a system script that every train started afterwards loads (after the
---two fixed scripts, in registration order).  Prints
---"Railwright: Registering system NAME [FILE]".  A non-text argument makes the call
---a no-op; a name or file containing a newline is refused and said so.
---@param name string
---@param file string path in the "LUA" search path
---@return nil # returns nothing
function Velocitrak.RegisterSystem(name, file) end

---Sets the step rate of every worker (steps per simulated second; initially 100).
---Any number is stored; a rate that is zero, negative, infinite or NaN pauses the
---trains until a usable rate is set.
---@param rate number
---@return nil # returns nothing; raises "bad argument" when rate is not a number
function Velocitrak.SetSimulationFPS(rate) end

---Sets the time every worker runs up to, on `CurTime`'s time base (initially 0).
---A train more than one second behind jumps to it instead of stepping.
---@param time number
---@return nil # returns nothing; raises "bad argument" when time is not a number
function Velocitrak.SetTargetTime(time) end
