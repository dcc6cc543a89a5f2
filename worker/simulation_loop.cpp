// The worker thread: steps the train's Think at a fixed rate up to the shared
// target time, pass after pass, until the game asks it to stop.
#include "host/shared_clock.h"
#include "support/ringbuffer.h"
#include "support/thread.h"
#include "worker/train_sim.h"
#include "worker/worker_interrupt.h"
#include "worker/worker_library.h"

#include <cmath>
#include <lua.hpp>

// Upvalues 1 and 2 are the interned names "CurrentTime" and "Think", so a step
// does no string lookup; lua_settable and lua_gettable on the globals are what
// lua_setglobal and lua_getglobal do with those names, metamethods included.
int worker_step(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_settable(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_gettable(L, LUA_GLOBALSINDEX);
    lua_call(L, 0, 0);
    return 0;
}

static void run_step(train_sim* sim, lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, sim->step_function);
    lua_pushnumber(L, sim->current_time);
    if (lua_pcall(L, 1, 0, 0) != 0) {
        worker_report_value(L, -1);
        lua_pop(L, 1);
    }
}

// The step length for the current rate, or 0 while the rate cannot advance the
// clock (zero, negative, infinite, NaN, or so small the step is infinite).
static double step_length(void)
{
    double step = 1.0 / simulation_fps.load(std::memory_order_relaxed);
    return step > 0.0 && std::isfinite(step) ? step : 0.0;
}

// Steps while the target stays ahead of the clock, but never past the target as it
// stood when the pass began, so a pass ends even when steps run slower than time.
static void run_pass(train_sim* sim, lua_State* L)
{
    double pass_target = target_time.load(std::memory_order_relaxed);
    if (pass_target - sim->current_time > 1.0) sim->current_time = pass_target;
    double step = step_length();
    while (target_time.load(std::memory_order_relaxed) > sim->current_time &&
           pass_target > sim->current_time) {
        // A step below the clock's resolution would never reach the target: pause.
        if (sim->current_time + step == sim->current_time) return;
        if (sim->interrupt.load(std::memory_order_relaxed)) return;
        run_step(sim, L);
        step = step_length();   // the rate as it is after the step
        double next = sim->current_time + step;
        if (next == sim->current_time) return;
        sim->current_time = next;
    }
}

static void tear_down(train_sim* sim, lua_State* L)
{
    worker_interrupt_detach(sim);
    worker_report("[!] Terminating thread");
    lua_close(L);
    ringbuffer_free(sim->to_sim);
    ringbuffer_free(sim->from_sim);
    sim->finished.store(1, std::memory_order_release);
}

void simulation_thread(void* record)
{
    train_sim* sim = static_cast<train_sim*>(record);
    lua_State* L = sim->state;
    worker_interrupt_attach(sim);
    while (sim->terminate.load(std::memory_order_acquire) == 0) {
        lua_settop(L, 0);
        run_pass(sim, L);
        sim->passes.store(sim->passes.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        thread_sleep(0.0);
    }
    tear_down(sim, L);
}
