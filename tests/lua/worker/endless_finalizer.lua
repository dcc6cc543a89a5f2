-- A finalizer that never returns: hooks are off while __gc runs, so no interrupt reaches it.
function Think()
  SendMessage(1, "looping", "", 0, 0)
  local p = newproxy(true)
  getmetatable(p).__gc = function() while true do end end
  p = nil
  collectgarbage()
end
