-- Traction: force at the wheel from the throttle (MSG.THROTTLE, 1), limited by
-- adhesion (max_force) and by the motors' power; a traction fault leaves 30 % of it.
-- luacheck: read globals Breakdown
local THROTTLE = 1
local traction = DefineSystem("Traction", { throttle = 0, force = 0 })

OnMessage(THROTTLE, function(_, _, value) traction.throttle = math.max(0, math.min(1, value)) end)

function traction:Initialize(text)
  local p = ParseParameters(text)
  self.max_force, self.power = p.max_force or 250e3, p.power or 3e6
end

function traction:Think()
  local v = math.max(Systems.Integrator.speed, 0.5)
  local force = self.throttle * math.min(self.max_force, self.power / v)
  if Breakdown.Active("traction") then force = force * 0.3 end
  self.force = force
end
