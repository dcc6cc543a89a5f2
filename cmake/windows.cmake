# The 32-bit Windows target.  The C and C++ runtimes (libgcc, libstdc++,
# winpthread) are linked in statically, so the DLL and the programs import only
# system DLLs a game server has; the module's LuaJIT is static too.
add_link_options(-static)
