-- Velocitrak example addon, game side: one train with one system, a message each
-- way, and the workers' console lines relayed.  The server runs it at start-up.
Railwright = Railwright or {}   -- the module starts only when the train addon's table exists
require("velocitrak")

local MSG_SPEED, MSG_DISTANCE = 1, 2   -- the numbers the odometer system uses too
local GOAL_M = 10

Velocitrak.RegisterSystem("Odometer", "velocitrak_example/odometer.lua")
local FPS = 100
Velocitrak.SetSimulationFPS(FPS)
Velocitrak.LoadSystem("fps", tostring(FPS))            -- the worker framework's dt is 1 / fps
Velocitrak.LoadSystem("Odometer", "report_every=10")   -- seen by the next train started

local train = {}   -- stands for the train entity; the module binds it in train._sim_userdata
Velocitrak.InitializeTrain(train)
Velocitrak.SendMessage(train, MSG_SPEED, "speed", "", 20, 0)   -- the driver asks for 20 m/s

hook.Add("Think", "velocitrak_example_train", function()
  Velocitrak.SetTargetTime(CurTime())   -- the worker steps up to the game's clock
  while true do
    local id, _, _, distance = Velocitrak.RecvMessage(train)
    if id == nil then break end
    if id == MSG_DISTANCE and distance >= GOAL_M then
      Msg(string.format("velocitrak example: the train has covered %.0f m, stopping it\n", distance))
      Velocitrak.DeinitializeTrain(train)
      hook.Remove("Think", "velocitrak_example_train")
      break
    end
  end
end)

-- Every tick, for as long as the server runs: show what the workers printed.
hook.Add("Think", "velocitrak_example_relay", function()
  Velocitrak.Think()
end)
