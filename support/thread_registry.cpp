// The registry of threads the module starts: a doubly linked list headed by a
// static entry for the thread that started the registry, guarded by one mutex.
#include "support/fault_inject.h"
#include "support/os_thread.h"
#include "support/thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// What a thread takes on itself as it begins a routine or waits for one.
struct thread_appearance {
    char prefix[THREAD_NAME_MAX + 1];   // empty: the thread keeps its name
    os_priority_level level;
    int base;   // the level of the thread that set the appearance
};

// Every entry but the three static heads; the lists hold its first member.
struct registry_entry {
    thread_entry entry;
    void* param;                     // the routine's
    std::atomic<int32_t> hand_out;   // what a parked thread waits for, below
    os_fresh_thread fresh;           // what the thread handing out the routine gave it
    thread_appearance look;          // given as the thread starts: one load's
};

static_assert(std::is_standard_layout<registry_entry>::value, "an entry's address is its first member's");

constexpr int32_t HAND_OUT_NONE = 0;
constexpr int32_t HAND_OUT_ROUTINE = 1;
constexpr int32_t HAND_OUT_END = 2;
constexpr int64_t PARK_NS = 3600LL * 1000000000LL;   // one look at the word an hour: no polling
constexpr int64_t WAIT_LOOK_NS = 100000000;         // thread_wait looks again at least this often

static thread_entry registry_head;
static thread_entry abandoned_head;   // threads still running when an earlier stop gave up
static thread_entry parked_head;      // threads waiting for their next routine, last parked first
static int parked_count;              // lock held
static thread_entry* finished_list;   // entries whose routine returned, waiting to be joined
static std::atomic<int32_t> routines_ended;   // bumped as a routine returns; thread_wait parks on it
static int ended_waiters;             // threads in thread_wait; lock held
static int32_t registry_next_id;
static int32_t registry_refcount;     // game thread only
static bool registry_started;         // guarded by the registry lock
static bool registry_accepting;       // false once the last release has begun; lock held
static bool keep_ready;               // thread_keep_ready; lock held
static bool spare_starting;           // a spare is being started outside the lock; lock held
static double registry_stop_wait = 5.0;
static thread_appearance appearance;  // lock held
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

static registry_entry* full_entry(thread_entry* e)
{
    return reinterpret_cast<registry_entry*>(e);
}

static void link_after(thread_entry* at, thread_entry* e)
{
    e->prev = at;
    e->next = at->next;
    if (e->next) e->next->prev = e;
    at->next = e;
}

// Next to the head: a walk to the tail would touch every running thread's entry.
static void link_registered(thread_entry* e)
{
    link_after(&registry_head, e);
}

