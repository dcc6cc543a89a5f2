Msg("no hooks, no timers\n")
