-- Framework fixture: the system Parses prints what ParseParameters made of its
-- LoadSystems text, keys in order.
local parses = DefineSystem("Parses", {})

function parses:Initialize(text)
  local t, keys = ParseParameters(text), {}
  for k, v in pairs(t) do keys[#keys + 1] = k .. "=" .. tostring(v) .. ":" .. type(v) end
  table.sort(keys)
  print("parsed " .. table.concat(keys, " "))
end
