-- The first fixed worker script of the test addon: it provides LoadSystems and
-- starts the record of load order; the registered systems define the rest.
LoadSystems = {}
LOAD_ORDER = {"sv_velocitrak"}
