-- Velocitrak demo addon: the entry file the emulated game host runs.
-- It stands in for the Railwright addon: it declares the addon's table, loads the
-- module and ticks the game; the module relays what train workers print.

Railwright = Railwright or {}

require("velocitrak")
if not Velocitrak then
  error("the velocitrak module refused to start (see the lines above)")
end

local started = CurTime()
local ticks = 0

hook.Add("Think", "velocitrak_demo", function()
  ticks = ticks + 1
  Velocitrak.SetTargetTime(CurTime())
  Velocitrak.Think()
end)

hook.Add("ShutDown", "velocitrak_demo", function()
  Msg(string.format("demo: %d ticks over %.2f s of game time\n", ticks, CurTime() - started))
end)
