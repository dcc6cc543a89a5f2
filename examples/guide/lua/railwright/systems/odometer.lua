-- A system script: counts the distance covered at the speed the game asks for.
local odometer = DefineSystem("Odometer", { speed = 0, distance = 0 })

OnMessage(1, function(name, _, value)    -- message 1 from the game: a new speed
  if name == "speed" then odometer.speed = value end
end)

function odometer:Initialize(text)       -- text is LoadSystems.Odometer
  print("odometer ready, wheel", ParseParameters(text).wheel_m, "m")
end

function odometer:Think(dt)              -- once per step of dt seconds, CurrentTime set
  self.distance = self.distance + self.speed * dt
  SendMessage(2, "distance", "", self.distance, CurrentTime)
end
