-- Fills from_sim in one step; afterwards sends one message per step.
local flooded = false
function Think()
  if not flooded then
    flooded = true
    for i = 1, 32768 do SendMessage(i, "", "", 0, 0) end
    return
  end
  SendMessage(-1, "after", "", 0, 0)
end
