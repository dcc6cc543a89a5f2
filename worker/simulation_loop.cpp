// The worker thread: steps the train's Think at a fixed rate up to the shared
// target time, pass after pass, until the game asks it to stop.
#include "support/thread.h"
#include "worker/catch_up.h"
#include "worker/shared_clock.h"
#include "worker/train_figures.h"
#include "worker/train_record.h"
#include "worker/train_sim.h"
#include "worker/worker_interrupt.h"
#include "worker/worker_library.h"
#include "worker/worker_memory.h"
#include "worker/worker_step.h"
#include "worker/worker_wait.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <lua.hpp>

// False when the step ran the state out of its memory budget: the train stops.
static bool run_step(train_sim* sim, lua_State* L)
{
    if (lua_getmetatable(L, LUA_GLOBALSINDEX)) {
        lua_pop(L, 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, sim->step_function);
        lua_pushnumber(L, sim->current_time);
        if (lua_pcall(L, 1, 0, 0) == 0) return true;
    } else {
        lua_pushvalue(L, WORKER_DIRECT_STEP_SLOT);
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        lua_pushnumber(L, sim->current_time);
        if (lua_pcall(L, 2, 0, 0) == 0) return true;
    }
    if (worker_memory_exhausted(L)) return false;   // its one line comes with the stop
    if (worker_interrupt_is_stop(L, -1)) {
        worker_report(L, worker_interrupt_text);
    } else {
        worker_report_value(L, -1);
    }
    lua_pop(L, 1);
    return true;
}

// The step length for the current rate, or 0 while the rate cannot advance the
// clock (zero, negative, infinite, NaN, or so small the step is infinite).  The
// length of the last rate seen is kept, so a step divides only when the rate moved.
struct step_rate {
    uint64_t fps_bits = 0;   // 0.0: no rate seen yet gives a length of 0, as 0.0 would
    double length = 0.0;
};

static double step_length(step_rate* rate)
{
    double fps = simulation_fps.load(std::memory_order_relaxed);
    uint64_t bits;
    memcpy(&bits, &fps, sizeof bits);
    if (bits != rate->fps_bits) {
        double step = 1.0 / fps;
        rate->fps_bits = bits;
        rate->length = step > 0.0 && std::isfinite(step) ? step : 0.0;
    }
    return rate->length;
}

// A train more than a second behind jumps to the target instead of stepping there.
static void catch_up(train_sim* sim, double pass_target, catch_up_share* share)
{
    double skipped = pass_target - sim->current_time;
    if (!(skipped > 1.0)) return;
    sim->current_time = pass_target;
    catch_up_note_jump(share, skipped, pass_target);
    if (sim->figures) train_figures_jump(sim->figures, skipped);
}

// Steps while the target stays ahead of the clock, but never past the target as it
// stood when the pass began, so a pass ends even when steps run slower than time;
// it ends sooner while many trains are behind and this one is well ahead of them.
// Returns the number of steps taken; last_step is the time of the last one.
static uint64_t run_pass(train_sim* sim, lua_State* L, step_rate* rate, double* last_step, catch_up_share* share)
{
    double pass_target = target_time.load(std::memory_order_relaxed);
    catch_up(sim, pass_target, share);
    double step = step_length(rate);
    uint64_t steps = 0;
    while (target_time.load(std::memory_order_relaxed) > sim->current_time &&
           pass_target > sim->current_time) {
        // A step below the clock's resolution would never reach the target: pause.
        if (sim->current_time + step == sim->current_time) break;
        // A stopped train takes no further step, however much of the pass is left.
        if (sim->interrupt.load(std::memory_order_relaxed) || sim->terminate.load(std::memory_order_relaxed)) break;
        if (catch_up_yields(share, target_time.load(std::memory_order_relaxed) - sim->current_time, sim->current_time))
            break;
        if (sim->figures) train_figures_step_begin(sim->figures, sim->current_time);
        bool goes_on = run_step(sim, L);
        if (sim->figures) train_figures_step_end(sim->figures);
        *last_step = sim->current_time;
        steps++;
        if (!goes_on) break;
        step = step_length(rate);   // the rate as it is after the step
        sim->current_time += step;   // no move at all ends the pass at the test above
    }
    catch_up_pass_ends(share, target_time.load(std::memory_order_relaxed) - sim->current_time);
    return steps;
}

// How often a train stopped at its budget looks whether the game has stopped it.
constexpr double STOPPED_POLL_SECONDS = 0.01;

// The budget line, naming the train by its thread's number.
static void format_budget_line(lua_State* L, char* line, size_t size)
{
    int train = static_cast<int>(thread_current_id());
    switch (worker_memory_why(L)) {
    case WORKER_MEMORY_TRAINS_BUDGET:
        snprintf(line, size, WORKER_TRAINS_BUDGET_LINE, train, static_cast<int>(worker_memory_trains_budget()));
        break;
    case WORKER_MEMORY_SYSTEM:
        snprintf(line, size, WORKER_SYSTEM_MEMORY_LINE, train, static_cast<int>(worker_memory_peak(L) >> 20));
        break;
    default:
        snprintf(line, size, WORKER_BUDGET_LINE, train, static_cast<int>(worker_memory_state_budget(L)));
    }
}

// The state goes at once, and its memory with it, before its line: whoever reads
// the line finds the memory back.  The train stays bound, running and answering
// nothing, until the game stops it or the module unloads.
static void stop_over_budget(train_sim* sim, lua_State* L, catch_up_share* share)
{
    char line[CONSOLE_LINE_SIZE];
    format_budget_line(L, line, sizeof line - 1);
    strcat(line, "\n");
    output_tally* tally = train_figures_tally(L);
    if (sim->figures) train_figures_memory(sim->figures, worker_memory_peak(L), true);
    worker_interrupt_detach(sim);
    catch_up_leave(share);
    worker_memory_close_state(L);
    output_append_counted(line, tally);
    while (sim->terminate.load(std::memory_order_acquire) == 0) thread_sleep(STOPPED_POLL_SECONDS);
    snprintf(line, sizeof line, "%s\n", WORKER_STOP_LINE);
    output_append_counted(line, tally);
    if (sim->figures) train_figures_end(sim->figures);
}

void simulation_thread(void* record)
{
    train_sim* sim = static_cast<train_sim*>(record);
    lua_State* L = sim->state;
    worker_interrupt_attach(sim);
    step_rate rate;
    worker_pace pace{};
    bool over_budget = false;
    catch_up_share share;
    catch_up_join(&share);
    while (!over_budget && sim->terminate.load(std::memory_order_acquire) == 0) {
        lua_settop(L, 0);
        worker_push_direct_step(L);
        double last_step = 0.0;
        uint64_t steps = run_pass(sim, L, &rate, &last_step, &share);
        over_budget = worker_memory_exhausted(L);
        if (sim->figures) {
            train_figures_memory(sim->figures, worker_memory_peak(L), false);
            train_figures_pass(sim->figures, steps, last_step, sim->current_time);
        }
        sim->passes.store(sim->passes.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        worker_wait_for_target(sim, &pace);
    }
    if (over_budget) {
        stop_over_budget(sim, L, &share);
    } else {
        worker_interrupt_detach(sim);
        catch_up_leave(&share);
        worker_report(L, WORKER_STOP_LINE);
        if (sim->figures) train_figures_end(sim->figures);
        worker_memory_close_state(L);
    }
    train_record_finish(sim);
}
