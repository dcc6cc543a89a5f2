jit.off()
function Think()
  SendMessage(1, "looping", "", 0, 0)
  local x = 0
  while true do x = x + 1 end
end
