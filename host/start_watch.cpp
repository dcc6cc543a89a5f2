/*
 * Times the stages of a train's start and counts its script and thread events in a figures block.
 * Begin fixes what is watched, notes follow, and the end publishes the stage times. Only the
 * timing switch and the published times are shared between starts; the rest lives in the caller's
 * watch.
 */
#include "host/start_watch.h"

#include "worker/train_figures.h"
#include "worker/worker_library.h"

#include <atomic>

using watch_clock = std::chrono::steady_clock;

static bool timing;
static double last_stage_seconds[START_STAGE_COUNT];

void start_watch_time_stages(bool on)
{
    timing = on;
}

const double* start_watch_last_stages(void)
{
    return last_stage_seconds;
}

void start_watch_begin(start_watch* watch)
{
    // Copied once, so switching timing during a start affects only later ones.
    watch->timed = timing;
    watch->on = timing || train_figures_kept();
    watch->figures = nullptr;
    if (!watch->timed) return;
    for (double& seconds : watch->stage_seconds) seconds = 0.0;
    watch->last_note = watch_clock::now();
}

static void take_lap(start_watch* watch, int stage)
{
    auto now = watch_clock::now();
    // Added, not assigned, as a stage can recur: script laps of 2 ms and 3 ms around a file read
    // make 5 ms.
    watch->stage_seconds[stage] += std::chrono::duration<double>(now - watch->last_note).count();
    watch->last_note = now;
}

void start_watch_take(start_watch* watch, int event)
{
    if (event < START_STAGE_COUNT) {
        if (watch->timed) take_lap(watch, event);
        return;
    }
    train_figures* figures = watch->figures;
    if (!figures) return;
    switch (event) {
    case START_SCRIPT_MISSING: figures->scripts_missing++; break;
    case START_SCRIPT_FAILED: figures->scripts_failed++; break;
    case START_PAIR_FAILED: figures->errors.fetch_add(1, std::memory_order_relaxed); break;
    case START_STARTED:
        figures->started = true;
        break;
    default: break;
    }
}

void start_watch_take_script(start_watch* watch, int event, const char* path, lua_State* state)
{
    start_watch_take(watch, event);
    if (!watch->figures) return;
    // A missing script raised no Lua error, so this returns before the stack is read.
    if (event == START_SCRIPT_MISSING) return train_figures_name_script(watch->figures, "not found", path, nullptr);
    char error[WORKER_REPORT_TEXT_SIZE];
    train_figures_name_script(watch->figures, "not loaded", path, worker_value_text(state, -1, error, sizeof error));
}

void start_watch_take_figures(start_watch* watch, lua_State* state, double start_time)
{
    watch->figures = train_figures_begin(state, start_time);
    // The caller must have set worker_id by now; start_watch_begin leaves it alone.
    if (watch->figures) watch->figures->id.store(watch->worker_id, std::memory_order_relaxed);
}

void start_watch_take_end(start_watch* watch)
{
    if (!watch->timed) return;
    // A start nested in another ends first, so the outer one's times replace its own.
    for (int i = 0; i < START_STAGE_COUNT; ++i) last_stage_seconds[i] = watch->stage_seconds[i];
}
