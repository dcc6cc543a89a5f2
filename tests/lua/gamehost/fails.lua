local function deep() error("addon broke") end
hook.Add("Think", "boom", function() deep() end)
