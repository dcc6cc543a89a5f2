/*
 * Creates and destroys the record that the game thread and a train's worker share, with its two
 * message rings. When a worker ends, train_record_finish and train_record_abandon race on the
 * finished field: the first to move it from RECORD_RUNNING leaves the record to the other side,
 * and the second frees it.
 */
#include "worker/train_record.h"

#include "support/cache_line.h"
#include "support/fault_inject.h"
#include "support/ringbuffer.h"
#include "support/thread_msg.h"
#include "worker/train_figures.h"
#include "worker/train_sim.h"
#include "worker/worker_memory.h"

#include <atomic>
#include <new>

static std::atomic<int> records_held;   // freed by the game thread or by abandoned workers

train_sim* train_record_make(lua_State* state, double start_time)
{
    void* memory = fault_fires(FAULT_RECORD_ALLOC) ? nullptr : cache_line_alloc(sizeof(train_sim));
    if (!memory) return nullptr;
    train_sim* sim = new (memory) train_sim();
    // Counted before the rings are made, so that train_record_free on the failure path below takes
    // back a count that was added.
    records_held.fetch_add(1, std::memory_order_relaxed);
    bool ready = ringbuffer_init(&sim->from_sim, TRAIN_RING_SLOTS, sizeof(thread_msg)) &&
                 ringbuffer_init(&sim->to_sim, TRAIN_RING_SLOTS, sizeof(thread_msg));
    if (!ready) {
        train_record_free(sim);   // the rings made so far with it; the state stays the caller's
        return nullptr;
    }
    sim->current_time = start_time;
    sim->state = state;
    sim->state_open = true;
    return sim;
}

void train_record_free(train_sim* sim)
{
    ringbuffer_free(sim->to_sim);
    ringbuffer_free(sim->from_sim);
    // The record was built by placement new, so its destructor is called by hand before the memory
    // goes back.
    sim->~train_sim();
    cache_line_free(sim);
    records_held.fetch_sub(1, std::memory_order_relaxed);
}

void train_record_discard(train_sim* sim)
{
    worker_memory_close_state(sim->state);
    train_record_free(sim);
}

void train_record_finish(train_sim* sim)
{
    ringbuffer_free(sim->to_sim);
    ringbuffer_free(sim->from_sim);
    // Cleared so that a later train_record_free is not handed the freed rings again.
    sim->to_sim = sim->from_sim = nullptr;
    if (sim->figures) train_figures_let_go(sim->figures);
    int32_t running = RECORD_RUNNING;
    // Once this exchange succeeds the game thread may free the record, so everything that touches
    // sim comes before it.
    if (!sim->finished.compare_exchange_strong(running, RECORD_FINISHED, std::memory_order_acq_rel))
        train_record_free(sim);   // abandoned: the game thread has forgotten it
}

bool train_record_finished(const train_sim* sim)
{
    return sim->finished.load(std::memory_order_acquire) == RECORD_FINISHED;
}

void train_record_abandon(train_sim* sim)
{
    int32_t running = RECORD_RUNNING;
    // Whichever way this goes, the caller must not use sim afterwards.
    if (!sim->finished.compare_exchange_strong(running, RECORD_ABANDONED, std::memory_order_acq_rel))
        train_record_free(sim);   // it finished in the meantime
}

int train_record_count_held(void)
{
    return records_held.load(std::memory_order_relaxed);
}
