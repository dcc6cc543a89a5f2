// Seams for tests of trains; only the testing module exports them.
#include "worker/train_set.h"
#include "worker/train_sim.h"
#include "worker/worker_wait.h"

// Passes the worker of a bound train has completed; -1 for anything else.
extern "C" long long velocitrak_test_train_passes(void* claimed)
{
    train_sim* sim = train_set_bound(claimed);
    return sim ? static_cast<long long>(sim->passes.load(std::memory_order_acquire)) : -1;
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
    return train_set_records_held();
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
