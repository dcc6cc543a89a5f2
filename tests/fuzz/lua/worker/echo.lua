-- Answers every message with its own fields.
function Think()
  while true do
    local id, a, b, x, y = RecvMessage()
    if id == nil then break end
    SendMessage(id, a, b, x, y)
  end
end
