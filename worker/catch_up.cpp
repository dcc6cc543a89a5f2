#include "worker/catch_up.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// A train counts as behind past this deficit; one within SLACK of the others' mean
// keeps stepping.  Deficits are published in steps of PUBLISH_US; lags count up to
// LAG_CAP_US: a train further back jumps at its next pass.  A train keeps up again
// once it has stepped KEPT_UP_SECONDS since its last jump with a lag within BEHIND.
constexpr double BEHIND_SECONDS = 0.1;
constexpr double SLACK_SECONDS = 0.1;
constexpr double KEPT_UP_SECONDS = 1.0;
constexpr int64_t PUBLISH_US = 10000;
constexpr int64_t LAG_CAP_US = 1000000;
constexpr int64_t MOST_SKIPPED_US = int64_t(1) << 40;   // 12.7 days

// Written by workers when a deficit changes by a publishing step; a deficit within
// BEHIND counts as none, so a train that keeps up writes nothing.
static struct {
    std::atomic<int32_t> trains{0};
    std::atomic<int32_t> behind{0};
    std::atomic<int64_t> deficit_sum_us{0};
} shared;

// Jumps since the last report; the round tells a train's first jump in it.
static std::atomic<uint32_t> report_round{0};
static std::atomic<uint32_t> jumped_trains{0};
static std::atomic<uint32_t> jumps{0};
static std::atomic<double> skipped{0.0};
static double last_report = -INFINITY;   // game thread only

static bool is_behind(int64_t deficit_us)
{
    return deficit_us > int64_t(BEHIND_SECONDS * 1e6);
}

static bool most_behind(int32_t trains)
{
    return trains >= 2 && 2 * shared.behind.load(std::memory_order_relaxed) > trains;
}

static void publish(catch_up_share* share, int64_t deficit_us)
{
    deficit_us = is_behind(deficit_us) ? deficit_us - deficit_us % PUBLISH_US : 0;
    if (deficit_us == share->deficit_us) return;
    if (is_behind(deficit_us) != is_behind(share->deficit_us))
        shared.behind.fetch_add(is_behind(deficit_us) ? 1 : -1, std::memory_order_relaxed);
    shared.deficit_sum_us.fetch_add(deficit_us - share->deficit_us, std::memory_order_relaxed);
    share->deficit_us = deficit_us;
}

void catch_up_join(catch_up_share* share)
{
    *share = catch_up_share{true, 0, 0, -INFINITY, 0};
    int32_t trains = shared.trains.fetch_add(1, std::memory_order_relaxed);
    if (!most_behind(trains)) return;
    share->skipped_us = shared.deficit_sum_us.load(std::memory_order_relaxed) / trains;
    share->jumped_at = INFINITY;   // kept until its first jump: it has not kept up yet
    publish(share, share->skipped_us);
}

void catch_up_leave(catch_up_share* share)
{
    if (!share->joined) return;
    publish(share, 0);
    shared.trains.fetch_sub(1, std::memory_order_relaxed);
    share->joined = false;
}

bool catch_up_yields(catch_up_share* share, double lag, double clock)
{
    if (!share->joined || std::isnan(lag)) return false;
    int64_t lag_us = lag > 0.0 ? (lag < 1.0 ? int64_t(lag * 1e6) : LAG_CAP_US) : 0;
    if (share->skipped_us != 0 && !is_behind(lag_us) && clock - share->jumped_at >= KEPT_UP_SECONDS)
        share->skipped_us = 0;
    int64_t deficit_us = lag_us + share->skipped_us;
    publish(share, deficit_us);
    int32_t trains = shared.trains.load(std::memory_order_relaxed);
    if (!most_behind(trains)) return false;
    int64_t mean_us = shared.deficit_sum_us.load(std::memory_order_relaxed) / trains;
    return deficit_us + int64_t(SLACK_SECONDS * 1e6) < mean_us;
}

static void add_skipped(double seconds)
{
    double seen = skipped.load(std::memory_order_relaxed);
    while (!skipped.compare_exchange_weak(seen, seen + seconds, std::memory_order_relaxed)) {
    }
}

void catch_up_note_jump(catch_up_share* share, double seconds, double clock)
{
    uint32_t round = report_round.load(std::memory_order_acquire) + 1;
    if (share->jump_window != round) {
        share->jump_window = round;
        jumped_trains.fetch_add(1, std::memory_order_relaxed);
    }
    add_skipped(seconds);
    jumps.fetch_add(1, std::memory_order_release);
    if (!share->joined) return;
    // Held to a bound that a sum over any fleet keeps within 64 bits; NaN adds nothing.
    int64_t more = seconds > 0.0 ? (seconds < MOST_SKIPPED_US * 1e-6 ? int64_t(seconds * 1e6) : MOST_SKIPPED_US) : 0;
    share->skipped_us = std::min(share->skipped_us + more, MOST_SKIPPED_US);
    share->jumped_at = clock;
    publish(share, share->skipped_us);   // at the target now, as far back as before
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
