-- Framework fixture, registered last: after each step sends the step's log, the
-- Initialize texts, dt and CurrentTime to the game as message 1.
-- luacheck: globals Log
local report = DefineSystem("Report", {})

function report:Think(step)
  SendMessage(1, table.concat(Log.steps, ","), table.concat(Log.init, ","), step, CurrentTime)
  Log.steps = {}
end
