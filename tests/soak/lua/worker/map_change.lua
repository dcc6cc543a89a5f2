-- The map-change worker: every step it drains its messages, answers a few and
-- prints a line; one train in four then loops for ever, so unload has to interrupt it.
local uid = -1

function Initialize()
  uid = tonumber(LoadSystems.uid) or -1
end

function Think()
  while RecvMessage() do end
  for i = 1, 4 do SendMessage(i, "m", "", uid, CurrentTime) end
  print("map change", uid, CurrentTime)
  if uid % 4 == 0 then
    local x = 0
    while true do x = x + 1 end
  end
end
