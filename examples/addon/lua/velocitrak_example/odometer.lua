-- A system: follows the speed the game asks for and reports the distance covered.
-- luacheck: read globals AddSystem
local MSG_SPEED, MSG_DISTANCE = 1, 2
local speed, distance, steps, report_every = 0, 0, 0, 1

AddSystem("Odometer", function(dt)
  while true do
    local id, name, _, value = RecvMessage()
    if id == nil then break end
    if id == MSG_SPEED and name == "speed" then speed = value end
  end
  distance = distance + speed * dt
  steps = steps + 1
  if steps % report_every == 0 then SendMessage(MSG_DISTANCE, "distance", "", distance, CurrentTime) end
end, function(options)
  report_every = options.report_every or report_every
end)
