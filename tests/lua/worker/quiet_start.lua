-- Nothing is bound yet at the top level or in Initialize: these sends go nowhere.
SendMessage(1, "top level", "", 0, 0)
function Initialize()
  SendMessage(2, "initialize", "", 0, 0)
  print("CurrentTime in Initialize: " .. type(CurrentTime), "first:", RecvMessage())
end
function Think() SendMessage(3, "think", "", CurrentTime, 0) end
