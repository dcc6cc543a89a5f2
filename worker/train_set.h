// The game thread's hold on every train record: the live list (records whose
// memory is not freed yet) and the bound set (records the game may still reach
// through _sim_userdata).  Game thread only; no lock.
#pragma once

struct train_sim;

void train_set_track(train_sim* sim);        // live from its thread's start on
bool train_set_bind(train_sim* sim);         // false when out of memory
train_sim* train_set_bound(void* claimed);   // the record, when claimed is a bound one
void train_set_unbind(train_sim* sim);
void train_set_reap(void);                   // frees the records whose worker has finished
int train_set_live_count(void);

// Unload: asks every worker to stop, interrupts those stuck in a script, and waits
// for them within a bound.  Returns the number still running, whose memory stays.
int train_set_stop_all(void);
