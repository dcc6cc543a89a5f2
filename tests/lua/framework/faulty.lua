-- Framework fixture: the system Faulty, whose Think fails at every step and whose
-- handler of message 5 fails for every message; the other systems must step on.
-- luacheck: globals Log
local faulty = DefineSystem("Faulty", {})

OnMessage(5, function() error("handler broken", 0) end)

function faulty:Think()
  table.insert(Log.steps, "F")
  error("always broken", 0)
end
