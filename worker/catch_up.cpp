#include "worker/catch_up.h"

#include <atomic>
#include <cmath>

// A train counts as behind past this lag; one within SLACK of the others' mean lag
// keeps stepping.  Lags are published in steps of PUBLISH_US and held to at most
// LAG_CAP_US: a train further back jumps at its next pass.
constexpr double BEHIND_SECONDS = 0.1;
constexpr double SLACK_SECONDS = 0.1;
constexpr int64_t PUBLISH_US = 10000;
constexpr int64_t LAG_CAP_US = 1000000;

// Written by workers when a lag changes by a publishing step, so a train that keeps
// up writes nothing.
static struct {
    std::atomic<int32_t> trains{0};
    std::atomic<int32_t> behind{0};
    std::atomic<int64_t> lag_sum_us{0};
} shared;

// Jumps since the last report; the round tells a train's first jump in it.
static std::atomic<uint32_t> report_round{0};
static std::atomic<uint32_t> jumped_trains{0};
static std::atomic<uint32_t> jumps{0};
static std::atomic<double> skipped{0.0};
static double last_report = -INFINITY;   // game thread only

void catch_up_join(catch_up_share* share)
{
    *share = catch_up_share{true, 0, 0};
    shared.trains.fetch_add(1, std::memory_order_relaxed);
}

static bool is_behind(int64_t lag_us)
{
    return lag_us > int64_t(BEHIND_SECONDS * 1e6);
}

static void publish(catch_up_share* share, int64_t lag_us)
{
    if (is_behind(lag_us) != is_behind(share->lag_us))
        shared.behind.fetch_add(is_behind(lag_us) ? 1 : -1, std::memory_order_relaxed);
    shared.lag_sum_us.fetch_add(lag_us - share->lag_us, std::memory_order_relaxed);
    share->lag_us = lag_us;
}

void catch_up_leave(catch_up_share* share)
{
    if (!share->joined) return;
    publish(share, 0);
    shared.trains.fetch_sub(1, std::memory_order_relaxed);
    share->joined = false;
}

bool catch_up_yields(catch_up_share* share, double lag)
{
    if (!share->joined) return false;
    int64_t lag_us = lag > 0.0 ? (lag < 1.0 ? int64_t(lag * 1e6) : LAG_CAP_US) : 0;   // NaN: 0
    lag_us -= lag_us % PUBLISH_US;
    if (lag_us != share->lag_us) publish(share, lag_us);
    int32_t trains = shared.trains.load(std::memory_order_relaxed);
    if (trains < 2 || 2 * shared.behind.load(std::memory_order_relaxed) <= trains) return false;
    double mean = double(shared.lag_sum_us.load(std::memory_order_relaxed)) * 1e-6 / trains;
    return lag + SLACK_SECONDS < mean;
}

static void add_skipped(double seconds)
{
    double seen = skipped.load(std::memory_order_relaxed);
    while (!skipped.compare_exchange_weak(seen, seen + seconds, std::memory_order_relaxed)) {
    }
}

void catch_up_note_jump(catch_up_share* share, double seconds)
{
    uint32_t round = report_round.load(std::memory_order_acquire) + 1;
    if (share->jump_window != round) {
        share->jump_window = round;
        jumped_trains.fetch_add(1, std::memory_order_relaxed);
    }
    add_skipped(seconds);
    jumps.fetch_add(1, std::memory_order_release);
    if (share->joined) publish(share, 0);   // at the target now
}

void catch_up_reset_report(void)
{
    report_round.fetch_add(1, std::memory_order_release);
    jumps.store(0, std::memory_order_relaxed);
    jumped_trains.store(0, std::memory_order_relaxed);
    skipped.store(0.0, std::memory_order_relaxed);
    last_report = -INFINITY;
}

bool catch_up_take_report(double now, catch_up_report* out)
{
    if (jumps.load(std::memory_order_acquire) == 0) return false;
    // Game time may go back (a new map) or stop being a number: then it is due.
    if (std::fabs(now - last_report) < CATCH_UP_REPORT_SECONDS) return false;
    report_round.fetch_add(1, std::memory_order_release);
    out->jumps = jumps.exchange(0, std::memory_order_acquire);
    out->trains = jumped_trains.exchange(0, std::memory_order_relaxed);
    out->seconds = skipped.exchange(0.0, std::memory_order_relaxed);
    if (out->trains == 0) out->trains = 1;   // a jump counted as the round turned
    last_report = now;
    return true;
}
