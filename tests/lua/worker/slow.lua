-- Each step takes longer in real time than the simulated time it covers.
function Think()
  local until_time = os.clock() + 0.002
  while os.clock() < until_time do end
  SendMessage(1, "slow", "", CurrentTime, 0)
end
