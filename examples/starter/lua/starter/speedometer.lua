-- The starter's one system: follows the speed the game asks for, counts the
-- distance covered and sends it back every second of simulated time.
local MSG_SPEED, MSG_DISTANCE = 1, 2   -- the numbers the game side uses too
local speedometer = DefineSystem("Speedometer", { speed = 0, distance = 0, since_report = 0 })

OnMessage(MSG_SPEED, function(name, _, value)
  if name == "speed" then speedometer.speed = value end
end)

function speedometer:Initialize(text)   -- text is LoadSystems.Speedometer, or nil
  self.speed = ParseParameters(text).speed or self.speed
  print("starter: Speedometer ready at " .. self.speed .. " m/s")
end

function speedometer:Think(dt)
  self.distance = self.distance + self.speed * dt
  self.since_report = self.since_report + dt
  if self.since_report >= 1 then
    self.since_report = self.since_report - 1
    SendMessage(MSG_DISTANCE, "distance", "", self.distance, CurrentTime)
  end
end
