-- The second fixed worker script of the test addon.
LOAD_ORDER[#LOAD_ORDER + 1] = "sh_breakdown"
