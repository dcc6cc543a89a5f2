-- Think in the shapes a script may give it, picked by LoadSystem("think_kind", kind).
-- Each kind raises a string on every step, so the reported text shows how the
-- loop called it.
local kinds = {
  level_two = function() Think = function() error("raised at level 2", 2) end end,
  c_function = function() Think = string.rep end,
  number = function() Think = 5 end,
  callable_table = function()
    Think = setmetatable({}, { __call = function() error("called as a table", 2) end })
  end,
  raising_index = function()
    Think = nil
    setmetatable(_G, { __index = function(_, k) if k == "Think" then error("looked up " .. k, 2) end end })
  end,
  yields = function() Think = coroutine.yield end,
  replaces_itself = function()
    Think = function()
      Think = function() error("second Think", 0) end
      error("first Think", 0)
    end
  end,
  becomes_a_number = function()
    Think = function()
      Think = 7
      error("a function once", 0)
    end
  end,
  clears_current_time = function()
    Think = function()
      local seen = type(CurrentTime)
      CurrentTime = nil   -- luacheck: ignore
      error("saw a " .. seen, 0)
    end
  end,
}

function Initialize()
  kinds[LoadSystems.think_kind]()
end
