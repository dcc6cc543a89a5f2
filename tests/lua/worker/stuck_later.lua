-- Steps a few times, then a Think that never returns.
local steps = 0
function Initialize() end
function Think()
  steps = steps + 1
  if steps > 5 then
    local x = 0
    while true do x = x + 1 end
  end
end
