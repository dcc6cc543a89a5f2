-- A finalizer that runs until the file LoadSystems.release exists: hooks are off
-- inside __gc, so no interrupt reaches it, yet the test can let it end.
function Think()
  SendMessage(1, "looping", "", 0, 0)
  local release = LoadSystems.release
  getmetatable(newproxy(true)).__gc = function()
    while true do
      local f = io.open(release)
      if f then f:close() return end
    end
  end
  collectgarbage()
end
