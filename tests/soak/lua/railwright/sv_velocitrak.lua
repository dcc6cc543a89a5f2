-- First fixed script of the soak addon: the table LoadSystem pairs go into.
LoadSystems = {}
