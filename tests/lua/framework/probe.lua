-- Framework fixture: each step sends message 3 saying whether the globals still
-- have a metatable and whether Think is a plain global.
DefineSystem("Probe", {
  Think = function()
    SendMessage(3, tostring(getmetatable(_G)), type(rawget(_G, "Think")), 0, 0)
  end,
})
