-- A system script: counts the distance covered at the speed the game asks for.
local speed, distance = 0, 0

function Initialize()
  print("odometer ready, wheel", LoadSystems.wheel_m, "m")
end

function Think()                           -- once per step, CurrentTime set
  while true do
    local id, name, _, value = RecvMessage()
    if id == nil then break end
    if id == 1 and name == "speed" then speed = value end
  end
  distance = distance + speed * 0.01       -- 100 steps per simulated second
  SendMessage(2, "distance", "", distance, CurrentTime)
end
