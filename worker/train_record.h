// A train record's life: made on the game thread with its two rings around a
// loaded worker state, discarded there when the start fails, finished by its
// worker as its last act, and freed by whichever side holds it last.
#pragma once

struct lua_State;
struct train_sim;

// Game thread: the record with both rings, owning state from then on; null when
// memory runs out (state is then still the caller's).
train_sim* train_record_make(lua_State* state, double start_time);

// Game thread: a record whose worker never ran, with its state and rings.
void train_record_discard(train_sim* sim);

// Worker thread, its last act: frees the rings and hands the record back to the
// game thread, or frees it when unload abandoned it.
void train_record_finish(train_sim* sim);

// Game thread: whether the worker has finished, and the record's end once it has.
bool train_record_finished(const train_sim* sim);
void train_record_free(train_sim* sim);

// Game thread, at unload: hands a record whose worker still runs over to that
// worker, which frees it as it finishes; one that finished meanwhile is freed here.
void train_record_abandon(train_sim* sim);

// Records not yet freed, by either thread.
int train_record_count_held(void);
