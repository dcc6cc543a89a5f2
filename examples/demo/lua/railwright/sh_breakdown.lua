-- Railwright's breakdown model, the second fixed script: systems ask it whether
-- they are failed, the game fails and repairs them with MSG.FAULT, and a hot
-- brake fades by itself.  Changes are reported to the game as MSG.EVENT and printed.
-- luacheck: globals Breakdown, read globals Train SendEvent

Breakdown = { failed = {}, brake_heat = 0 }

function Breakdown.Set(system, failed)
  if (Breakdown.failed[system] or false) == failed then return end
  Breakdown.failed[system] = failed
  local text = system .. (failed and " failed" or " repaired")
  print(string.format("[%s] %s at %.2f s", Train.name, text, CurrentTime or 0))
  SendEvent(text)
end

function Breakdown.Active(system)
  return Breakdown.failed[system] == true
end

-- Brake heat: rises with braking power, cools slowly; above 1 the brakes fade.
function Breakdown.Think(train, dt)
  local heating = (train.forces.brake or 0) * train.state.speed * 4e-8
  Breakdown.brake_heat = math.max(0, Breakdown.brake_heat + (heating - 0.05) * dt)
  local fading = Breakdown.brake_heat > 1
  if fading ~= (Breakdown.failed.brake_fade or false) then Breakdown.Set("brake_fade", fading) end
end
