-- The starter addon's game side: registers its system, starts one train, moves
-- the target every tick, reads what the train sends and shows what it prints.
Railwright = Railwright or {}   -- the module starts only when the train addon's table exists
require("velocitrak")

local MSG_SPEED, MSG_DISTANCE = 1, 2   -- the numbers speedometer.lua uses too
local FPS = 100

Velocitrak.RegisterSystem("Speedometer", "starter/speedometer.lua")
Velocitrak.SetSimulationFPS(FPS)
Velocitrak.LoadSystem("fps", tostring(FPS))            -- the framework's dt is 1 / fps
Velocitrak.LoadSystem("Speedometer", "speed=5")        -- only the next train started sees these

local train = {}   -- stands for the train entity; the module binds it in train._sim_userdata
Velocitrak.InitializeTrain(train)
Velocitrak.SendMessage(train, MSG_SPEED, "speed", "", 12, 0)

hook.Add("Think", "starter_train", function()
  Velocitrak.SetTargetTime(CurTime())   -- the worker steps up to the game's clock
  while true do
    local id, _, _, distance, time = Velocitrak.RecvMessage(train)
    if id == nil then break end
    if id == MSG_DISTANCE then Msg(string.format("starter: %.0f m at %.1f s\n", distance, time)) end
  end
end)

-- Every tick, for as long as the server runs, even after the train stopped: show
-- what the workers printed, so their last lines are seen too.
hook.Add("Think", "starter_relay", function()
  Velocitrak.Think()
end)

