// Seams for tests of trains; only the testing module exports them.
#include "worker/train_set.h"
#include "worker/train_sim.h"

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
