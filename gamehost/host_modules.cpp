// require(name) as the game does it for binary modules: gmsv_<name>_<platform>.dll
// from the Lua root's bin/ folder (or the file given with --module), entered through
// gmod13_open; gmod13_close and unload at shutdown.  Lua modules come from
// includes/modules/<name>.lua.
#include "gamehost/game_host.h"
#include "gamehost/host_platform.h"

#include <lua.hpp>
#include <string>
#include <sys/stat.h>

// Provides the global require and keeps a list of what it has loaded in host->modules. A name
// already on the list returns at once; otherwise a Lua file is run, or a binary library is opened,
// recorded and entered. Shutdown takes entries off the back of that list, so modules close in the
// reverse order of their loading.
static game_host* host_of(lua_State* L)
{
    return static_cast<game_host*>(lua_touserdata(L, lua_upvalueindex(1)));
}

static bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static bool is_loaded(game_host* host, const char* name)
{
    for (const loaded_module& m : host->modules)
        if (m.name == name) return true;
    return false;
}

// Loads and opens the binary module; raises a Lua error when that fails.
static void load_binary(lua_State* L, game_host* host, const char* name, const std::string& path)
{
    std::string error;
    void* library = host_library_open(path.c_str(), &error);
    if (!library) luaL_error(L, "Couldn't load module library '%s': %s", path.c_str(), error.c_str());
    auto open = reinterpret_cast<int (*)(host_state*)>(host_library_symbol(library, "gmod13_open"));
    auto close = reinterpret_cast<int (*)(host_state*)>(host_library_symbol(library, "gmod13_close"));
    // Both entry points are checked before the module is recorded, since host_modules_close calls
    // close without a null test. No list entry owns the library yet, so it is closed here.
    if (!open || !close) {
        host_library_close(library);
        luaL_error(L, "'%s' is not a binary module (no gmod13_open/gmod13_close)", path.c_str());
    }
    // Recorded before open runs, so that a require of the same name from inside it finds the entry
    // and does not open the module a second time.
    host->modules.push_back({name, library, close});
    host_state* state = host_game_state(host, L);   // require may run in a coroutine
    lua_State* saved = host->lua.L;
    open(state);
    host->lua.L = saved;
}

static int lua_require(lua_State* L)
{
    game_host* host = host_of(L);
    const char* name = luaL_checkstring(L, 1);
    if (is_loaded(host, name)) return 0;

    std::string lua_module = host->options.lua_root + "/includes/modules/" + name + ".lua";
    if (host->options.module_path.empty() && file_exists(lua_module)) {
        // Listed before the file runs, so two Lua modules that require each other do not recurse
        // without end. The null library tells host_modules_close that there is nothing to call or
        // unload.
        host->modules.push_back({name, nullptr, nullptr});
        if (luaL_loadfile(L, lua_module.c_str()) != 0) return lua_error(L);
        lua_call(L, 0, 0);
        return 0;
    }
    std::string path = host->options.module_path;
    if (path.empty()) path = host->options.lua_root + "/bin/gmsv_" + name + "_" + host_module_platform + ".dll";
    if (!file_exists(path)) return luaL_error(L, "Module not found! (%s)", path.c_str());
    load_binary(L, host, name, path);
    return 0;
}

void host_modules_open(game_host* host)
{
    lua_pushlightuserdata(host->L, host);
    // The host pointer becomes upvalue 1 of the closure, the slot host_of reads it from.
    lua_pushcclosure(host->L, lua_require, 1);
    lua_setglobal(host->L, "require");
}

void host_modules_close(game_host* host)
{
    while (!host->modules.empty()) {
        // Copied and removed first, so the loop holds no reference into the list while the
        // module's own code runs.
        loaded_module m = host->modules.back();
        host->modules.pop_back();
        if (!m.library) continue;
        m.close(host->state);
        host->lua.L = host->L;
        // Has to follow the close call, whose code lives in this library.
        host_library_close(m.library);
    }
}
