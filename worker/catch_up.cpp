#include "worker/catch_up.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// A train counts as behind past this deficit; one within SLACK of the others' mean
// keeps stepping.  Deficits are published in steps of PUBLISH_US; a lag counts
// whole, as the jump it makes at its next pass will: a target that runs ahead of
// real time leaves every train as far back.  A train keeps up again
// once it has stepped KEPT_UP_SECONDS since its last jump with a lag within BEHIND.
// After MOST_YIELDS yields in a row a train steps once whatever the others show: a
// train stuck in a long step shows what it was when the step began.
constexpr double BEHIND_SECONDS = 0.1;
constexpr double SLACK_SECONDS = 0.05;
constexpr double KEPT_UP_SECONDS = 1.0;
constexpr uint32_t MOST_YIELDS = 100;
constexpr int64_t PUBLISH_US = 10000;
constexpr int64_t MOST_SKIPPED_US = int64_t(1) << 40;   // 12.7 days, for a lag or the jumps' sum

// Written by workers when a deficit changes by a publishing step.  A lag within
// BEHIND shows as none, so a train that keeps up writes nothing.  Only trains behind
// and stepping count as behind: one waiting at the target (after a jump, say) wants
// no cpu and holds no one back, and one that lets the others step first does not
// count while it does, so at most two thirds of the trains yield and trains that fell
// behind only by yielding to a heavy one never keep each other yielding.
static struct {
    std::atomic<int32_t> trains{0};
    std::atomic<int32_t> behind{0};   // behind and stepping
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

// Seconds as whole microseconds, held to a bound that a sum over any fleet keeps
// within 64 bits; NaN and negative are none.
static int64_t whole_us(double seconds)
{
    return seconds > 0.0 ? (seconds < MOST_SKIPPED_US * 1e-6 ? int64_t(seconds * 1e6) : MOST_SKIPPED_US) : 0;
}

// Many trains behind and stepping: a third of them, or more than half while fewer
// than three.  Among many trains, half would let fewer yield than are ahead, and
// those ahead on a cpu the game leaves free would keep their lead.
static bool many_behind(int32_t trains, int32_t behind)
{
    return trains >= 2 && (2 * behind > trains || (behind >= 3 && 3 * behind > trains));
}

static void publish(catch_up_share* share, int64_t deficit_us)
{
    deficit_us -= deficit_us % PUBLISH_US;
    if (deficit_us == share->deficit_us) return;
    shared.deficit_sum_us.fetch_add(deficit_us - share->deficit_us, std::memory_order_relaxed);
    share->deficit_us = deficit_us;
}

static void count_behind(catch_up_share* share, bool behind)
{
    if (behind == share->counted) return;
    shared.behind.fetch_add(behind ? 1 : -1, std::memory_order_relaxed);
    share->counted = behind;
}

void catch_up_join(catch_up_share* share)
{
    *share = catch_up_share{};
    share->joined = true;
    share->jumped_at = -INFINITY;
    int32_t trains = shared.trains.fetch_add(1, std::memory_order_relaxed);
    if (!many_behind(trains, shared.behind.load(std::memory_order_relaxed))) return;
    share->skipped_us = shared.deficit_sum_us.load(std::memory_order_relaxed) / trains;
    share->jumped_at = INFINITY;   // kept until its first jump: it has not kept up yet
}

void catch_up_leave(catch_up_share* share)
{
    if (!share->joined) return;
    publish(share, 0);
    count_behind(share, false);
    shared.trains.fetch_sub(1, std::memory_order_relaxed);
    share->joined = false;
}

bool catch_up_yields(catch_up_share* share, double lag, double clock)
{
    if (!share->joined || std::isnan(lag)) return false;
    int64_t lag_us = whole_us(lag);
    if (share->skipped_us != 0 && !is_behind(lag_us) && clock - share->jumped_at >= KEPT_UP_SECONDS)
        share->skipped_us = 0;
    int64_t deficit_us = lag_us + share->skipped_us;
    bool behind = is_behind(lag_us);
    publish(share, behind ? deficit_us : share->skipped_us);
    int32_t trains = shared.trains.load(std::memory_order_relaxed);
    int32_t stepping_behind = shared.behind.load(std::memory_order_relaxed) - share->counted + behind;
    bool wants = many_behind(trains, stepping_behind) &&
                 deficit_us + int64_t(SLACK_SECONDS * 1e6) < shared.deficit_sum_us.load(std::memory_order_relaxed) / trains;
    share->yields_in_row = wants && share->yields_in_row + 1 < MOST_YIELDS ? share->yields_in_row + 1 : 0;
    count_behind(share, behind && share->yields_in_row == 0);
    return share->yields_in_row != 0;
}

void catch_up_pass_ends(catch_up_share* share, double lag)
{
    if (!share->joined || !(whole_us(lag) <= int64_t(BEHIND_SECONDS * 1e6))) return;
    publish(share, share->skipped_us);
    count_behind(share, false);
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
    share->skipped_us = std::min(share->skipped_us + whole_us(seconds), MOST_SKIPPED_US);
    share->jumped_at = clock;
    publish(share, share->skipped_us);   // at the target, as far back as before, wanting no cpu
    count_behind(share, false);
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
