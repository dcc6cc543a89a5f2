-- One train whose Think walks a 1000-entry table with pairs at every step: does it
-- step at the set rate?  With "endless" after --, Think loops over pairs for ever
-- instead, and the run quits as soon as the worker is inside the loop, so the time
-- the whole run takes shows how long unload needs to stop it.
--
--   velocitrak-host --module MODULE --seconds 10 bench/pairs_rate/init.lua
--   time velocitrak-host --module MODULE bench/pairs_rate/init.lua -- endless

Railwright = Railwright or {}
require("velocitrak")

local endless = gamehost.args[1] == "endless"
local fps = 100
Velocitrak.SetSimulationFPS(fps)
Velocitrak.LoadSystem("mode", endless and "endless" or "finite")
local train = {}
local started = CurTime()
Velocitrak.InitializeTrain(train)

local steps, last = 0, started
hook.Add("Think", "pairs_rate", function()
  Velocitrak.SetTargetTime(CurTime())
  while true do
    local id, _, _, at = Velocitrak.RecvMessage(train)
    if id == nil then break end
    if id == 2 then
      Msg("the worker is inside its endless pairs loop: quitting\n")
      gamehost.Quit(0)
    end
    steps, last = steps + 1, at
  end
  Velocitrak.Think()
end)

hook.Add("ShutDown", "pairs_rate", function()
  if endless then return end
  local span = last - started   -- from the first step's time to the last one's
  Msg(string.format("pairs over 1000 entries in Think: %d steps in %.2f s of game time, %.1f steps/s (set: %d)\n",
    steps, span, span > 0 and (steps - 1) / span or 0, fps))
end)
