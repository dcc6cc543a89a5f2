-- Brakes: a brake cylinder that follows the demand with a time constant, giving a
-- retarding force; a fading brake gives half.
-- luacheck: read globals DefineSystem Breakdown
DefineSystem("Brakes", {
  order = 20,
  new = function(p)
    return { max_force = p.max_force or 300e3, time_constant = p.time_constant or 0.8, pressure = 0 }
  end,
  think = function(self, train, dt)
    self.pressure = self.pressure + (train.inputs.brake - self.pressure) * math.min(1, dt / self.time_constant)
    local force = self.pressure * self.max_force
    if Breakdown.Active("brake_fade") then force = force * 0.5 end
    train.forces.brake = force
  end,
})
