-- A fleet of trains growing at once, each to just under its own budget, beside a
-- game holding memory of its own.  Once the trains have stopped growing (grown, or
-- stopped at a budget), the game builds a table of 200 MiB and a new train starts and
-- answers; then the run ends with status 0.  A failure to do either raises.
-- Arguments after --: trains, the game's MiB, the MiB each train grows to.
Railwright = Railwright or {}
require("velocitrak")

local count, game_mib, grow_mib = tonumber(gamehost.args[1]), tonumber(gamehost.args[2]), gamehost.args[3]
local held = {}   -- the game's own memory, for the whole run
for i = 1, game_mib do held[i] = string.rep("g", 1048000) .. i end

Velocitrak.RegisterSystem("Grower", "worker/grower.lua")
local trains, made, seen = {}, {}, {}
for i = 1, count do
  Velocitrak.LoadSystem("grow_mb", grow_mib)
  trains[i] = {}
  Velocitrak.InitializeTrain(trains[i])
  made[i], seen[i] = 0, 0
end

local quiet_ticks, phase, late, ticks, heard = 0, "growing", nil, 0, false
local function drain(train)
  local last
  while true do
    local id, _, _, value = Velocitrak.RecvMessage(train)
    if id == nil then return last end
    last = value
  end
end

hook.Add("Think", "fleet", function()
  Velocitrak.SetTargetTime(CurTime())
  Velocitrak.Think()
  ticks = ticks + 1
  if phase == "growing" then
    local moved = false
    for i, train in ipairs(trains) do
      local now = drain(train)
      if now then seen[i] = ticks end
      if now and now ~= made[i] then made[i], moved = now, true end
    end
    heard = heard or moved
    -- The quiet is counted from the first answer: a loaded machine may start the
    -- workers later than 1.5 s, and the late train must not start among them.
    quiet_ticks = (moved or not heard) and 0 or quiet_ticks + 1
    if quiet_ticks < 100 then return end   -- 1.5 s with no train growing
    local grown, running, held_mib = 0, 0, 0
    for i = 1, count do
      if seen[i] > ticks - 50 then   -- stopped trains send nothing
        running, held_mib = running + 1, held_mib + made[i]
        if made[i] >= tonumber(grow_mib) then grown = grown + 1 end
      end
    end
    Msg(string.format("fleet: %d of %d trains run (%d grown), holding %d MiB\n", running, count, grown, held_mib))
    local big = {}   -- 200 MiB in pieces of 1 MiB, as the game's own data grows
    for i = 1, 200 do big[i] = string.rep("t", 1048000) .. i end
    Msg(string.format("fleet: the game, holding %d MiB, built a table of %d MiB\n", #held, #big))
    Velocitrak.LoadSystem("grow_mb", "0")
    late = {}
    Velocitrak.InitializeTrain(late)
    phase, quiet_ticks = "late", 0
  elseif phase == "late" then
    if drain(late) then
      Msg("fleet: a train started afterwards answers\n")
      gamehost.Quit(0)
    end
    quiet_ticks = quiet_ticks + 1
    -- A minute: a loaded machine may be slow to start it; an answer that never comes fails.
    if quiet_ticks > 4000 then error("fleet: the train started afterwards never answered") end
  end
end)
