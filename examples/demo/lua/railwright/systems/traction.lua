-- Traction: force at the wheel from the throttle, limited by adhesion (max_force)
-- and by the motors' power; a traction fault leaves 30 % of it.
-- luacheck: read globals DefineSystem Breakdown
DefineSystem("Traction", {
  order = 10,
  new = function(p)
    return { max_force = p.max_force or 250e3, power = p.power or 3e6 }
  end,
  think = function(self, train)
    local v = math.max(train.state.speed, 0.5)
    local force = train.inputs.throttle * math.min(self.max_force, self.power / v)
    if Breakdown.Active("traction") then force = force * 0.3 end
    train.forces.traction = force
  end,
})
