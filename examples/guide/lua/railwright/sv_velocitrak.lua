-- First fixed worker script: runs in every train's own Lua state.
LoadSystems = {}
