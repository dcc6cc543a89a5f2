-- Benchmarks: the first fixed script, as empty as the contract allows.
LoadSystems = {}
function Initialize() end
function Think() end
