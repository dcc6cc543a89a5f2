-- Ticks until a timer quits; prints what ran.
local thinks = 0
hook.Add("Think", "count", function() thinks = thinks + 1 end)
timer.Simple(0.1, function() Msg("timer fired at tick ", thinks, "\n") gamehost.Quit(0) end)
hook.Add("ShutDown", "bye", function() Msg("shutdown after ", thinks, " thinks\n") end)
