// The per-train record shared by the game thread and the train's worker.
#pragma once

#include "support/cache_line.h"
#include "support/ringbuffer.h"

#include <atomic>
#include <cstdint>

struct lua_State;
struct train_figures;

constexpr int32_t TRAIN_RING_SLOTS = 32768;

// The worker writes its clock at every step, its pass count every pass and its park
// time every park, so these have line 0 to themselves; from line 1 (offset CACHE_LINE) come the fields the
// game thread reads at every message (the rings) and those written at a start or a stop.  On
// 64-bit targets next_live and figures, the game thread's, spill into line 2.
struct alignas(CACHE_LINE) train_sim {
    double current_time;           // the worker's clock: the time of its next step
    std::atomic<uint32_t> passes;  // passes completed, for tests and diagnostics
    std::atomic<double> park_until;   // when the worker's latest park was to end, for tests
    alignas(CACHE_LINE) lua_State* state;   // the train's own Lua state, owned by the record
    std::atomic<int32_t> terminate;   // set by the game thread; the worker stops after its pass
    ringbuffer* from_sim;          // worker -> game
    ringbuffer* to_sim;            // game -> worker

    // Unload's hold on a worker that will not stop by itself.
    std::atomic<int32_t> interrupt;   // the worker ends its pass at the next step
    std::atomic<int32_t> state_guard; // held while the game thread hooks the state, or the worker closes it
    bool state_open;                  // guarded by state_guard
    std::atomic<int32_t> finished;    // RECORD_RUNNING until the worker's last act, see below
    int32_t step_function;            // registry reference of the protected step
    int32_t worker_id;                // registry id of the worker thread; game thread only
    train_sim* next_live;             // game thread's list of records not yet freed
    train_figures* figures;           // null unless a host program keeps figures
};

// Who frees a record: the game thread once the worker has finished, or the worker
// itself when unload gave up waiting for it (abandoned).  One exchange decides.
constexpr int32_t RECORD_RUNNING = 0;
constexpr int32_t RECORD_FINISHED = 1;
constexpr int32_t RECORD_ABANDONED = 2;

// The worker thread's routine: passes until terminate is set, then tears down.
void simulation_thread(void* record);

