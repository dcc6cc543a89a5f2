-- Framework fixture: a system whose Initialize raises.
DefineSystem("Broken", { Initialize = function() error("broken at start") end })
