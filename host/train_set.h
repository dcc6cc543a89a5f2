// The game thread's hold on every train record: the live list (records whose
// worker has started and whose memory is not freed yet) and the bound set (records
// the game may still reach through _sim_userdata).  Game thread only; no lock.
#pragma once

#include <cstdint>

struct train_sim;

void train_set_track(train_sim* sim);        // live from its worker's start on
bool train_set_bind(train_sim* sim);         // false when out of memory
train_sim* train_set_bound(void* claimed);   // the record, when claimed is a bound one
void train_set_unbind(train_sim* sim);
void train_set_reap(void);                   // frees the records whose worker has finished
int train_set_live_count(void);
void train_set_prefetch_messages(void);      // the lines every bound train's next RecvMessage and SendMessage touch
void train_set_configure_prefetch(bool on);  // benchmarks: the same run with and without

// The trains that may hold their rings and their thread's stack at once, from the
// start that makes the rings until the worker's thread has been joined; 0 for no
// bound.  Those fixed parts lie outside the memory budgets, and on a 32-bit server
// they share the address space with the game: 32-bit Linux, 4 GiB, with 8 MiB
// stacks: 48 x 17.5 MiB = 840 MiB; 32-bit Windows, 2 GiB, with 1 MiB stacks (about
// 14.5 MiB a train in all, measured under Wine): 40 x 14.5 MiB = 580 MiB, room for
// the 24 trains beside a game of 1 GiB that docs/OPERATORS.md sizes, and more.
#if defined(_WIN32) && !defined(_WIN64)
constexpr int TRAINS_AT_ONCE_DEFAULT = 40;
#elif defined(_WIN32) || UINTPTR_MAX > 0xffffffffu
constexpr int TRAINS_AT_ONCE_DEFAULT = 0;
#else
constexpr int TRAINS_AT_ONCE_DEFAULT = 48;
#endif
int train_set_at_once_max(void);
void train_set_limit_at_once(int max);   // tests: a bound of few trains

// Unload's waits, in seconds: for workers to stop by themselves, then while each is
// signalled, then while each is hooked directly.
constexpr double STOP_WAIT_ASKED = 0.5;
constexpr double STOP_WAIT_SIGNALLED = 1.0;
constexpr double STOP_WAIT_HOOKED = 1.0;
constexpr double STOP_WAIT_ALL = STOP_WAIT_ASKED + STOP_WAIT_SIGNALLED + STOP_WAIT_HOOKED;
constexpr double STOP_WAIT_THREADS = 1.0;   // then the registry's, for the threads to end

// Unload: asks every worker to stop, interrupts those stuck in a script, and waits
// for them, at most STOP_WAIT_ALL.  Returns the number still running: they are
// abandoned, and each frees its own record when it ends.
int train_set_stop_all(void);
