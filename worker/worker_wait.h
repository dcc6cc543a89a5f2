// How a worker waits between passes.  Caught-up workers park on one word that the
// game thread changes at every SetTargetTime.  One of them, a scout, parks until
// the earliest time the next call mostly comes (from the game thread's estimate of
// its ticks) and then looks in steps of the calls' spread (two scouts where two or
// more trains wait, so one late wake of the OS does not hold up every train); the
// others park until the call is mostly made.  The first worker that sees the word
// changed wakes the others, unless their own timers end within a fine step anyway
// (a call on time wakes nobody: each worker's timer does), so the game thread pays
// one store per call; it wakes the scouts itself only when a call comes well before
// they look.  Workers poll every millisecond while the calls are irregular, absent
// or late past the window.
#pragma once

#include <cstdint>

struct train_sim;

// What one worker learns of its own waits; zero to begin with, worker thread only.
struct worker_pace {
    double oversleep;   // smoothed time the OS wakes it after the time it asked for
    uint32_t scout_for; // tick word + 1 of the call this worker is a scout for; 0: none
    uint32_t planned_word;   // the tick word of the last wait planned
    double herd_wakes;       // when the workers that are no scouts wake for that word
};

// Worker thread, after each pass.
void worker_wait_for_target(train_sim* sim, worker_pace* pace);

// Game thread, from SetTargetTime once the new target is stored: the call's time
// and what the game's ticks tell of the next call (due 0: no call to wait for;
// earliness and lateness: how far from due calls mostly come, low and high).
void worker_wait_tick(double now, double due, double earliness, double lateness);

// Game thread, at a load: no call to wait for until the new estimate is trusted.
void worker_wait_forget_ticks(void);

// Game thread: ends the worker's park at once, so it sees what was just stored
// (its terminate flag, or a new target); other parked workers look again too.
void worker_wake(train_sim* sim);

// The clock both sides read, and the longest tick trusted.
double worker_wait_now(void);
double worker_wait_longest_tick(void);

// Tests and benchmarks: park as above (true) or always poll every millisecond;
// the longest tick trusted; the clock both sides read (null: the steady clock).
void worker_wait_configure(bool pace, double longest_tick, double (*clock)(void));
