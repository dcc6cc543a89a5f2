-- Integrator: sums the forces with running resistance (Davis: a + b v + c v^2)
-- and advances speed and position by one step (semi-implicit Euler).
-- luacheck: read globals DefineSystem Breakdown
DefineSystem("Integrator", {
  order = 100,
  new = function(p)
    return { mass = p.mass or 400e3, a = p.a or 4000, b = p.b or 40, c = p.c or 8 }
  end,
  think = function(self, train, dt)
    local state, forces = train.state, train.forces
    local v = state.speed
    local resistance = v > 0 and (self.a + self.b * v + self.c * v * v) or 0
    local retarding = (forces.brake or 0) + resistance
    local drive = forces.traction or 0
    local accel = (drive - retarding) / self.mass
    if v <= 0 and drive <= retarding then accel = 0 end
    v = math.max(0, v + accel * dt)
    state.speed = v
    state.position = state.position + v * dt
  end,
})
