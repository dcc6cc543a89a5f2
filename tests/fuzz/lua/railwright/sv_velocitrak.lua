-- First fixed script of the fuzzing addon: the table LoadSystem pairs go into.
LoadSystems = {}
function Initialize() end
