// The game thread's hold on every train record: the live list (records whose
// worker has started and whose memory is not freed yet) and the bound set (records
// the game may still reach through _sim_userdata).  Game thread only; no lock.
#pragma once

struct train_sim;

void train_set_track(train_sim* sim);        // live from its worker's start on
bool train_set_bind(train_sim* sim);         // false when out of memory
train_sim* train_set_bound(void* claimed);   // the record, when claimed is a bound one
void train_set_unbind(train_sim* sim);
void train_set_reap(void);                   // frees the records whose worker has finished
int train_set_live_count(void);
void train_set_prefetch_messages(void);      // the lines every bound train's next RecvMessage and SendMessage touch
void train_set_configure_prefetch(bool on);  // benchmarks: the same run with and without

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
