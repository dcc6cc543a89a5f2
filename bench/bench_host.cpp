/*
 * Drives an emulated game host from C++ for the benchmarks. Most work goes through run, which
 * executes a Lua string and ends the process on an error, so callers continue only after success;
 * number and numbers read results back from Lua globals. A host is built in order: open_host
 * creates it and defines bench_now, then load_module starts the module and registers systems.
 * close_host stops the trains listed in the Lua global trains before it destroys the host. The
 * rest looks up functions in the module library by name and times a bare Lua loop with them.
 */
#include "bench/bench_host.h"

#include "gamehost/binary_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

double now_seconds()
{
    return std::chrono::duration<double>(bench_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

int lua_bench_now(lua_State* L)
{
    lua_pushnumber(L, now_seconds());
    return 1;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank without interpolating: 300 values at p = 0.99 give 0.99 * 299 +
    // 0.5 = 296.51, so index 296. An even count takes the upper middle as its median: 4 values at
    // 0.5 give index 2.
    size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

void run(game_host* host, const std::string& code)
{
    if (!game_host_run_string(host, code)) {
        fprintf(stderr, "benchmark: lua error: %s\n", host->error.c_str());
        exit(1);
    }
}

double number(game_host* host, const std::string& expression)
{
    // The parentheses cut an expression with several results to its first; the value passes
    // through the global __r, and one that isn't numeric reads as 0.
    run(host, "__r = (" + expression + ")");
    lua_getglobal(host->L, "__r");
    double v = lua_tonumber(host->L, -1);
    lua_pop(host->L, 1);
    return v;
}

std::vector<double> numbers(game_host* host, const char* global)
{
    std::vector<double> v;
    lua_getglobal(host->L, global);
    // An unset global has length 0, so the result is an empty vector, for which percentile returns
    // NAN.
    int n = int(lua_objlen(host->L, -1));
    for (int i = 1; i <= n; i++) {
        lua_rawgeti(host->L, -1, i);
        v.push_back(lua_tonumber(host->L, -1));
        lua_pop(host->L, 1);
    }
    lua_pop(host->L, 1);
    return v;
}

game_host* open_host(bool figures)
{
    game_host_options o = game_host_quiet_options(VELOCITRAK_BENCH_LUA_DIR, VELOCITRAK_TESTING_MODULE_PATH, false);
    o.echo = getenv("VELOCITRAK_BENCH_ECHO") != nullptr;
    o.figures = figures;   // off: the module as the game runs it, without the summary's counts
    game_host* host = game_host_create(o);
    host->now = 1.0;
    set_functions(host, {{"bench_now", lua_bench_now}});
    return host;
}

void set_functions(game_host* host, std::initializer_list<std::pair<const char*, lua_CFunction>> functions)
{
    for (const auto& [name, function] : functions) {
        lua_pushcfunction(host->L, function);
        lua_setglobal(host->L, name);
    }
}

void load_module(game_host* host, std::initializer_list<const char*> systems)
{
    run(host, "Railwright = {}; require('velocitrak'); assert(Velocitrak, 'module refused to start')");
    run(host, "Velocitrak.SetTargetTime(0); Velocitrak.SetSimulationFPS(100)");
    for (const char* s : systems)
        run(host, std::string("Velocitrak.RegisterSystem('") + s + "', 'worker/" + s + ".lua')");
}

game_host* module_host(std::initializer_list<const char*> systems)
{
    game_host* host = open_host();
    load_module(host, systems);
    return host;
}

game_host* echo_train_host()
{
    game_host* host = module_host({"echo"});
    // From a train clock of 1.0, the target of 1.9 at 1e8 steps a second leaves about 90 million
    // steps to run.
    run(host, "trains = {{}}; Velocitrak.InitializeTrain(trains[1]); Velocitrak.SetSimulationFPS(1e8);"
              "Velocitrak.SetTargetTime(1.9)");
    return host;
}

void close_host(game_host* host)
{
    // The target drops first, so no train still has steps ahead of it when it is deinitialized; a
    // host without a trains global passes through the empty table.
    run(host, "Velocitrak.SetTargetTime(0); for _, t in ipairs(trains or {}) do Velocitrak.DeinitializeTrain(t) end");
    sleep_seconds(0.05);
    run(host, "Velocitrak.Think()");
    game_host_destroy(host);
}

void* train_record(game_host* host, int i)
{
    lua_getglobal(host->L, "trains");
    lua_rawgeti(host->L, -1, i);
    // Raises a Lua error if trains[i] is nil, so i must be the 1-based index of an existing train.
    lua_getfield(host->L, -1, "_sim_userdata");
    void* record = lua_touserdata(host->L, -1);
    lua_pop(host->L, 3);
    return record;
}

void* module_library()
{
    std::string error;
    void* library = binary_module_open(VELOCITRAK_TESTING_MODULE_PATH, &error);
    if (!library) {
        fprintf(stderr, "benchmark: %s: %s\n", VELOCITRAK_TESTING_MODULE_PATH, error.c_str());
        exit(1);
    }
    return library;
}

void* module_symbol(void* library, const char* name)
{
    void* p = binary_module_symbol(library, name);
    if (!p) {
        fprintf(stderr, "benchmark: no %s in the module\n", name);
        exit(1);
    }
    return p;
}

module_lua open_module_lua(void* library)
{
    module_lua m{};
    // decltype takes each signature from the struct's field, and a missing symbol exits, so no
    // pointer in the returned struct is null.
    m.newstate = module_function<decltype(m.newstate)>(library, "luaL_newstate");
    m.openlibs = module_function<decltype(m.openlibs)>(library, "luaL_openlibs");
    m.close = module_function<decltype(m.close)>(library, "lua_close");
    m.loadbuffer = module_function<decltype(m.loadbuffer)>(library, "luaL_loadbuffer");
    m.pcall = module_function<decltype(m.pcall)>(library, "lua_pcall");
    m.pushnumber = module_function<decltype(m.pushnumber)>(library, "lua_pushnumber");
    m.setfield = module_function<decltype(m.setfield)>(library, "lua_setfield");
    m.getfield = module_function<decltype(m.getfield)>(library, "lua_getfield");
    m.settop = module_function<decltype(m.settop)>(library, "lua_settop");
    return m;
}

double bare_steps_ns(const module_lua& lua, long long steps, double fps)
{
    lua_State* L = lua.newstate();
    lua.openlibs(L);
    const char script[] = "function Think() end";
    lua.loadbuffer(L, script, sizeof script - 1, "=bare");
    lua.pcall(L, 0, 0, 0);
    double t = 1.0, step = 1.0 / fps, start = now_seconds();
    for (long long i = 0; i < steps; i++) {
        lua.pushnumber(L, t);
        lua.setfield(L, LUA_GLOBALSINDEX, "CurrentTime");
        lua.getfield(L, LUA_GLOBALSINDEX, "Think");
        // A failed call leaves its error message on the stack; settop(-2) pops it so the stack
        // doesn't grow over the loop.
        if (lua.pcall(L, 0, 0, 0) != 0) lua.settop(L, -2);
        t += step;
    }
    double ns = (now_seconds() - start) * 1e9 / double(steps);
    lua.close(L);
    return ns;
}
