-- A finalizer that never returns: hooks are off while __gc runs, so no interrupt reaches it.
function Think()
  SendMessage(1, "looping", "", 0, 0)
  getmetatable(newproxy(true)).__gc = function() while true do end end   -- garbage at once
  collectgarbage()
end
