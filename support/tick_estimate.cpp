#include "support/tick_estimate.h"

#include <algorithm>
#include <cmath>

constexpr double SMOOTHING = 1.0 / 8.0;
constexpr double INTERVAL_SMOOTHING = 1.0 / 32.0;
constexpr double SHORTEST_INTERVAL = 0.0005;

// How early a call may come and still fit: any earlier and a waiter would sleep
// past it by more than this, so the waiters are woken instead.
static double early_tolerance(const tick_estimate& e)
{
    return std::min(std::max(0.0005, 4.0 * e.deviation), e.interval / 4.0);
}

static bool fits(const tick_estimate& e, double off)
{
    return e.interval > 0.0 && off >= -early_tolerance(e) && off <= e.interval / 4.0;
}

// Starts again from this call, with the time since the last one as the interval.
static void restart(tick_estimate* e, double now, double since)
{
    e->interval = since > 0.0 ? since : 0.0;   // also for a NaN
    e->next_due = now + e->interval;
    e->deviation = 0.0;
    e->lateness = 0.0;
    e->earliness = 0.0;
    e->streak = 0;
    e->misses = 0;
}

// A trusted schedule meets a call far too late: the next call is due at the
// schedule's first time after it.
static void skip_late_call(tick_estimate* e, double now)
{
    e->next_due += std::ceil((now - e->next_due) / e->interval) * e->interval;
    if (e->next_due <= now) e->next_due += e->interval;
    e->misses++;
}

// Follows the quantile of the calls' lateness: up when a call comes later than it,
// down when earlier, in steps the size of the spread but small enough that one
// long frame does not throw it far.
static double follow_quantile(double value, double off, double quantile, double step)
{
    return value + (off > value ? step * quantile : -step * (1.0 - quantile));
}

static void follow_lateness(tick_estimate* e, double off)
{
    double step = std::min(0.000002 + e->deviation / 4.0, 0.000025);
    double bound = e->interval / 4.0;
    e->lateness = std::min(std::max(follow_quantile(e->lateness, off, TICK_LATENESS_QUANTILE, step), 0.0), bound);
    // The low quantile moves in larger steps: it starts at 0 and a call before it costs a wake.
    double early = follow_quantile(e->earliness, off, TICK_EARLINESS_QUANTILE, 4.0 * step);
    e->earliness = std::min(std::max(early, -bound), e->lateness);
}

bool tick_estimate_note(tick_estimate* e, double now)
{
    double since = now - e->last_call;
    double off = now - e->next_due;
    bool first = !e->called;
    e->called = true;
    e->last_call = now;
    if (!first && fits(*e, off)) {
        // Early: the schedule is earlier than thought.  Late: mostly this call's own delay.
        double schedule = off < 0.0 ? now : e->next_due + off * SMOOTHING;
        e->interval += off * INTERVAL_SMOOTHING;
        e->next_due = schedule + e->interval;
        e->deviation += (std::fabs(off) - e->deviation) * SMOOTHING;
        follow_lateness(e, off);
        e->streak = std::min(e->streak + 1, TICK_TRUST_STREAK);
        e->misses = 0;
        return false;
    }
    if (!first && e->streak >= TICK_TRUST_STREAK && e->misses == 0 && off > 0.0) {
        skip_late_call(e, now);
        return false;
    }
    bool early = !first && e->streak >= TICK_TRUST_STREAK && !(off >= 0.0);
    restart(e, now, first ? 0.0 : since);
    return early;
}

bool tick_estimate_trusted(const tick_estimate& e, double longest)
{
    return e.streak >= TICK_TRUST_STREAK && e.interval >= SHORTEST_INTERVAL && e.interval <= longest;
}

double tick_wait_until(double due, double lateness)
{
    return due + std::min(lateness, 0.001);
}

double tick_wait_seconds(double due, double lateness, double now)
{
    if (!(due > 0.0)) return -1.0;
    double until = tick_wait_until(due, lateness);
    if (now < until) return until - now;
    return now < until + TICK_LATE_WINDOW ? std::max(until - due, TICK_FINE_STEP) : -1.0;
}

double tick_scout_seconds(double due, double earliness, double lateness, double now)
{
    if (!(due > 0.0)) return -1.0;
    double from = due + std::min(earliness, lateness);
    if (now < from) return from - now;
    if (!(now < due + lateness + TICK_LATE_WINDOW)) return -1.0;
    double step = (lateness - earliness) / TICK_SCOUT_LOOKS;
    return std::min(std::max(step, TICK_FINE_STEP), TICK_SCOUT_LONGEST_STEP);
}
