-- Fails every step, in turn with a string, a table, nil and a huge message.
local kinds = {"step failed", {}, nil, string.rep("E", 20000)}
local n = 0
function Think()
  n = n % 4 + 1
  error(kinds[n], 0)
end
