// The registry of threads the module starts: a doubly linked list headed by a
// static entry for the thread that started the registry, guarded by one mutex.
// No OS thread runs two routines: a thread ends with its routine, and a start
// hands its routine to a fresh thread the pool made ahead (thread_pool.cpp) or
// starts one (thread_start.cpp decides which).
#include "support/fault_inject.h"
#include "support/os_thread.h"
#include "support/thread_registry.h"
#include "support/thread_internal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

static_assert(std::is_standard_layout<registry_entry>::value, "an entry's address is its first member's");

static thread_entry registry_head;
static thread_entry abandoned_head;   // threads still running when an earlier stop gave up
static thread_entry* finished_list;   // entries whose routine returned, waiting to be joined
static int32_t registry_next_id;
static int32_t registry_refcount;     // game thread only
static bool registry_started;         // guarded by the registry lock
static bool registry_accepting;       // false once the last release has begun; lock held
static double registry_stop_wait = 5.0;
static int registry_forced;           // stopped by force at the last release; game thread only
static thread_appearance appearance;  // lock held
// Ids reserved and neither given a thread nor dropped, oldest first; lock held.
// A caller that keeps more than this many pending loses its oldest.
constexpr int RESERVED_MAX = 64;
static int32_t reserved_ids[RESERVED_MAX];
static int reserved_count;
std::atomic<int32_t> registry_events;

void registry_note_event(void)
{
    registry_events.fetch_add(1, std::memory_order_release);
    os_wake_all(&registry_events);
}

void thread_registry_lock(void)
{
    os_mutex_lock(os_registry_mutex());
}

void thread_registry_unlock(void)
{
    os_mutex_unlock(os_registry_mutex());
}

void registry_unlink(thread_entry* e)
{
    e->prev->next = e->next;
    if (e->next) e->next->prev = e->prev;
    e->prev = e->next = nullptr;
}

void registry_link_after(thread_entry* at, thread_entry* e)
{
    e->prev = at;
    e->next = at->next;
    if (e->next) e->next->prev = e;
    at->next = e;
}

registry_entry* registry_entry_new(void)
{
    void* memory = calloc(1, sizeof(registry_entry));
    return memory ? new (memory) registry_entry() : nullptr;
}

void registry_entry_free(registry_entry* e)
{
    if (e->entry.handle) os_thread_release(e->entry.handle);
    free(e);
}

static registry_entry* full_entry(thread_entry* e)
{
    return reinterpret_cast<registry_entry*>(e);
}

bool registry_is_accepting(void)
{
    return registry_accepting;
}

const thread_appearance& registry_appearance(void)
{
    return appearance;
}

void registry_add_finished(thread_entry* e)
{
    e->next = finished_list;
    finished_list = e;
}

