-- Framework fixture, registered first: Recorder(name) defines a system that logs
-- its Initialize text, each step and each message 5 it is handed in the shared Log.
-- luacheck: globals Log Recorder
Log = { steps = {}, init = {} }

function Recorder(name)
  local system = DefineSystem(name, {})
  function system:Initialize(text) table.insert(Log.init, name .. "=" .. tostring(text)) end
  function system:Think() table.insert(Log.steps, name) end
  OnMessage(5, function(name1) table.insert(Log.steps, name .. "<" .. name1) end)
end
