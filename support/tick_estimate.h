// An estimate of when a regular call comes next, from the times of the calls so
// far, and how long a thread waiting for that call should sleep.  Plain numbers in
// seconds on one monotonic clock; no threads, no state of its own.
//
// The estimate locks onto the calls' schedule rather than onto the last call: a
// call that comes late moves the expected time of the next one only a little, so
// the next call on schedule still fits; an earlier call than expected is the
// schedule itself showing, and is followed at once.  One call far too late (a long
// frame, a hitch) leaves the schedule as it was; two in a row start it again.
#pragma once

#include <cstdint>

struct tick_estimate {
    double last_call;   // time of the latest call
    double next_due;    // expected time of the next call
    double interval;    // smoothed time between calls; 0 while unknown
    double deviation;   // smoothed distance of a call from its expected time
    double lateness;    // how late after its expected time a call comes, at TICK_LATENESS_QUANTILE
    double earliness;   // the same at TICK_EARLINESS_QUANTILE: the earliest a call mostly comes
    int32_t streak;     // calls in a row that fitted the estimate
    int32_t misses;     // late calls in a row that did not fit
    bool called;        // a call has been noted
};

// Calls in a row that must fit before the estimate is trusted.
constexpr int32_t TICK_TRUST_STREAK = 4;
// The share of calls a waiter that sleeps until next_due + lateness finds made:
// the rest cost it a fine step or two.  Lower shortens the wait for most calls and
// costs more fine steps: at 0.75 a worker wakes about 1.1-1.25 times a tick.
constexpr double TICK_LATENESS_QUANTILE = 0.75;
// The share of calls that come before due + earliness: a scout that looks from
// then on misses few, and the rest are the game thread's to wake it for.
constexpr double TICK_EARLINESS_QUANTILE = 0.1;
// How long a waiter keeps looking once the call is overdue, and how often at most.
constexpr double TICK_LATE_WINDOW = 0.002;
constexpr double TICK_FINE_STEP = 0.0001;
// How often at least a scout looks while the call may come: the calls' spread over
// TICK_SCOUT_LOOKS, within these bounds.
constexpr double TICK_SCOUT_LONGEST_STEP = 0.0008;
constexpr double TICK_SCOUT_LOOKS = 4.0;

// Notes a call at now.  True when it came early against a trusted estimate, so a
// waiter sleeping until the expected call would sleep past this one.
bool tick_estimate_note(tick_estimate* e, double now);

// Whether waiters may sleep until next_due: trusted, and an interval between half
// a millisecond and longest.
bool tick_estimate_trusted(const tick_estimate& e, double longest);

// When a waiter sleeps until for a call expected at due, which comes that late or
// less mostly: due plus that lateness, at most a millisecond.
double tick_wait_until(double due, double lateness);

// How long a waiter should sleep at now for a call expected at due, which comes
// that late or less mostly: until then, then steps of that lateness (TICK_FINE_STEP
// at least) for TICK_LATE_WINDOW.  Negative when
// there is nothing to wait for (no due time, or the call is late past the window):
// the waiter then polls as it would without an estimate.
double tick_wait_seconds(double due, double lateness, double now);

// The same for the one waiter that looks for the call from its earliest plausible
// time, due + earliness, in steps of a quarter of the calls' spread (between
// TICK_FINE_STEP and TICK_SCOUT_LONGEST_STEP) until TICK_LATE_WINDOW after due + lateness.
double tick_scout_seconds(double due, double earliness, double lateness, double now);
