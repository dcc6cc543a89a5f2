// Seams for tests through the host; only the testing module exports them.
#include "host/host_lists.h"
#include "host/start_watch.h"
#include "host/train_set.h"
#include "support/output_buffer.h"
#include "support/thread.h"
#include "worker/shared_clock.h"
#include "worker/train_record.h"
#include "worker/train_sim.h"
#include "worker/worker_wait.h"
#include "worker/worker_memory.h"

// Puts a line into the output buffer as a worker's print does.
extern "C" void velocitrak_test_output_append(const char* line)
{
    output_append(line);
}

// Holds (1) or lets go (0) the output lock, as a worker's print takes it.
extern "C" void velocitrak_test_hold_output(int hold)
{
    output_hold(hold != 0);
}

extern "C" void velocitrak_test_clock(double* fps, double* target)
{
    *fps = simulation_fps.load(std::memory_order_relaxed);
    *target = target_time.load(std::memory_order_relaxed);
}

// 0: system_list, 1: load_list.
extern "C" const char* velocitrak_test_pair_list(int which)
{
    return which == 0 ? system_list : load_list;
}

// Whether starts time their stages; copies the last start's, in seconds, to out
// (START_STAGE_COUNT of them) unless it is null.  Returns their count.
extern "C" int velocitrak_test_start_stages(int on, double* out)
{
    start_watch_time_stages(on != 0);
    if (out)
        for (int i = 0; i < START_STAGE_COUNT; ++i) out[i] = start_watch_last_stages()[i];
    return START_STAGE_COUNT;
}

// Fresh threads ready for the next start.
extern "C" int velocitrak_test_ready_threads(void)
{
    return thread_ready_count();
}

// Passes the worker of a bound train has completed; -1 for anything else.
extern "C" long long velocitrak_test_train_passes(void* claimed)
{
    train_sim* sim = train_set_bound(claimed);
    return sim ? static_cast<long long>(sim->passes.load(std::memory_order_acquire)) : -1;
}

// When the latest park of a bound train's worker was to end, on the clock the wait
// reads; -1 for anything else.
extern "C" double velocitrak_test_train_park_until(void* claimed)
{
    train_sim* sim = train_set_bound(claimed);
    return sim ? sim->park_until.load(std::memory_order_relaxed) : -1.0;
}

// Records whose memory the module still holds (running, or finished and not yet freed).
extern "C" int velocitrak_test_live_trains(void)
{
    train_set_reap();
    return train_set_live_count();
}

// Records not yet freed, counting those abandoned workers still hold.
extern "C" int velocitrak_test_records_held(void)
{
    train_set_reap();
    return train_record_count_held();
}

// How caught-up workers wait: pace (1) or poll every millisecond (0); the longest
// tick trusted, in seconds; the clock the game thread and the workers read (null:
// the steady clock).
extern "C" void velocitrak_test_worker_wait(int pace, double longest_tick, double (*clock)(void))
{
    worker_wait_configure(pace != 0, longest_tick, clock);
}

// Whether the first RecvMessage of a tick prefetches every train's next message.
extern "C" void velocitrak_test_prefetch_messages(int on)
{
    train_set_configure_prefetch(on != 0);
}

// Bytes the live states hold of the trains' budget, and the closes that kept an arena.
extern "C" void velocitrak_test_memory(long long* trains_reserved, long long* arenas_kept)
{
    *trains_reserved = static_cast<long long>(worker_memory_trains_reserved());
    *arenas_kept = worker_memory_arenas_kept();
}

// Sets the bound of trains at once (0: none); returns the one it replaces.
extern "C" int velocitrak_test_limit_trains_at_once(int max)
{
    int was = train_set_at_once_max();
    train_set_limit_at_once(max);
    return was;
}

// Trains holding their rings and stacks at once: the threads not yet joined.
extern "C" int velocitrak_test_trains_at_once(void)
{
    return thread_held_count();
}
