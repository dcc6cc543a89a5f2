-- Framework fixture: the system Raises, whose Think fails at every step; the
-- framework catches each error.
DefineSystem("Raises", {
  Think = function() error("a wheel came off") end,
})
