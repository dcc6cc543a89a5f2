// The operating-system half of the thread library: one implementation file per
// platform (os_thread_posix.cpp, os_thread_win32.cpp), chosen at build time.
#pragma once

#include <atomic>
#ifndef _WIN32
#include <csignal>
#endif
#include <cstdint>

struct os_thread;
struct os_mutex;
struct os_rwlock;

// Threads.  os_thread_start gives a handle holding one reference, or null when the
// OS refuses.  The handle lives until its last reference is released; releasing the
// last one joins the thread first, so no thread outlives its handle.  A thread that
// nobody will wait for any more (abandoned) hands its last reference back itself,
// from its own function, with os_thread_release_self: it then frees the handle and
// its OS resources as it ends, unless a waiter still holds a reference, whose
// release then joins it.
os_thread* os_thread_start(void (*fn)(void*), void* arg);
uint32_t os_thread_id_of(os_thread* t);
bool os_thread_finished(os_thread* t);   // fn has returned
void os_thread_wait(os_thread* t);       // until fn has returned
void os_thread_retain(os_thread* t);
void os_thread_release(os_thread* t);
void os_thread_release_self(os_thread* t);   // on t's own thread, holding the last reference
bool os_thread_terminate(os_thread* t);  // forced stop; false when impossible


// Scheduling levels for threads below the one that set the base; each backend says
// what a level is on its OS.  The base is what the calling thread runs at, read by
// os_priority_base on the thread the others must stay below.
enum os_priority_level {
    OS_PRIORITY_SAME,     // no change
    OS_PRIORITY_LOW,      // a little below the base
    OS_PRIORITY_LOWEST,   // the lowest ordinary level
    OS_PRIORITY_BATCH,    // the lowest ordinary level, scheduled as batch work where the OS has it
    OS_PRIORITY_IDLE,     // only what no ordinary thread wants
};
int os_priority_base(void);
void os_priority_set_own(os_priority_level level, int base);
// The calling thread's name as tools show it, cut to what the OS keeps (15 bytes on
// Linux); nothing happens where the OS has no thread names.
void os_thread_set_own_name(const char* name);
uint32_t os_current_thread_id(void);
void* os_current_thread_native(void);    // the calling thread's own handle, for display

// Interrupts: os_thread_interrupt makes the thread run the installed handler on
// itself, asynchronously (a signal on POSIX); the handler must be async-signal-safe.
// Install never takes a signal the game handles; restore leaves the signal ignored,
// never at a default that could end the process.
bool os_interrupt_install(void (*handler)(void));
void os_interrupt_restore(void);
bool os_thread_interrupt(os_thread* t);
bool os_thread_cancel_io(os_thread* t);  // ends a blocking I/O call the thread is in (Windows)
int os_interrupt_signal(void);           // the signal taken, 0 for none
void os_interrupt_defer(bool defer);     // hold interrupts pending on the calling thread, or let them in

void os_yield(void);
void os_sleep_ms(int32_t ms);
// Parks the calling thread while *word holds expected, for at most timeout_ns (a
// signal, a spurious wake or os_wake_all may end it sooner); os_wake_all ends every
// park on word.  A futex on Linux, WaitOnAddress on Windows where it exists.
void os_park(std::atomic<int32_t>* word, int32_t expected, int64_t timeout_ns);
void os_wake_all(std::atomic<int32_t>* word);
bool os_park_blocks(void);   // os_park sleeps until woken; false where it waits in slices
int32_t os_cpu_count(void);
void os_pin_self(void);                  // keep this module mapped until the process ends

os_mutex* os_registry_mutex(void);       // static, never destroyed
os_mutex* os_mutex_new(void);
void os_mutex_delete(os_mutex* m);
void os_mutex_lock(os_mutex* m);
void os_mutex_unlock(os_mutex* m);

os_rwlock* os_rwlock_new(void);
void os_rwlock_delete(os_rwlock* l);
void os_rwlock_shared(os_rwlock* l);
void os_rwlock_unshared(os_rwlock* l);
void os_rwlock_exclusive(os_rwlock* l);
void os_rwlock_unexclusive(os_rwlock* l);
