-- A finalizer that allocates while its state closes, keeping 1 MiB strings until
-- refused or until it holds LoadSystems.hold_mb MiB, then writes to the file
-- LoadSystems.report how many it held and the error that stopped it.
local proxy = newproxy(true)
getmetatable(proxy).__gc = function()
  local target = tonumber(LoadSystems.hold_mb)
  local f = io.open(LoadSystems.report, "w")
  local kept, piece = {}, string.rep("y", 1048000)
  local ok, err = pcall(function()
    for i = 1, target do kept[i] = piece .. i end
  end)
  f:write(#kept, " ", ok and "all" or tostring(err))
  f:close()
end
function Think()
  SendMessage(1, "holding", "", 0, 0, proxy)   -- proxy stays reachable until the state closes
end
