function Initialize() print("speed=" .. tostring(LoadSystems.speed), "mode=" .. tostring(LoadSystems.mode)) end
