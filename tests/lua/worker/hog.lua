-- Keeps every string it makes, each longer than the last, in a loop the JIT
-- compiles: the state grows without bound until its memory runs out.
local kept = {}
local s = "x"
function Think()
  SendMessage(1, "hogging", "", 0, 0)
  for i = 1, 1e15 do
    s = s .. i
    kept[#kept + 1] = s
  end
end
