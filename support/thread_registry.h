// The thread registry: every thread the module starts is registered here under a
// small id (the thread that made the first thread_init is id 0), and runs one
// routine only.  The OS work lives in one backend per platform (os_thread.h); this
// interface is the same everywhere.  The threads a start takes come from the pool
// (thread_pool.h) when it has one ready.
#pragma once

#include <cstdint>

typedef void (*thread_routine)(void* param);
typedef struct os_thread* thread_handle;

struct thread_entry {
    thread_entry* prev;
    thread_entry* next;
    int32_t id;
    thread_routine routine;
    thread_handle handle;
    uint32_t os_thread_id;
};

// Registry.  thread_init/thread_deinit are counted; only the first starts and the
// last stops the registry.  The last thread_deinit waits, up to the stop wait, for
// every registered thread to end by itself; then, as the last resort, it stops a
// thread still running by force where the OS can (Windows).  A thread it cannot
// stop is abandoned: it keeps its entry on a side list, the registry lock stays
// alive and the code stays mapped (os_pin_self), so it can still finish safely;
// when it does, it frees its entry and its OS thread itself.
// Returns the number of threads abandoned by this call.
void thread_init(void);
int thread_deinit(void);
int thread_deinit_forced(void);   // threads the last release stopped by force
int thread_abandoned_running(void);   // threads any release abandoned that have not ended yet
void thread_set_stop_wait(double seconds);

// How the registry's threads show themselves and how the OS schedules them.  Set on
// the thread the others must stay below (it reads that thread's own level as the
// base), before it starts them: a thread running a routine is named "PREFIX ID", one
// waiting for its routine "PREFIX idle", both at the level; each takes them on
// itself, in one place, whichever way it came.  With no prefix a thread keeps the
// name it has.  The backends say what each level is on their OS.
enum thread_level { THREAD_LEVEL_SAME, THREAD_LEVEL_LOW, THREAD_LEVEL_LOWEST, THREAD_LEVEL_BATCH, THREAD_LEVEL_IDLE };
void thread_set_appearance(const char* name_prefix, thread_level level);
constexpr int THREAD_NAME_MAX = 15;   // what Linux keeps
// The name a thread with that id carries (-1: waiting); the number is never cut.
void thread_format_name(char* name, int size, const char* prefix, int32_t id);

int32_t thread_create(thread_routine routine, void* param);   // id, or -1
// For a caller that needs its thread's id before the thread exists: thread_reserve_id
// takes the next id (-1 when the registry takes no starts), used up whether or not a
// thread ever gets it; thread_create_reserved starts the routine under an id reserved
// since the last thread_init, neither given to a thread nor dropped (the id, or -1),
// so an id never names two threads.  A caller that gives up drops its reservation;
// one holding more than 64 pending loses its oldest.
int32_t thread_reserve_id(void);
int32_t thread_create_reserved(int32_t id, thread_routine routine, void* param);
void thread_drop_reserved(int32_t id);
int32_t thread_current_id(void);                               // 0 first caller, -1 unknown
thread_entry* thread_find(int32_t id);                         // caller holds the registry lock
void thread_registry_lock(void);
void thread_registry_unlock(void);
int thread_wait(int32_t id);    // 1 once the thread has ended (at once when no such entry)
int thread_kill(int32_t id);    // 1 when the thread was stopped; never on POSIX
// Threads given a routine whose stack is still theirs: running (those an earlier
// release abandoned included), or out of their routine and not yet joined (those
// that have ended are joined first).
int thread_held_count(void);
uint32_t thread_os_id(void);
// Makes the thread with that id run the interrupt handler on itself (see
// os_interrupt_install); 1 when it was asked, 0 when no such thread is running.
int thread_interrupt(int32_t id);
// Ends a blocking I/O call the thread with that id is in, where the OS can (Windows);
// 1 when it was asked.
int thread_cancel_io(int32_t id);
