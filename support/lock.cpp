// Locks: thin, checked wrappers over the backend's mutexes and reader-writer locks.
#include "support/fault_inject.h"
#include "support/lock.h"
#include "support/os_thread.h"

// Zero counts as no lock too, so a zeroed handle is skipped like LOCK_INVALID.
static bool is_lock(lock_handle h)
{
    return h != LOCK_INVALID && h != 0;
}

lock_handle lock_create(void)
{
    // An injected fault skips the allocation and gives the same LOCK_INVALID as a null from
    // os_mutex_new.
    os_mutex* m = fault_fires(FAULT_MUTEX_ALLOC) ? nullptr : os_mutex_new();
    return m ? reinterpret_cast<lock_handle>(m) : LOCK_INVALID;
}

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
    // Waits out the current holder, so what it wrote under the lock is visible afterwards.
    lock_leave(lock_enter(h));
}

void lock_destroy(lock_handle h)
{
    if (is_lock(h)) os_mutex_delete(reinterpret_cast<os_mutex*>(h));
}

lock_handle rwlock_create(void)
{
    // Shares its fault site with lock_create, so an armed count runs over both kinds of lock.
    os_rwlock* l = fault_fires(FAULT_MUTEX_ALLOC) ? nullptr : os_rwlock_new();
    return l ? reinterpret_cast<lock_handle>(l) : LOCK_INVALID;
}

void rwlock_acquire_shared(lock_handle h)
{
    if (is_lock(h)) os_rwlock_shared(reinterpret_cast<os_rwlock*>(h));
}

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

// The backend frees the lock, so no thread may still hold or await it.
void rwlock_destroy(lock_handle h)
{
    if (is_lock(h)) os_rwlock_delete(reinterpret_cast<os_rwlock*>(h));
}
