# The Windows targets.  The C and C++ runtimes (libgcc, libstdc++,
# winpthread) are linked in statically, so the DLL and the programs import only
# system DLLs a game server has; the module's LuaJIT is static too.
add_link_options(-static)
# No link time in the PE header, so the same sources give the same bytes.
add_link_options(-Wl,--no-insert-timestamp)
