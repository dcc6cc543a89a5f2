// How a worker waits between passes.  One that has caught up with the target parks
// until the game's next SetTargetTime is due, as estimated from the calls so far,
// plus a small margin; then it looks finely for a short while, and polls every
// millisecond once the call is late, or while the calls are irregular or absent.
// The game thread pays one clock read per SetTargetTime; it wakes workers only when
// a train stops, at unload, and when a call comes early against a trusted estimate.
#pragma once

#include <cstdint>

struct train_sim;

// Game thread, from SetTargetTime once the new target is stored.  True when the
// call came early against a trusted estimate: the caller wakes every worker.
bool worker_wait_note_target_call(void);

// What one worker learns of its own waits; zero to begin with, worker thread only.
struct worker_pace {
    double oversleep;   // smoothed time the OS wakes it after the time it asked for
};

// SetTargetTime calls so far (wrapping): the game's ticks, for the game thread.
uint32_t worker_wait_target_calls(void);

// Worker thread, after each pass.
void worker_wait_for_target(train_sim* sim, worker_pace* pace);

// Game thread: ends the worker's park at once, so it sees what was just stored
// (its terminate flag, or a new target).
void worker_wake(train_sim* sim);

// Tests and benchmarks: park as above (true) or always poll every millisecond;
// the longest tick trusted; the clock both sides read (null: the steady clock).
void worker_wait_configure(bool pace, double longest_tick, double (*clock)(void));