// Lock held.
static void note_routine_ended(void)
{
    routines_ended.fetch_add(1, std::memory_order_release);
    if (ended_waiters > 0) os_wake_all(&routines_ended);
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

void thread_format_name(char* name, int size, const char* prefix, int32_t id)
{
    char number[16];
    if (id < 0) {
        snprintf(number, sizeof number, "idle");
    } else {
        snprintf(number, sizeof number, "%d", static_cast<int>(id));
    }
    // Long numbers first lose the space, then the prefix's tail, never a digit.
    int room = THREAD_NAME_MAX - static_cast<int>(strlen(number));
    int kept = static_cast<int>(strlen(prefix));
    const char* gap = " ";
    if (kept + 1 > room) gap = "";
    if (kept > room) kept = room > 0 ? room : 0;
    snprintf(name, static_cast<size_t>(size), "%.*s%s%s", kept, prefix, gap, number);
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

// The one place a registry thread takes its name and level: as it begins a routine
// (its id) and as it waits for one (-1).
static void dress_own_thread(const thread_appearance* look, int32_t id)
{
    if (look->prefix[0]) {
        char name[THREAD_NAME_MAX + 1];
        thread_format_name(name, sizeof name, look->prefix, id);
        os_thread_set_own_name(name);
    }
    os_priority_set_own(look->level, look->base);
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

// Lock held.  The entry joins the others whose routine returned, to be joined.
static void add_finished(thread_entry* e)
{
    e->next = finished_list;
    finished_list = e;
}

// Lock held.
static bool may_park(void)
{
    return registry_accepting && parked_count < THREAD_PARK_LIMIT && os_park_blocks();
}

// Blocks a parked thread until thread_create hands it a routine (true) or the last
// release ends it (false: the release has put it on the finished list).
static bool await_routine(registry_entry* self)
{
    int32_t next;
    while ((next = self->hand_out.load(std::memory_order_acquire)) == HAND_OUT_NONE)
        os_park(&self->hand_out, HAND_OUT_NONE, PARK_NS);
    if (next == HAND_OUT_END) return false;
    os_fresh_thread_apply(&self->fresh);
    return true;
}

// After a routine: the entry leaves the registry, and the thread parks until
// thread_create hands it the next routine (true) or the last release ends it.
static bool park_for_next_routine(registry_entry* self)
{
    thread_registry_lock();
    bool abandoned = is_abandoned(&self->entry);
    unlink_entry(&self->entry);
    note_routine_ended();
    if (abandoned) {
        os_thread_release_self(self->entry.handle);   // nobody waits for it any more
        free(self);
        thread_registry_unlock();
        return false;
    }
    if (!may_park()) {
        add_finished(&self->entry);
        thread_registry_unlock();
        return false;
    }
    self->entry.id = -1;
    self->hand_out.store(HAND_OUT_NONE, std::memory_order_relaxed);
    link_after(&parked_head, &self->entry);
    ++parked_count;
    thread_appearance waiting = appearance;
    thread_registry_unlock();
    dress_own_thread(&waiting, -1);
    return await_routine(self);
}

// Lock held.  One spare at most, and only while none is parked to take the next start.
static bool spare_wanted(void)
{
    return keep_ready && !spare_starting && parked_count == 0 && may_park();
}

static void spare_trampoline(void* param);

// Starts a thread that runs no routine and parks at once, for the next thread_create.
// It is started outside the lock and uses no fault point, so the faults aimed at a
// start still reach that start; a failure leaves the next start to make a thread.
void thread_ready_spare(void)
{
    thread_registry_lock();
    bool wanted = spare_wanted();
    spare_starting = wanted;
    thread_registry_unlock();
    if (!wanted) return;
    void* memory = calloc(1, sizeof(registry_entry));
    registry_entry* e = memory ? new (memory) registry_entry() : nullptr;
    if (e) {
        thread_registry_lock();
        e->look = appearance;
        thread_registry_unlock();
    }
    os_thread* handle = e ? os_thread_start(spare_trampoline, e) : nullptr;
    thread_registry_lock();
    spare_starting = false;
    if (handle) {
        e->entry.id = -1;
        e->entry.handle = handle;
        e->entry.os_thread_id = os_thread_id_of(handle);
        if (may_park()) {
            link_after(&parked_head, &e->entry);
            ++parked_count;
        } else {   // the last release began meanwhile, or the kept threads are enough
            add_finished(&e->entry);
            e->hand_out.store(HAND_OUT_END, std::memory_order_release);
            os_wake_all(&e->hand_out);
        }
    } else {
        free(e);
    }
    thread_registry_unlock();
}

// The routine and its parameter were set before the thread started; whatever else
// of the entry the creator fills in, it does under the lock, which every reader takes.
static void thread_trampoline(void* param)
{
    registry_entry* self = static_cast<registry_entry*>(param);
    do {
        dress_own_thread(&self->look, self->entry.id);
        self->entry.routine(self->param);
    } while (park_for_next_routine(self));
}

// A spare waits parked for its first routine, then runs as a thread reused would.
static void spare_trampoline(void* param)
{
    registry_entry* self = static_cast<registry_entry*>(param);
    dress_own_thread(&self->look, -1);
    if (await_routine(self)) thread_trampoline(self);
}

// Lock held.  The routine goes to the thread parked last (its stack is the warmest);
// FAULT_THREAD_START refuses it as it refuses a new thread, with its id used up.
static int32_t hand_to_parked(thread_routine routine, void* param)
{
    registry_entry* e = full_entry(parked_head.next);
    int32_t id = registry_next_id++;
    if (fault_fires(FAULT_THREAD_START)) return -1;
    unlink_entry(&e->entry);
    --parked_count;
    e->entry.id = id;
    e->entry.routine = routine;
    e->param = param;
    os_fresh_thread_take(&e->fresh);
    link_registered(&e->entry);
    e->hand_out.store(HAND_OUT_ROUTINE, std::memory_order_release);
    os_wake_all(&e->hand_out);   // under the lock: nothing can free the entry meanwhile
    return id;
}

// Lock held.
static int32_t start_new_thread(thread_routine routine, void* param)
{
    void* memory = calloc(1, sizeof(registry_entry));
    if (!memory) return -1;
    registry_entry* e = new (memory) registry_entry();
    e->entry.id = registry_next_id++;
    e->entry.routine = routine;
    e->param = param;
    e->look = appearance;
    e->entry.handle = fault_fires(FAULT_THREAD_START) ? nullptr : os_thread_start(thread_trampoline, e);
    if (!e->entry.handle) {
        free(e);
        return -1;
    }
    e->entry.os_thread_id = os_thread_id_of(e->entry.handle);
    link_registered(&e->entry);
    return e->entry.id;
}

int32_t thread_create(thread_routine routine, void* param)
{
    thread_registry_lock();
    reap_finished();
    int32_t id = -1;
    if (registry_accepting && !fault_fires(FAULT_THREAD_ENTRY_ALLOC))
        id = parked_head.next ? hand_to_parked(routine, param) : start_new_thread(routine, param);
    thread_registry_unlock();
    return id;
}

void thread_keep_ready(bool on)
{
    thread_registry_lock();
    keep_ready = on && registry_accepting;
    thread_registry_unlock();
    if (on) thread_ready_spare();
}

int thread_parked_count(void)
{
    thread_registry_lock();
    int parked = parked_count;
    thread_registry_unlock();
    return parked;
}

int thread_wait(int32_t id)
{
    if (id == 0) return 1;   // never wait on the thread that started the registry
    thread_registry_lock();
    for (;;) {
        thread_entry* e = thread_find(id);
        if (!e || e->os_thread_id == os_current_thread_id()) break;
        int32_t seen = routines_ended.load(std::memory_order_acquire);
        ++ended_waiters;
        thread_registry_unlock();
        os_park(&routines_ended, seen, WAIT_LOOK_NS);
        thread_registry_lock();
        --ended_waiters;
    }
    thread_registry_unlock();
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
        note_routine_ended();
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

// Lock held.  Each parked thread ends at once; the finished list has its entry.
static void end_parked(void)
{
    while (thread_entry* e = parked_head.next) {
        unlink_entry(e);
        add_finished(e);
        full_entry(e)->hand_out.store(HAND_OUT_END, std::memory_order_release);
        os_wake_all(&full_entry(e)->hand_out);
    }
    parked_count = 0;
}

// Joins threads that have left their routine but may not have ended yet (parked
// threads woken by the release, on a loaded machine): the module's code may be
// unmapped once the release returns.
static void join_ending(thread_entry* ending)
{
    while (thread_entry* e = ending) {
        ending = e->next;
        free_entry(e);
    }
}

int thread_deinit(void)
{
    if (registry_refcount == 0) return 0;
    if (--registry_refcount > 0) return 0;

    registry_forced = 0;
    thread_registry_lock();
    registry_accepting = false;
    keep_ready = false;
    appearance = thread_appearance{};
    end_parked();
    thread_registry_unlock();
    wait_for_registered_threads();

    thread_registry_lock();
    thread_entry* ending = finished_list;   // out of their routines: nothing holds them up
    finished_list = nullptr;
    int abandoned = abandon_remaining();
    registry_started = false;
    note_routine_ended();   // thread_wait finds no entry any more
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
    int running = 0;
    thread_registry_lock();
    for (const thread_entry* a = abandoned_head.next; a; a = a->next) ++running;
    thread_registry_unlock();
    return running;
}
