-- Never returns from its first step: only unload can end this worker.
function Think()
  local x = 0
  while true do x = x + 1 end
end
