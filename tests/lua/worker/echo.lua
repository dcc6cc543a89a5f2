-- Answers every message with the same fields and the step time as value2.
function Think()
  while true do
    local id, a, b, x = RecvMessage()
    if id == nil then break end
    SendMessage(id, a, b, x, CurrentTime)
  end
end
