-- Integrator: sums the forces of Traction and Brakes with running resistance
-- (Davis: a + b v + c v^2) and advances speed and position by one step
-- (semi-implicit Euler).
local integrator = DefineSystem("Integrator", { speed = 0, position = 0 })

function integrator:Initialize(text)
  local p = ParseParameters(text)
  self.mass, self.a, self.b, self.c = p.mass or 400e3, p.a or 4000, p.b or 40, p.c or 8
end

function integrator:Think(dt)
  local v = self.speed
  local resistance = v > 0 and (self.a + self.b * v + self.c * v * v) or 0
  local retarding = Systems.Brakes.force + resistance
  local drive = Systems.Traction.force
  local accel = (drive - retarding) / self.mass
  if v <= 0 and drive <= retarding then accel = 0 end
  v = math.max(0, v + accel * dt)
  self.speed = v
  self.position = self.position + v * dt
end
