LoadSystems = 5
