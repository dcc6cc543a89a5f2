-- A CPU-bound Think: a damped chain of 64 masses on springs, four sub-steps per
-- step, and the step count sent to the game every 64 steps.  Also run, one copy
-- after another, in the game's own Lua state as the baseline (SendMessage is then
-- a stub).
local n = 64
local x, v = {}, {}
for i = 1, n do x[i] = math.sin(i * 0.3); v[i] = 0 end
local steps = 0
function Think()
  local dt = 1e-3
  for _ = 1, 4 do
    for i = 2, n - 1 do
      local f = (x[i - 1] - 2 * x[i] + x[i + 1]) * 100 - 0.1 * v[i]
      v[i] = v[i] + f * dt
    end
    for i = 1, n do x[i] = x[i] + v[i] * dt end
  end
  steps = steps + 1
  if steps % 64 == 0 then SendMessage(1, "steps", "", steps, x[n / 2]) end
end
