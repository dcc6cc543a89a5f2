// Sleeping, the processor count and locks: thin, checked wrappers over the backend.
#include "support/fault_inject.h"
#include "support/os_thread.h"
#include "support/thread.h"

#include <cstdint>

int32_t thread_sleep_ms(double seconds)
{
    if (!(seconds > 0.001)) return 1;   // also NaN
    // Adding 0.5 makes the cast round to nearest: 0.0016 s gives 2.1, so 2 ms.
    double ms = seconds * 1000.0 + 0.5;
    // Tested before the cast, as converting an out-of-range double is undefined.
    if (ms >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(ms);
}

void thread_sleep(double seconds)
{
    if (seconds == 0.0) os_yield();
    os_sleep_ms(thread_sleep_ms(seconds));
}

void thread_pause_1ms(void)
{
    thread_sleep(0.0);
}

void thread_park(std::atomic<int32_t>* word, int32_t expected, double seconds)
{
    if (!(seconds > 0.0)) return;   // also NaN
    double ns = seconds * 1e9;
    // 9.2e18 lies just below the int64 maximum, so longer waits, infinity included, become
    // INT64_MAX and never reach the cast.
    os_park(word, expected, ns >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(ns));
}

void thread_wake_all(std::atomic<int32_t>* word)
{
    os_wake_all(word);
}

int32_t thread_cpu_count(void)
{
    return os_cpu_count();
}

// Zero counts as no lock too, so a zero-initialised handle turns the enter, leave and destroy
// calls below into no-ops.
static bool is_lock(lock_handle h)
{
    return h != LOCK_INVALID && h != 0;
}

lock_handle lock_create(void)
{
    os_mutex* m = fault_fires(FAULT_MUTEX_ALLOC) ? nullptr : os_mutex_new();
    // A failure becomes LOCK_INVALID, on which later calls silently do nothing, so a caller must
    // test the handle to notice.
    return m ? reinterpret_cast<lock_handle>(m) : LOCK_INVALID;
}

// Hands h back, so a caller can leave the very lock it entered even if the variable it read h from
// has changed since.
lock_handle lock_enter(lock_handle h)
{
    if (is_lock(h)) os_mutex_lock(reinterpret_cast<os_mutex*>(h));
    return h;
}

void lock_leave(lock_handle h)
{
    if (is_lock(h)) os_mutex_unlock(reinterpret_cast<os_mutex*>(h));
}

void lock_sync(lock_handle h)
{
    lock_leave(lock_enter(h));
}

void lock_destroy(lock_handle h)
{
    if (is_lock(h)) os_mutex_delete(reinterpret_cast<os_mutex*>(h));
}

// Consults the same fault seam as lock_create.
lock_handle rwlock_create(void)
{
    os_rwlock* l = fault_fires(FAULT_MUTEX_ALLOC) ? nullptr : os_rwlock_new();
    return l ? reinterpret_cast<lock_handle>(l) : LOCK_INVALID;
}

void rwlock_acquire_shared(lock_handle h)
{
    if (is_lock(h)) os_rwlock_shared(reinterpret_cast<os_rwlock*>(h));
}

// Shared and exclusive holds end through different backend calls, so each release must match its
// acquire.
void rwlock_release_shared(lock_handle h)
{
    if (is_lock(h)) os_rwlock_unshared(reinterpret_cast<os_rwlock*>(h));
}

void rwlock_acquire_exclusive(lock_handle h)
{
    if (is_lock(h)) os_rwlock_exclusive(reinterpret_cast<os_rwlock*>(h));
}

void rwlock_release_exclusive(lock_handle h)
{
    if (is_lock(h)) os_rwlock_unexclusive(reinterpret_cast<os_rwlock*>(h));
}

void rwlock_destroy(lock_handle h)
{
    if (is_lock(h)) os_rwlock_delete(reinterpret_cast<os_rwlock*>(h));
}
