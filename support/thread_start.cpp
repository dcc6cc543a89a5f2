// Where a routine's thread comes from, and the registry's last release: the two
// steps that use both the registry and the pool of ready threads.
#include "support/fault_inject.h"
#include "support/os_thread.h"
#include "support/thread_registry.h"
#include "support/thread_internal.h"

// Lock held.  The routine's thread under id: a ready one when the pool has one, else
// one started here.  FAULT_THREAD_START refuses either way, with the id used up and
// the ready thread left for the next start.
static int32_t give_thread(int32_t id, thread_routine routine, void* param)
{
    if (fault_fires(FAULT_THREAD_START)) return -1;
    if (pool_ready_count() > 0) {
        registry_hand_to(pool_take_ready(), id, routine, param);
        return id;
    }
    registry_note_event();   // for the pool to refill while this start makes its own
    return registry_start_thread(id, routine, param);
}

int32_t thread_create(thread_routine routine, void* param)
{
    thread_registry_lock();
    int32_t id = -1;
    if (registry_is_accepting() && !fault_fires(FAULT_THREAD_ENTRY_ALLOC))
        id = give_thread(registry_take_id(), routine, param);
    thread_registry_unlock();
    return id;
}

int32_t thread_reserve_id(void)
{
    thread_registry_lock();
    int32_t id = registry_is_accepting() ? registry_reserve_id() : -1;
    thread_registry_unlock();
    return id;
}

// A start the registry or the OS refused keeps the reservation, for another try.
int32_t thread_create_reserved(int32_t id, thread_routine routine, void* param)
{
    thread_registry_lock();
    int32_t given = -1;
    if (registry_is_accepting() && registry_is_reserved(id) && !fault_fires(FAULT_THREAD_ENTRY_ALLOC))
        given = give_thread(id, routine, param);
    if (given >= 0) registry_unreserve(id);
    thread_registry_unlock();
    return given;
}

void thread_drop_reserved(int32_t id)
{
    thread_registry_lock();
    registry_unreserve(id);
    thread_registry_unlock();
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
