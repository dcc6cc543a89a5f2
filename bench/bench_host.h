// What every benchmark program needs around the emulated game host: a clock for
// Lua (bench_now), medians and percentiles, Lua run on the host that ends the
// program when it raises, a host with the module loaded, and the module's own
// LuaJIT for bare baselines.  Portable: the per-target benchmark uses it on
// Windows too.
#pragma once

#include "gamehost/game_host.h"

#include <chrono>
#include <initializer_list>
#include <lua.hpp>
#include <string>
#include <utility>
#include <vector>

using bench_clock = std::chrono::steady_clock;

double now_seconds();
void sleep_seconds(double s);
int lua_bench_now(lua_State* L);   // bench_now() in a host's Lua

double percentile(std::vector<double> v, double p);
double median(std::vector<double> v);

// A benchmark whose Lua fails measures nothing: say why and stop.
void run(game_host* host, const std::string& code);
double number(game_host* host, const std::string& expression);
std::vector<double> numbers(game_host* host, const char* global);   // the array global's values

// A quiet host on the benchmarks' Lua root, its clock at 1.0 (where trains start
// theirs), bench_now defined.  VELOCITRAK_BENCH_ECHO shows its console; figures
// keeps the summary's counts per train.
game_host* open_host(bool figures = false);
// C functions as globals of the host's Lua.
void set_functions(game_host* host, std::initializer_list<std::pair<const char*, lua_CFunction>> functions);
// Loads the module and registers the given systems (worker/NAME.lua).
void load_module(game_host* host, std::initializer_list<const char*> systems);
// open_host, then load_module.
game_host* module_host(std::initializer_list<const char*> systems);
// One echo train stepping without pause: fps 1e8 and a target 0.9 s ahead.
game_host* echo_train_host();
// Stops every train in `trains` (ends a pass that runs far ahead), unloads and frees the host.
void close_host(game_host* host);
// The light userdata behind trains[i] of the host's Lua.
void* train_record(game_host* host, int i);

// The testing build of the module, loaded for the program's life: the hosts come
// and go while it stays mapped.  Exits when it cannot be loaded.
void* module_library();
// A symbol of the module (a test seam); exits when the module lacks it.
void* module_symbol(void* library, const char* name);

template <typename F>
F module_function(void* library, const char* name)
{
    return reinterpret_cast<F>(module_symbol(library, name));
}

// The module's own LuaJIT, for the bare baselines: the same build the workers use.
struct module_lua {
    lua_State* (*newstate)(void);
    void (*openlibs)(lua_State*);
    void (*close)(lua_State*);
    int (*loadbuffer)(lua_State*, const char*, size_t, const char*);
    int (*pcall)(lua_State*, int, int, int);
    void (*pushnumber)(lua_State*, lua_Number);
    void (*setfield)(lua_State*, int, const char*);
    void (*getfield)(lua_State*, int, const char*);
    void (*settop)(lua_State*, int);
};

module_lua open_module_lua(void* library);
// The bare baseline of a step: `steps` empty Thinks called as a worker's loop calls
// them, on a fresh state of the module's LuaJIT; the nanoseconds a step took.
double bare_steps_ns(const module_lua& lua, long long steps, double fps);
