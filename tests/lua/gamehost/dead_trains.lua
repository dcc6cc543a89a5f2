-- One train in the shape the host's end-of-run summary must judge: the case named
-- by the first argument after --.
Railwright = Railwright or {}
require("velocitrak")

local case = gamehost.args[1]
local systems = {
  missing_script = "worker/no_such_system.lua",
  broken_script = "worker/broken_syntax.lua",
  no_think = "worker/quiet_start.lua",   -- prints in Initialize
  stuck_later = "worker/stuck_later.lua",
  framework_errors = "worker/raises.lua",   -- run in the examples' framework
  memory_hog = "worker/hog.lua",
}
-- The examples' framework defines Think itself: its cases run their system alone.
if not case:match("^framework_") then Velocitrak.RegisterSystem("Echo", "worker/echo.lua") end
if systems[case] then Velocitrak.RegisterSystem("Case", systems[case]) end
Velocitrak.SetSimulationFPS(case == "zero_rate" and 0 or 100)

local train = {}
if case == "refused_binding" then   -- its start raises, and the addon catches it
  train = setmetatable({}, {__newindex = function() error("no binding here") end})
  pcall(Velocitrak.InitializeTrain, train)
else
  Velocitrak.InitializeTrain(train)
end
-- Two calls a tick to a train never started: each does nothing.
local never_started = {}
if case == "stopped_at_once" then Velocitrak.DeinitializeTrain(train) end

local ticks = 0
hook.Add("Think", "dead_trains", function()
  ticks = ticks + 1
  local target = CurTime()
  -- A few ticks of a target beyond any step, then the game's clock again.
  local beyond = ticks >= 3 and ticks <= 10
  if case == "huge_target" and beyond then target = math.huge end
  if case == "other_clock" and beyond then target = CurTime() + 1e9 end
  -- One tick three seconds ahead: the train jumps there, then waits for the game.
  if case == "jumps" and ticks == 3 then target = CurTime() + 3 end
  if case ~= "no_target" then Velocitrak.SetTargetTime(target) end
  if case ~= "no_think" then Velocitrak.Think() end
  if case == "no_train" then
    Velocitrak.SendMessage(never_started, 1, "anyone", "", 0, 0)
    Velocitrak.RecvMessage(never_started)
  end
end)
if case == "lua_error" then error("the addon fails") end
-- A ShutDown hook that takes its time, so a signal can come again while it runs.
if case == "slow_shutdown" then
  hook.Add("ShutDown", "dead_trains", function()
    local started = os.clock()
    while os.clock() - started < 8 do end
  end)
end
