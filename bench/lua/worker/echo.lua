-- Sends back every message the game sent, as it came.
function Think()
  while true do
    local id, name1, name2, value1, value2 = RecvMessage()
    if not id then return end
    SendMessage(id, name1, name2, value1, value2)
  end
end
