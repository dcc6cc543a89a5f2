// The pool of threads made ahead: its own thread, and the ready threads it makes.
// All its state is guarded by the registry lock.
#include "support/os_thread.h"
#include "support/thread_registry.h"
#include "support/thread_internal.h"
#include "support/thread_pool.h"

#include <cstdint>
#include <cstdlib>

constexpr int64_t WAIT_FOREVER_NS = INT64_MAX;
// While a thread that left its routine has not ended yet, the pool looks again this
// often to join it; with nothing to join it waits without a timeout.
constexpr int64_t JOIN_LOOK_NS = 5000000;

static thread_entry ready_head;        // the ready threads, the last made first
static int ready_count;
static os_thread* pool_thread;         // the pool's own thread, for the last release to join
static bool pool_running;              // from its start to the last release
static bool pool_ending;

static registry_entry* full_entry(thread_entry* e)
{
    return reinterpret_cast<registry_entry*>(e);
}

int pool_ready_count(void)
{
    return ready_count;
}

// The last made goes first: its stack is the warmest.  The pool makes the next.
registry_entry* pool_take_ready(void)
{
    thread_entry* e = ready_head.next;
    if (!e) return nullptr;
    registry_unlink(e);
    --ready_count;
    registry_note_event();
    return full_entry(e);
}

// Lock held.  The thread ends as soon as it wakes; the last release joins it.
static void end_ready_thread(registry_entry* e)
{
    registry_add_finished(&e->entry);
    e->hand_out.store(HAND_OUT_END, std::memory_order_release);
    os_wake_all(&e->hand_out);
}

void pool_end(void)
{
    pool_ending = true;
    while (thread_entry* e = ready_head.next) {
        registry_unlink(e);
        end_ready_thread(full_entry(e));
    }
    ready_count = 0;
    registry_note_event();
}

os_thread* pool_thread_handle(void)
{
    os_thread* t = pool_thread;
    pool_thread = nullptr;
    pool_running = false;
    return t;
}

// A ready thread: named and leveled as waiting, it blocks until it is handed its one
// routine or told to end.
static void ready_thread_main(void* param)
{
    registry_entry* self = static_cast<registry_entry*>(param);
    thread_dress_own(&self->look, -1);
    int32_t next;
    while ((next = self->hand_out.load(std::memory_order_acquire)) == HAND_OUT_NONE)
        os_park(&self->hand_out, HAND_OUT_NONE, WAIT_FOREVER_NS);
    if (next == HAND_OUT_ROUTINE) registry_run_routine(self);
}

// Lock held on entry and on return; the OS makes the thread outside it.  False when
// no thread could be made: the pool then waits for the next event.
static bool make_ready_thread(void)
{
    registry_entry* e = registry_entry_new();
    if (!e) return false;
    e->entry.id = -1;
    e->look = registry_appearance();
    thread_registry_unlock();
    os_thread* handle = os_thread_start(ready_thread_main, e);
    thread_registry_lock();
    if (!handle) {
        free(e);
        return false;
    }
    e->entry.handle = handle;
    e->entry.os_thread_id = os_thread_id_of(handle);
    if (pool_ending) {
        end_ready_thread(e);
    } else {
        registry_link_after(&ready_head, &e->entry);
        ++ready_count;
    }
    return true;
}

// Refills, joins threads that have ended, and waits for the next event.  It runs at
// the workers' level: a start's wake never has it preempt the game thread.
static void pool_main(void*)
{
    thread_registry_lock();
    thread_appearance look = registry_appearance();
    thread_registry_unlock();
    thread_dress_own(&look, THREAD_NAME_POOL);
    thread_registry_lock();
    while (!pool_ending) {
        bool joined_all = registry_reap_finished();
        if (ready_count < THREAD_READY_COUNT && make_ready_thread()) continue;
        int32_t seen = registry_events.load(std::memory_order_acquire);
        thread_registry_unlock();
        os_park(&registry_events, seen, joined_all ? WAIT_FOREVER_NS : JOIN_LOOK_NS);
        thread_registry_lock();
    }
    thread_registry_unlock();
}

void thread_pool_start(void)
{
    if (!os_park_blocks()) return;
    thread_registry_lock();
    bool wanted = registry_is_accepting() && !pool_running;
    if (wanted) {
        pool_ending = false;
        pool_running = true;
    }
    thread_registry_unlock();
    if (!wanted) return;
    os_thread* t = os_thread_start(pool_main, nullptr);
    thread_registry_lock();
    pool_thread = t;
    if (!t) pool_running = false;
    thread_registry_unlock();
}

int thread_ready_count(void)
{
    thread_registry_lock();
    int ready = ready_count;
    thread_registry_unlock();
    return ready;
}
