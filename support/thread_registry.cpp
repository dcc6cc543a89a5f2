// The registry of threads the module starts: a doubly linked list headed by a
// static entry for the thread that started the registry, guarded by one mutex.
#include "support/fault_inject.h"
#include "support/os_thread.h"
#include "support/thread.h"

#include <chrono>
#include <cstdlib>

static thread_entry registry_head;
static thread_entry abandoned_head;   // threads still running when an earlier stop gave up
static thread_entry* finished_list;   // entries whose routine returned, waiting to be joined
static int32_t registry_next_id;
static int32_t registry_refcount;     // game thread only
static bool registry_started;         // guarded by the registry lock
static bool registry_accepting;       // false once the last release has begun; lock held
static double registry_stop_wait = 5.0;
static int registry_forced;           // stopped by force at the last release; game thread only

void thread_registry_lock(void)
{
    os_mutex_lock(os_registry_mutex());
}

void thread_registry_unlock(void)
{
    os_mutex_unlock(os_registry_mutex());
}

static void unlink_entry(thread_entry* e)
{
    e->prev->next = e->next;
    if (e->next) e->next->prev = e->prev;
    e->prev = e->next = nullptr;
}

static void free_entry(thread_entry* e)
{
    os_thread_release(e->handle);
    free(e);
}

// Joins and frees the entries of threads that have left their routine.  Lock held.
static bool reap_finished(void)
{
    thread_entry** link = &finished_list;
    while (thread_entry* e = *link) {
        if (os_thread_finished(e->handle)) {
            *link = e->next;
            free_entry(e);
        } else {
            link = &e->next;
        }
    }
    return finished_list == nullptr;
}

// Lock held.
static bool is_abandoned(const thread_entry* e)
{
    for (const thread_entry* a = abandoned_head.next; a; a = a->next)
        if (a == e) return true;
    return false;
}

thread_entry* thread_find(int32_t id)
{
    if (!registry_started) return nullptr;
    for (thread_entry* e = &registry_head; e; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

int32_t thread_current_id(void)
{
    uint32_t self = os_current_thread_id();
    int32_t id = -1;
    thread_registry_lock();
    if (registry_started) {
        for (thread_entry* e = &registry_head; e; e = e->next) {
            if (e->os_thread_id == self) {
                id = e->id;
                break;
            }
        }
    }
    thread_registry_unlock();
    return id;
}

uint32_t thread_os_id(void)
{
    return os_current_thread_id();
}

void thread_init(void)
{
    if (registry_refcount++ > 0) return;
    thread_registry_lock();
    registry_head.prev = registry_head.next = nullptr;
    registry_head.id = 0;
    registry_head.routine = nullptr;
    registry_head.handle = static_cast<thread_handle>(os_current_thread_native());
    registry_head.os_thread_id = os_current_thread_id();
    registry_next_id = 1;
    registry_started = true;
    registry_accepting = true;
    thread_registry_unlock();
}

void thread_set_stop_wait(double seconds)
{
    registry_stop_wait = seconds;
}

static void thread_trampoline(void* param)
{
    int32_t id = thread_current_id();
    thread_registry_lock();
    thread_entry* self = thread_find(id);
    thread_registry_unlock();
    if (!self) return;

    self->routine(param);

    thread_registry_lock();
    bool abandoned = is_abandoned(self);
    unlink_entry(self);
    if (abandoned) {
        os_thread_release_self(self->handle);   // nobody waits for it any more
        free(self);
    } else {
        self->next = finished_list;
        finished_list = self;
    }
    thread_registry_unlock();
}

int32_t thread_create(thread_routine routine, void* param)
{
    thread_registry_lock();
    reap_finished();
    thread_entry* e = nullptr;
    if (registry_accepting && !fault_fires(FAULT_THREAD_ENTRY_ALLOC))
        e = static_cast<thread_entry*>(calloc(1, sizeof(thread_entry)));
    if (!e) {
        thread_registry_unlock();
        return -1;
    }
    e->id = registry_next_id++;
    e->routine = routine;
    e->handle = os_thread_start(thread_trampoline, param);
    if (!e->handle) {
        free(e);
        thread_registry_unlock();
        return -1;
    }
    e->os_thread_id = os_thread_id_of(e->handle);
    thread_entry* tail = &registry_head;
    while (tail->next) tail = tail->next;
    tail->next = e;
    e->prev = tail;
    int32_t id = e->id;
    thread_registry_unlock();
    return id;
}

int thread_wait(int32_t id)
{
    if (id == 0) return 1;   // never wait on the thread that started the registry
    thread_registry_lock();
    thread_entry* e = thread_find(id);
    if (!e || e->os_thread_id == os_current_thread_id()) {
        thread_registry_unlock();
        return 1;
    }
    thread_handle h = e->handle;
    os_thread_retain(h);
    thread_registry_unlock();
    os_thread_wait(h);
    os_thread_release(h);
    return 1;
}

int thread_kill(int32_t id)
{
    if (id == 0) return 0;
    int stopped = 0;
    thread_registry_lock();
    thread_entry* e = thread_find(id);
    if (e && os_thread_terminate(e->handle)) {
        unlink_entry(e);
        free_entry(e);
        stopped = 1;
    }
    thread_registry_unlock();
    return stopped;
}

int thread_interrupt(int32_t id)
{
    if (id == 0) return 0;
    thread_registry_lock();
    thread_entry* e = thread_find(id);
    int asked = e && os_thread_interrupt(e->handle) ? 1 : 0;
    thread_registry_unlock();
    return asked;
}

int thread_cancel_io(int32_t id)
{
    if (id == 0) return 0;
    thread_registry_lock();
    thread_entry* e = thread_find(id);
    int asked = e && os_thread_cancel_io(e->handle) ? 1 : 0;
    thread_registry_unlock();
    return asked;
}

// Waits, up to the stop wait, until every registered thread has left its routine.
static void wait_for_registered_threads(void)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration<double>(registry_stop_wait);
    for (;;) {
        thread_registry_lock();
        bool done = reap_finished() && registry_head.next == nullptr;
        thread_registry_unlock();
        if (done || clock::now() >= deadline) return;
        os_sleep_ms(1);
    }
}

// Stops what the OS can stop by force, and moves every other thread still running
// to the abandoned list.  Lock held.  Returns the number abandoned.
static int abandon_remaining(void)
{
    int abandoned = 0;
    while (thread_entry* e = registry_head.next) {
        unlink_entry(e);
        if (os_thread_terminate(e->handle)) {
            free_entry(e);
            ++registry_forced;
            continue;
        }
        e->next = abandoned_head.next;
        e->prev = &abandoned_head;
        if (e->next) e->next->prev = e;
        abandoned_head.next = e;
        ++abandoned;
    }
    return abandoned;
}

int thread_deinit(void)
{
    if (registry_refcount == 0) return 0;
    if (--registry_refcount > 0) return 0;

    registry_forced = 0;
    thread_registry_lock();
    registry_accepting = false;
    thread_registry_unlock();
    wait_for_registered_threads();

    thread_registry_lock();
    int abandoned = abandon_remaining();
    registry_started = false;
    thread_registry_unlock();
    if (abandoned > 0) os_pin_self();
    return abandoned;
}

int thread_deinit_forced(void)
{
    return registry_forced;
}

int thread_abandoned_running(void)
{
    int running = 0;
    thread_registry_lock();
    for (const thread_entry* a = abandoned_head.next; a; a = a->next) ++running;
    thread_registry_unlock();
    return running;
}
