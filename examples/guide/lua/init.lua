-- The guide's example addon: one train with one system, a message each way.
Railwright = Railwright or {}
require("velocitrak")

Velocitrak.RegisterSystem("Odometer", "railwright/systems/odometer.lua")
local fps = 100
Velocitrak.SetSimulationFPS(fps)
Velocitrak.LoadSystem("fps", tostring(fps))          -- the framework's dt is 1 / fps
Velocitrak.LoadSystem("Odometer", "wheel_m=0.5")     -- only the next train started sees these

local train = {}
Velocitrak.InitializeTrain(train)
Velocitrak.SendMessage(train, 1, "speed", "", 20, 0)   -- the driver asks for 20 m/s

hook.Add("Think", "guide", function()
  Velocitrak.SetTargetTime(CurTime())      -- workers run up to the game's clock
  while true do
    local id, _, _, distance = Velocitrak.RecvMessage(train)
    if id == nil then break end
    if id == 2 and distance >= 10 then
      Msg(string.format("the train has covered %.0f m\n", distance))
      Velocitrak.DeinitializeTrain(train)
      hook.Remove("Think", "guide")
      -- The worker's last lines come after this tick: relay a second longer.
      timer.Simple(1, function() hook.Remove("Think", "guide_relay") end)
      break
    end
  end
end)

-- A hook of its own shows what workers printed, every tick, also after the train
-- stopped; a server keeps it for as long as it runs.
hook.Add("Think", "guide_relay", function()
  Velocitrak.Think()
end)
