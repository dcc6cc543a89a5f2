-- A system: follows the speed the game asks for and reports the distance covered.
local MSG_SPEED, MSG_DISTANCE = 1, 2
local odometer = DefineSystem("Odometer", { speed = 0, distance = 0, steps = 0, report_every = 1 })

OnMessage(MSG_SPEED, function(name, _, value)
  if name == "speed" then odometer.speed = value end
end)

function odometer:Initialize(text)   -- text is LoadSystems.Odometer
  self.report_every = ParseParameters(text).report_every or self.report_every
  print("velocitrak example: train ready with Odometer")
end

function odometer:Think(dt)
  self.distance = self.distance + self.speed * dt
  self.steps = self.steps + 1
  if self.steps % self.report_every == 0 then SendMessage(MSG_DISTANCE, "distance", "", self.distance, CurrentTime) end
end
