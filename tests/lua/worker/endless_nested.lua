function Think()
  SendMessage(1, "looping", "", 0, 0)
  while true do pcall(function() while true do end end) end
end
