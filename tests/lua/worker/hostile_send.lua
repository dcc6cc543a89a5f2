-- Replaces SendMessage: the script's calls go to its own function; the module never
-- reads the global, so the saved original still reaches the game.
-- luacheck: globals SendMessage
local send = SendMessage
SendMessage = function() error("SendMessage replaced", 0) end
function Think()
  local id = RecvMessage()
  if id then send(id, "via the saved original", "", 0, 0) end
  SendMessage(0, "", "", 0, 0)
end
