-- Telemetry, registered last so it sees this step's result: one MSG.TELEMETRY (100)
-- every `every` steps (LoadSystems.Telemetry "every=N", default 1) with the
-- train's name, "x=<m>", the step's time and the speed in m/s.
local TELEMETRY = 100
local telemetry = DefineSystem("Telemetry", { every = 1, steps = 0 })

function telemetry:Initialize(text)
  self.every = ParseParameters(text).every or self.every
  local names = {}
  for name in pairs(Systems) do names[#names + 1] = name end
  table.sort(names)
  print(string.format("[%s] ready, %g steps per second: %s", LoadSystems.name or "train", 1 / dt,
    table.concat(names, ", ")))
end

function telemetry:Think()
  self.steps = self.steps + 1
  if self.steps % self.every ~= 0 then return end
  local motion = Systems.Integrator
  SendMessage(TELEMETRY, LoadSystems.name or "train", string.format("x=%.1f", motion.position),
    CurrentTime, motion.speed)
end
