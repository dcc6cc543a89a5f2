// require(name) as the game does it: includes/modules/<name>.lua, else the binary
// module gmsv_<name>_<platform>.dll from a Lua root's bin/ folder, entered through
// gmod13_open; gmod13_close and unload at shutdown.  --module gives the file that
// answers require "velocitrak"; every other name is searched for as usual.
#include "gamehost/binary_module.h"
#include "gamehost/game_host.h"

#include <lua.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

static game_host* game_host_of(lua_State* L)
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

// Loads and opens the binary module; false with the error message pushed when
// that fails.  Raising is left to the caller, whose frame holds nothing to destroy.
static bool load_binary(lua_State* L, game_host* host, const char* name, const char* path)
{
    std::string error;
    void* library = binary_module_open(path, &error);
    if (!library) {
        lua_pushfstring(L, "Couldn't load module library '%s': %s", path, error.c_str());
        return false;
    }
    auto open = reinterpret_cast<int (*)(host_state*)>(binary_module_symbol(library, "gmod13_open"));
    auto close = reinterpret_cast<int (*)(host_state*)>(binary_module_symbol(library, "gmod13_close"));
    if (!open || !close) {
        binary_module_close(library);
        lua_pushfstring(L, "'%s' is not a binary module (no gmod13_open/gmod13_close)", path);
        return false;
    }
    // A module that can count its trains for a host program is asked to, before it opens.
    auto keep = reinterpret_cast<velocitrak_keep_figures_fn>(binary_module_symbol(library, "velocitrak_host_keep_figures"));
    auto read = reinterpret_cast<velocitrak_read_figures_fn>(binary_module_symbol(library, "velocitrak_host_read_figures"));
    if (!host->options.figures || !keep || !read || !keep(VELOCITRAK_FIGURES_VERSION)) read = nullptr;
    auto read_load = reinterpret_cast<velocitrak_read_load_figures_fn>(
        binary_module_symbol(library, "velocitrak_host_read_load_figures"));
    host->modules.push_back({name, library, close, read, read ? read_load : nullptr});
    host_state* state = game_state_handle(host, L);   // require may run in a coroutine
    lua_State* saved = host->lua.L;
    open(state);
    host->lua.L = saved;
    if (host->fast.on && read) game_fast_wrap(host, read);
    return true;
}

static const char flag_module_name[] = "velocitrak";   // the one name --module answers

enum class module_kind { lua, binary, missing };

// Finds what require(name) loads and pushes its path, or the error text when
// nothing is found: the game's own words, then where this host looked.
static module_kind find_module(lua_State* L, const game_host* host, const char* name)
{
    const std::string& given = host->options.module_path;
    if (!given.empty() && std::string(name) == flag_module_name) {
        if (file_exists(given)) return lua_pushstring(L, given.c_str()), module_kind::binary;
        lua_pushfstring(L, "Module not found!\ntried %s, the file given with --module", given.c_str());
        return module_kind::missing;
    }
    // A Lua module in any root comes before a binary one, as in the game; an
    // installed host's own module comes last (bin/velocitrak-host and
    // lib/velocitrak/ share a prefix).
    const std::string lua_file = std::string("/includes/modules/") + name + ".lua";
    const std::string file = std::string("gmsv_") + name + "_" + binary_module_platform + ".dll";
    const std::string binary_file = "/bin/" + file;
    std::vector<std::string> tried;
    for (const std::string* in_root : {&lua_file, &binary_file}) {
        for (const std::string& root : host->options.lua_roots) {
            tried.push_back(root + *in_root);
            if (!file_exists(tried.back())) continue;
            lua_pushstring(L, tried.back().c_str());
            return in_root == &lua_file ? module_kind::lua : module_kind::binary;
        }
    }
    std::string program = binary_module_program_folder();
    if (!program.empty()) {
        tried.push_back(program + "/../lib/velocitrak/" + file);
        if (file_exists(tried.back())) return lua_pushstring(L, tried.back().c_str()), module_kind::binary;
    }
    std::string paths;
    for (size_t i = 0; i < tried.size(); ++i)
        paths += (i == 0 ? "" : i + 1 == tried.size() ? " and " : ", ") + tried[i];
    lua_pushfstring(L, "Module not found!\ntried %s (velocitrak-host --module PATH loads a module "
                       "file from elsewhere for require \"%s\")",
                    paths.c_str(), flag_module_name);
    return module_kind::missing;
}

// Raises the message on top of the stack with the caller's position, as luaL_error does.
static int raise_here(lua_State* L)
{
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
    return lua_error(L);
}

static int game_require(lua_State* L)
{
    game_host* host = game_host_of(L);
    const char* name = luaL_checkstring(L, 1);
    if (is_loaded(host, name)) return 0;
    module_kind kind = find_module(L, host, name);
    const char* found = lua_tostring(L, -1);
    if (kind == module_kind::missing) return raise_here(L);
    if (kind == module_kind::lua) {
        host->modules.push_back({name, nullptr, nullptr, nullptr, nullptr});
        if (luaL_loadfile(L, found) != 0) return lua_error(L);
        lua_call(L, 0, 0);
        return 0;
    }
    if (!load_binary(L, host, name, found)) return raise_here(L);
    return 0;
}

void game_modules_open(game_host* host)
{
    lua_pushlightuserdata(host->L, host);
    lua_pushcclosure(host->L, game_require, 1);
    lua_setglobal(host->L, "require");
}

std::vector<velocitrak_train_figures> game_modules_figures(game_host* host)
{
    std::vector<velocitrak_train_figures> all;
    for (const loaded_module& m : host->modules) {
        if (!m.read_figures) continue;
        int count = m.read_figures(nullptr, 0);
        std::vector<velocitrak_train_figures> trains(static_cast<size_t>(count));
        count = m.read_figures(trains.data(), count);
        trains.resize(static_cast<size_t>(count) < trains.size() ? static_cast<size_t>(count) : trains.size());
        all.insert(all.end(), trains.begin(), trains.end());
    }
    return all;
}

void game_modules_read_figures(game_host* host)
{
    host->trains = game_modules_figures(host);
    for (const loaded_module& m : host->modules) {
        if (!m.read_figures) continue;
        host->figures_read = true;
        velocitrak_load_figures load{};
        if (m.read_load_figures && m.read_load_figures(&load)) {
            host->no_train.sends_to_no_train += load.sends_to_no_train;
            host->no_train.receives_from_no_train += load.receives_from_no_train;
        }
    }
    game_summary_measure_steps(host);
}

void game_modules_close(game_host* host)
{
    while (!host->modules.empty()) {
        loaded_module m = host->modules.back();
        host->modules.pop_back();
        if (!m.library) continue;
        m.close(host->state);
        host->lua.L = host->L;
        binary_module_close(m.library);
    }
}
