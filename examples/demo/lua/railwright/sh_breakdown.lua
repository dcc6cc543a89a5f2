-- Railwright's breakdown model, the second fixed script, so it steps before every
-- registered system: the game fails and repairs systems with MSG.FAULT (3), systems
-- ask Breakdown.Active whether they are failed, and a hot brake fades by itself.
-- Changes go to the game as MSG.EVENT (101) and to the console.
-- luacheck: globals Breakdown
local FAULT, EVENT = 3, 101

Breakdown = DefineSystem("Breakdown", { failed = {}, brake_heat = 0 })

function Breakdown.Set(system, failed)
  if (Breakdown.failed[system] or false) == failed then return end
  Breakdown.failed[system] = failed
  local text = system .. (failed and " failed" or " repaired")
  print(string.format("[%s] %s at %.2f s", LoadSystems.name or "train", text, CurrentTime or 0))
  SendMessage(EVENT, LoadSystems.name or "train", text, CurrentTime or 0, 0)
end

function Breakdown.Active(system)
  return Breakdown.failed[system] == true
end

OnMessage(FAULT, function(system, _, value) Breakdown.Set(system, value ~= 0) end)

-- Brake heat: rises with braking power, cools slowly; above 1 the brakes fade.
function Breakdown:Think(dt)
  local brakes, motion = Systems.Brakes, Systems.Integrator
  if not (brakes and motion) then return end
  local heating = brakes.force * motion.speed * 4e-8
  self.brake_heat = math.max(0, self.brake_heat + (heating - 0.05) * dt)
  local fading = self.brake_heat > 1
  if fading ~= (self.failed.brake_fade or false) then Breakdown.Set("brake_fade", fading) end
end
