-- Replaces print with a function that raises: the script's own prints fail, the
-- module's reports still arrive.
-- luacheck: globals print
print = function() error("print replaced", 0) end
function Think() print("never shown") end
