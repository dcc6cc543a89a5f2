-- Prints far more per step than the output buffer holds between two flushes.
function Think()
  for i = 1, 200 do print("storm", i, CurrentTime, string.rep("#", i)) end
end
