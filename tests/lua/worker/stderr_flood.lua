-- Writes to stderr for ever: with a console pipe nobody reads, the write blocks.
local chunk = string.rep("x", 65536)
function Think()
  SendMessage(1, "writing", "", 0, 0)
  while true do io.stderr:write(chunk) end
end
