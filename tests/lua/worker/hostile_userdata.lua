-- Overwrites _userdata between sends: the module sends only while it holds the
-- record the module put there.
-- luacheck: globals _userdata
local saved
local steps = {
  function() SendMessage(1, "bound", "", 0, 0) saved = _userdata _userdata = nil end,
  function() SendMessage(2, "nil", "", 0, 0) _userdata = {} end,
  function() SendMessage(3, "table", "", 0, 0) _userdata = saved end,
  function() SendMessage(4, "restored", "", 0, 0) end,
}
local n = 0
function Think()
  n = n + 1
  if steps[n] then steps[n]() end
end
