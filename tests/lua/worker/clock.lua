-- Reports the time of every step.
function Think() SendMessage(1, "step", "", CurrentTime, 0) end
