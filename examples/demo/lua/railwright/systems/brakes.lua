-- Brakes: a brake cylinder that follows the demand (MSG.BRAKE, 2) with a time
-- constant, giving a retarding force; a fading brake gives half.
-- luacheck: read globals Breakdown
local BRAKE = 2
local brakes = DefineSystem("Brakes", { demand = 0, pressure = 0, force = 0 })

OnMessage(BRAKE, function(_, _, value) brakes.demand = math.max(0, math.min(1, value)) end)

function brakes:Initialize(text)
  local p = ParseParameters(text)
  self.max_force, self.time_constant = p.max_force or 300e3, p.time_constant or 0.8
end

function brakes:Think(dt)
  self.pressure = self.pressure + (self.demand - self.pressure) * math.min(1, dt / self.time_constant)
  local force = self.pressure * self.max_force
  if Breakdown.Active("brake_fade") then force = force * 0.5 end
  self.force = force
end
