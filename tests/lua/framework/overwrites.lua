-- Framework fixture: a system script that tries to replace the framework's names,
-- first under pcall (each attempt printed), then as a careless system would.
for _, name in ipairs({"Think", "Initialize", "LoadSystems", "dt", "DefineSystem", "Mine"}) do
  local ok, err = pcall(function() _G[name] = 1 end)
  print(name, ok, err)
end
-- luacheck: push ignore
function Think() end
-- luacheck: pop
