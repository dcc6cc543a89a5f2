-- The soak worker.  Every step: takes every message the game sent, checking that
-- their numbers only rise; sends SENDS numbered messages and prints PRINTS numbered
-- lines, now and then a burst far beyond what a ring or the output buffer holds.
-- On the game's marker it goes quiet and reports its counts, so the game can tell
-- exactly what was delivered and what was dropped.
local SENDS, PRINTS = 6, 2
local uid, sent, printed, delivered, last_seen, disorder = -1, 0, 0, 0, 0, 0
local quiet = false

function Initialize()
  uid = tonumber(LoadSystems.uid) or -1
  math.randomseed(uid)
end

local function report()
  SendMessage(-2, "report", printed .. " " .. sent .. " " .. disorder, delivered, last_seen)
end

local function receive()
  while true do
    local id, kind = RecvMessage()
    if id == nil then return end
    if kind == "marker" then
      quiet = true
      report()
    else
      if id <= last_seen then disorder = disorder + 1 end
      last_seen, delivered = id, delivered + 1
    end
  end
end

local function send(n)
  for _ = 1, n do
    sent = sent + 1
    SendMessage(sent, "w", "", uid, CurrentTime)
  end
end

local function say(n)
  for _ = 1, n do
    printed = printed + 1
    print("soak", uid, printed)
  end
end

function Think()
  receive()
  if quiet then return end
  send(math.random(600) == 1 and 33000 or SENDS)
  say(math.random(900) == 1 and 8000 or PRINTS)
end
