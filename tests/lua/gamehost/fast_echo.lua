-- A train answering the message the game sends it every tick, with the time of
-- the step that read it; with "stuck" after --, a second train whose Think never
-- returns.
Railwright = Railwright or {}
require("velocitrak")

Velocitrak.RegisterSystem("Echo", "worker/echo.lua")
Velocitrak.RegisterSystem("Start", "worker/empty_start.lua")
local train = {}
Velocitrak.InitializeTrain(train)
if gamehost.args[1] == "stuck" then
  Velocitrak.RegisterSystem("Endless", "worker/endless_interpreted.lua")
  Velocitrak.InitializeTrain({})
end

local ticks = 0
hook.Add("Think", "fast_echo", function()
  ticks = ticks + 1
  Velocitrak.SetTargetTime(CurTime())
  Velocitrak.SendMessage(train, 1, "tick", "", ticks, 0)
  while true do
    local id, _, _, tick, time = Velocitrak.RecvMessage(train)
    if id == nil then break end
    Msg(string.format("tick %d answered at %.2f\n", tick, time))
  end
  Velocitrak.Think()
end)
