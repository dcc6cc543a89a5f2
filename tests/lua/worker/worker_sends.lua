-- On its first step sends the numbers and texts the game sent it back as its own,
-- through the worker's SendMessage; then shows an argument error.
local done = false
function Think()
  if done then return end
  done = true
  for _, id in ipairs({7, 2.9, -2.9, 0 / 0, 1e12, -1e12}) do
    SendMessage(id, string.rep("w", 100), "a\0b", 0.5, -0.5)
  end
  local _, err = pcall(SendMessage, 1, "a", 3, 0, 0)
  print(err)
end
