-- Never returns from Initialize, which runs on the game thread.
function Initialize()
  while true do end
end
