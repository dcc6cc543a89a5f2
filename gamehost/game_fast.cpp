// --fast: ticks as fast as the workers allow, and every step is taken.  The target
// the addon sets takes effect at the end of its tick (Velocitrak.SetTargetTime is
// wrapped), and the tick ends when every running worker has reached it, so the
// messages a script gets are the same run after run.  A worker that does not reach
// the target within FAST_WAIT_LIMIT is reported once and no longer waited for.
#include "gamehost/game_host.h"

#include <chrono>
#include <lua.hpp>
#include <thread>

constexpr double FAST_WAIT_LIMIT = 1.0;   // seconds of wall time per tick and worker

static int deferred_set_target_time(lua_State* L)
{
    game_host* host = static_cast<game_host*>(lua_touserdata(L, lua_upvalueindex(1)));
    luaL_checktype(L, 1, LUA_TNUMBER);   // the module's own check, with its words
    host->fast.pending_target = lua_tonumber(L, 1);
    host->fast.target_pending = true;
    return 0;
}

void game_fast_wrap(game_host* host, read_figures_fn read)
{
    lua_State* L = host->L;
    lua_getglobal(L, "Velocitrak");
    if (!lua_istable(L, -1)) return lua_pop(L, 1);
    lua_getfield(L, -1, "SetTargetTime");
    host->fast.set_target_time = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, host);
    lua_pushcclosure(L, deferred_set_target_time, 1);
    lua_setfield(L, -2, "SetTargetTime");
    lua_pop(L, 1);
    host->fast.read_figures = read;
}

static std::vector<velocitrak_train_figures> read_trains(game_host* host)
{
    std::vector<velocitrak_train_figures> trains(static_cast<size_t>(host->fast.read_figures(nullptr, 0)));
    int count = host->fast.read_figures(trains.data(), static_cast<int>(trains.size()));
    if (static_cast<size_t>(count) < trains.size()) trains.resize(static_cast<size_t>(count));
    return trains;
}

// Reached: its clock is at the target, or it completed a whole pass that began after
// the target moved (a pass steps up to the target unless the rate forbids).
static bool reached(const velocitrak_train_figures& now, uint64_t passes_before)
{
    return !now.running || now.clock >= now.target || now.passes >= passes_before + 2;
}

static void wait_for_workers(game_host* host, const std::vector<velocitrak_train_figures>& before)
{
    using clock = std::chrono::steady_clock;
    auto limit = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(FAST_WAIT_LIMIT));
    std::vector<bool>& stuck = host->fast.stuck;
    for (int polls = 0;; ++polls) {
        game_summary_watch_steps(host);   // a step that never returns is first seen here
        std::vector<velocitrak_train_figures> now = read_trains(host);
        if (stuck.size() < now.size()) stuck.resize(now.size(), false);
        bool waiting = false;
        for (size_t i = 0; i < now.size(); ++i) {
            bool done = reached(now[i], i < before.size() ? before[i].passes : 0);
            if (done) stuck[i] = false;
            waiting = waiting || (!done && !stuck[i]);
        }
        if (!waiting) return;
        if (clock::now() >= limit) {
            for (size_t i = 0; i < now.size(); ++i) {
                if (stuck[i] || reached(now[i], i < before.size() ? before[i].passes : 0)) continue;
                stuck[i] = true;
                fprintf(stderr, "velocitrak-host: --fast: train %d did not reach the target within %.0f s; "
                        "no longer waited for\n", static_cast<int>(now[i].id), FAST_WAIT_LIMIT);
            }
            return;
        }
        if (polls < 1000) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

bool game_fast_settle(game_host* host)
{
    if (!host->fast.read_figures || !host->fast.target_pending) return true;
    host->fast.target_pending = false;
    std::vector<velocitrak_train_figures> before = read_trains(host);
    lua_State* L = host->L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, host->fast.set_target_time);
    lua_pushnumber(L, host->fast.pending_target);
    if (lua_pcall(L, 1, 0, 0) != 0) {
        host->error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "SetTargetTime failed";
        lua_pop(L, 1);
        return false;
    }
    wait_for_workers(host, before);
    return true;
}
