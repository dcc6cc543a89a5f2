// Where a routine's thread comes from, and the registry's last release: the two
// steps that use both the registry and the pool of ready threads.
#include "support/fault_inject.h"
#include "support/os_thread.h"
#include "support/thread_registry.h"
#include "support/thread_internal.h"

int32_t thread_create(thread_routine routine, void* param)
{
    thread_registry_lock();
    int32_t id = -1;
    if (registry_is_accepting() && !fault_fires(FAULT_THREAD_ENTRY_ALLOC)) {
        if (pool_ready_count() > 0) {
            id = registry_take_start_id();   // a refused start leaves the ready thread
            if (id > 0) registry_hand_to(pool_take_ready(), id, routine, param);
        } else {
            registry_note_event();   // for the pool to refill while this start makes its own
            id = registry_start_thread(routine, param);
        }
    }
    thread_registry_unlock();
    return id;
}

int thread_deinit(void)
{
    if (!registry_release_begins()) return 0;
    thread_registry_lock();
    pool_end();
    os_thread* pool = pool_thread_handle();
    thread_registry_unlock();
    if (pool) os_thread_release(pool);   // the pool's thread has ended when this returns
    return registry_release_ends();
}
