-- A system script for the interface check: reports its LoadSystems entry, then
-- answers every message with the texts swapped, value1 doubled and its clock.
function Initialize()
  print("abi echo ready " .. tostring(LoadSystems.abi_echo))
end

function Think()
  while true do
    local id, name1, name2, value1 = RecvMessage()
    if id == nil then break end
    print(string.format("abi echo %d %s %s", id, name1, name2))
    SendMessage(id + 1, name2, name1, value1 * 2, CurrentTime)
  end
end
