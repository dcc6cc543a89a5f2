// What every benchmark program needs around the emulated game host: a clock for
// Lua (bench_now), medians and percentiles, and Lua run on the host that ends the
// program when it raises.  Portable: the per-target benchmark uses it on Windows too.
#pragma once

#include "gamehost/game_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <string>
#include <vector>

inline double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline int lua_bench_now(lua_State* L)
{
    lua_pushnumber(L, now_seconds());
    return 1;
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// A benchmark whose Lua fails measures nothing: say why and stop.
inline void run(game_host* host, const std::string& code)
{
    if (!game_host_run_string(host, code)) {
        fprintf(stderr, "benchmark: lua error: %s\n", host->error.c_str());
        exit(1);
    }
}

inline double number(game_host* host, const std::string& expression)
{
    run(host, "__r = (" + expression + ")");
    lua_getglobal(host->L, "__r");
    double v = lua_tonumber(host->L, -1);
    lua_pop(host->L, 1);
    return v;
}