// Joins and frees the entries of threads that have left their routine.
bool registry_reap_finished(void)
{
    thread_entry** link = &finished_list;
    while (thread_entry* e = *link) {
        if (os_thread_finished(e->handle)) {
            *link = e->next;
            registry_entry_free(full_entry(e));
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

void thread_set_appearance(const char* name_prefix, thread_level level)
{
    int base = os_priority_base();
    thread_registry_lock();
    snprintf(appearance.prefix, sizeof appearance.prefix, "%s", name_prefix ? name_prefix : "");
    appearance.level = static_cast<os_priority_level>(level);
    appearance.base = base;
    thread_registry_unlock();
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
    reserved_count = 0;
    registry_started = true;
    registry_accepting = true;
    thread_registry_unlock();
}

void thread_set_stop_wait(double seconds)
{
    registry_stop_wait = seconds;
}

// After the routine the thread leaves the registry and ends: its entry waits on the
// finished list to be joined, by the pool, the next start or the last release.
void registry_run_routine(registry_entry* self)
{
    thread_dress_own(&self->look, self->entry.id);
    self->entry.routine(self->param);
    thread_registry_lock();
    bool abandoned = is_abandoned(&self->entry);
    registry_unlink(&self->entry);
    if (abandoned) {
        os_thread_release_self(self->entry.handle);   // nobody joins it any more
        free(self);
    } else {
        registry_add_finished(&self->entry);
        registry_note_event();   // for the pool to join it
    }
    thread_registry_unlock();
}

// The routine and its parameter were set before the thread started; whatever else
// of the entry the creator fills in, it does under the lock, which every reader takes.
static void thread_trampoline(void* param)
{
    registry_run_routine(static_cast<registry_entry*>(param));
}

int32_t registry_take_id(void)
{
    return registry_next_id++;
}

void registry_hand_to(registry_entry* e, int32_t id, thread_routine routine, void* param)
{
    e->entry.id = id;
    e->entry.routine = routine;
    e->param = param;
    registry_link_after(&registry_head, &e->entry);   // next to the head: no walk over the others
    e->hand_out.store(HAND_OUT_ROUTINE, std::memory_order_release);
    os_wake_all(&e->hand_out);   // under the lock: nothing can free the entry meanwhile
}

// On the calling thread, when the pool has none ready.
int32_t registry_start_thread(int32_t id, thread_routine routine, void* param)
{
    registry_reap_finished();
    registry_entry* e = registry_entry_new();
    if (!e) return -1;
    e->entry.id = id;
    e->entry.routine = routine;
    e->param = param;
    e->look = appearance;
    e->entry.handle = os_thread_start(thread_trampoline, e);
    if (!e->entry.handle) {
        free(e);
        return -1;
    }
    e->entry.os_thread_id = os_thread_id_of(e->entry.handle);
    registry_link_after(&registry_head, &e->entry);
    return e->entry.id;
}

// Lock held.  The entry of id among the running threads or those that left their
// routine but may not have ended.
static thread_entry* find_until_ended(int32_t id)
{
    if (thread_entry* e = thread_find(id)) return e;
    for (thread_entry* e = finished_list; e; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

int32_t registry_reserve_id(void)
{
    if (reserved_count == RESERVED_MAX) {
        memmove(reserved_ids, reserved_ids + 1, sizeof reserved_ids - sizeof reserved_ids[0]);
        --reserved_count;
    }
    int32_t id = registry_take_id();
    reserved_ids[reserved_count++] = id;
    return id;
}

static int reserved_index(int32_t id)
{
    for (int i = 0; i < reserved_count; ++i)
        if (reserved_ids[i] == id) return i;
    return -1;
}

bool registry_is_reserved(int32_t id)
{
    return reserved_index(id) >= 0;
}

void registry_unreserve(int32_t id)
{
    int i = reserved_index(id);
    if (i < 0) return;
    memmove(reserved_ids + i, reserved_ids + i + 1, sizeof reserved_ids[0] * static_cast<size_t>(reserved_count - i - 1));
    --reserved_count;
}

// Holds a reference to the thread's handle while it waits, so whoever frees the
// entry meanwhile leaves the handle valid; dropping the last one joins the thread.

int thread_wait(int32_t id)
{
    if (id == 0) return 1;   // never wait on the thread that started the registry
    thread_registry_lock();
    thread_entry* e = find_until_ended(id);
    os_thread* handle = e && e->os_thread_id != os_current_thread_id() ? e->handle : nullptr;
    if (handle) os_thread_retain(handle);
    thread_registry_unlock();
    if (!handle) return 1;
    os_thread_wait(handle);
    thread_registry_lock();
    registry_reap_finished();
    thread_registry_unlock();
    os_thread_release(handle);
    return 1;
}

// Entries from e on.  Lock held.
static int entries_from(const thread_entry* e)
{
    int n = 0;
    for (; e; e = e->next) ++n;
    return n;
}

int thread_held_count(void)
{
    thread_registry_lock();
    registry_reap_finished();
    int held = (registry_started ? entries_from(registry_head.next) : 0) + entries_from(finished_list) +
               entries_from(abandoned_head.next);
    thread_registry_unlock();
    return held;
}

int thread_kill(int32_t id)
{
    if (id == 0) return 0;
    int stopped = 0;
    thread_registry_lock();
    thread_entry* e = thread_find(id);
    if (e && os_thread_terminate(e->handle)) {
        registry_unlink(e);
        registry_entry_free(full_entry(e));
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
        bool done = registry_reap_finished() && registry_head.next == nullptr;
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
        registry_unlink(e);
        if (os_thread_terminate(e->handle)) {
            registry_entry_free(full_entry(e));
            ++registry_forced;
            continue;
        }
        registry_link_after(&abandoned_head, e);
        ++abandoned;
    }
    return abandoned;
}

// Joins threads that have left their routine but may not have ended yet (ready
// threads woken by the release, on a loaded machine): the module's code may be
// unmapped once the release returns.
static void join_ending(thread_entry* ending)
{
    while (thread_entry* e = ending) {
        ending = e->next;
        registry_entry_free(full_entry(e));
    }
}

bool registry_release_begins(void)
{
    if (registry_refcount == 0) return false;
    if (--registry_refcount > 0) return false;
    registry_forced = 0;
    thread_registry_lock();
    registry_accepting = false;
    appearance = thread_appearance{};
    thread_registry_unlock();
    return true;
}

int registry_release_ends(void)
{
    wait_for_registered_threads();
    thread_registry_lock();
    thread_entry* ending = finished_list;   // out of their routines: nothing holds them up
    finished_list = nullptr;
    int abandoned = abandon_remaining();
    registry_started = false;
    thread_registry_unlock();
    join_ending(ending);
    if (abandoned > 0) os_pin_self();
    return abandoned;
}

int thread_deinit_forced(void)
{
    return registry_forced;
}

int thread_abandoned_running(void)
{
    thread_registry_lock();
    int running = entries_from(abandoned_head.next);
    thread_registry_unlock();
    return running;
}
