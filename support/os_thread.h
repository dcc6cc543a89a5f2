// The operating-system half of the thread library: one implementation file per
// platform (os_thread_posix.cpp, os_thread_win32.cpp), chosen at build time.
#pragma once

#include <cstdint>

struct os_thread;
struct os_mutex;
struct os_rwlock;

// Threads.  os_thread_start gives a handle holding one reference, or null when the
// OS refuses.  The handle lives until its last reference is released; releasing the
// last one joins the thread first, so no thread outlives its handle.
os_thread* os_thread_start(void (*fn)(void*), void* arg);
uint32_t os_thread_id_of(os_thread* t);
bool os_thread_finished(os_thread* t);   // fn has returned
void os_thread_wait(os_thread* t);       // until fn has returned
void os_thread_retain(os_thread* t);
void os_thread_release(os_thread* t);
bool os_thread_terminate(os_thread* t);  // forced stop; false when impossible
uint32_t os_current_thread_id(void);
void* os_current_thread_native(void);    // the calling thread's own handle, for display

// Interrupts: os_thread_interrupt makes the thread run the installed handler on
// itself, asynchronously (a signal on POSIX); the handler must be async-signal-safe.
bool os_interrupt_install(void (*handler)(void));
void os_interrupt_restore(void);
bool os_thread_interrupt(os_thread* t);

void os_yield(void);
void os_sleep_ms(int32_t ms);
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
