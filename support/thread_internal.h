// What the files of the thread library share: a registry thread's entry and the
// steps between the registry (thread_registry.cpp), the pool of ready threads
// (thread_pool.cpp) and the starts and the release that use both (thread_start.cpp).
// Calls run that way only: start > pool > registry > appearance.  Internal to the
// support library.
#pragma once

#include "support/os_thread.h"
#include "support/thread_registry.h"

#include <atomic>
#include <cstdint>

// What a thread takes on itself as it begins a routine or waits for one.
struct thread_appearance {
    char prefix[THREAD_NAME_MAX + 1];   // empty: the thread keeps its name
    os_priority_level level;
    int base;   // the level of the thread that set the appearance
};

// Every entry but the static heads; the lists hold its first member.
struct registry_entry {
    thread_entry entry;
    void* param;                     // the routine's
    std::atomic<int32_t> hand_out;   // what a ready thread waits for
    thread_appearance look;          // given as the thread starts: one load's
};

constexpr int32_t HAND_OUT_NONE = 0;
constexpr int32_t HAND_OUT_ROUTINE = 1;
constexpr int32_t HAND_OUT_END = 2;

constexpr int32_t THREAD_NAME_POOL = -2;   // thread_format_name's id for the pool's own thread

// The one place a thread takes its name and level: as it waits for a routine (-1,
// or the pool's own), and as it begins one (its id).
void thread_dress_own(const thread_appearance* look, int32_t id);

registry_entry* registry_entry_new(void);   // zeroed, or null
void registry_entry_free(registry_entry* e);   // releases its thread's handle (a join at the last)
void registry_unlink(thread_entry* e);
void registry_link_after(thread_entry* at, thread_entry* e);

// A word bumped whenever a thread leaves its routine or a start takes a ready
// thread: the pool parks on it.
extern std::atomic<int32_t> registry_events;
void registry_note_event(void);

// The registry lock held for each of these.
bool registry_is_accepting(void);
const thread_appearance& registry_appearance(void);
void registry_add_finished(thread_entry* e);
bool registry_reap_finished(void);   // true when none is left to join
// A start takes its id first, then hands a ready thread its routine under that id,
// or starts a thread for it (the id, or -1).
int32_t registry_take_id(void);
// A reserved id waits on the reserved list until a thread is given it or its caller
// drops it, so no id goes to two threads.
int32_t registry_reserve_id(void);
bool registry_is_reserved(int32_t id);
void registry_unreserve(int32_t id);
void registry_hand_to(registry_entry* ready, int32_t id, thread_routine routine, void* param);
int32_t registry_start_thread(int32_t id, thread_routine routine, void* param);

// A registry thread's life after its start: it takes its name and level, runs its
// routine and leaves the registry.  Holds no lock.
void registry_run_routine(registry_entry* self);

// The last release in two halves, around the pool's end.  registry_release_begins
// is true on the last thread_deinit only; it stops new starts.
bool registry_release_begins(void);
int registry_release_ends(void);   // the threads abandoned

// The lock held for each of these.
int pool_ready_count(void);
registry_entry* pool_take_ready(void);   // the warmest ready thread, or null
void pool_end(void);                     // the ready threads and the pool's thread end
os_thread* pool_thread_handle(void);     // taken by the last release, which joins it
