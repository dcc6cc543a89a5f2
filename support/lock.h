// Mutexes and reader-writer locks, each behind a handle whose creation can fail
// into LOCK_INVALID.
#pragma once

#include <cstdint>

// Mutexes.  A handle is the mutex's address; LOCK_INVALID stands for no mutex and
// every operation does nothing on it.
typedef uintptr_t lock_handle;
constexpr lock_handle LOCK_INVALID = ~uintptr_t{0};

lock_handle lock_create(void);
lock_handle lock_enter(lock_handle h);
void lock_leave(lock_handle h);
void lock_sync(lock_handle h);     // enter and leave at once
void lock_destroy(lock_handle h);

// Reader-writer locks; every operation does nothing on 0 or LOCK_INVALID.
lock_handle rwlock_create(void);
void rwlock_acquire_shared(lock_handle h);
void rwlock_release_shared(lock_handle h);
void rwlock_acquire_exclusive(lock_handle h);
void rwlock_release_exclusive(lock_handle h);
void rwlock_destroy(lock_handle h);
