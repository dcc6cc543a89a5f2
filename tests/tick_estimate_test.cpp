// The estimate of the game's next SetTargetTime, and how long a caught-up worker
// sleeps for it: regular, late, early, doubled and paused calls.
#include "support/tick_estimate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr double TICK = 0.015;

struct note_case {
    const char* name;
    std::vector<double> offsets;   // each call's distance from its place on a 15 ms schedule
    bool last_early;               // what the last call reports
    bool trusted;                  // after the last call
};

// Six calls, then the case's: the first six make the estimate trusted.
tick_estimate after_calls(const std::vector<double>& offsets, bool* last_early)
{
    tick_estimate e{};
    double t = 100.0;
    for (int i = 0; i < 6; ++i, t += TICK) *last_early = tick_estimate_note(&e, t);
    for (double off : offsets) {
        *last_early = tick_estimate_note(&e, t + off);
        t += TICK;
    }
    return e;
}

TEST(tick_estimate, follows_the_schedule_and_says_when_a_call_came_early)
{
    const note_case cases[] = {
        {"regular", {}, false, true},
        {"jitter", {0.0002, -0.0001, 0.0003, 0.0}, false, true},
        {"one hitch, then on schedule", {0.006, 0.0}, false, true},
        {"two late calls in a row: a new schedule", {0.006, 0.006}, false, false},
        {"early: a faster rate", {-0.007}, true, false},
        {"called twice in one tick", {0.0, -TICK + 0.00001}, true, false},
    };
    for (const note_case& c : cases) {
        bool early = false;
        tick_estimate e = after_calls(c.offsets, &early);
        EXPECT_EQ(early, c.last_early) << c.name;
        EXPECT_EQ(tick_estimate_trusted(e, 0.25), c.trusted) << c.name;
    }
}

TEST(tick_estimate, is_trusted_only_after_a_streak_and_within_the_longest_tick)
{
    // The first interval gives the estimate; the streak must fit it.
    tick_estimate e{};
    bool early = false;
    int calls = TICK_TRUST_STREAK + 2;
    for (int i = 0; i + 1 < calls; ++i) early |= tick_estimate_note(&e, 5.0 + i * TICK);
    EXPECT_FALSE(tick_estimate_trusted(e, 0.25));   // one call short of the streak
    early |= tick_estimate_note(&e, 5.0 + (calls - 1) * TICK);
    EXPECT_TRUE(tick_estimate_trusted(e, 0.25));
    EXPECT_FALSE(tick_estimate_trusted(e, 0.01));   // slower than the longest tick
    EXPECT_FALSE(early);
    EXPECT_NEAR(e.next_due, 5.0 + calls * TICK, 1e-9);

    tick_estimate calls_at_once{};
    for (int i = 0; i < 10; ++i) tick_estimate_note(&calls_at_once, 7.0);
    EXPECT_FALSE(tick_estimate_trusted(calls_at_once, 0.25));
}

TEST(tick_estimate, a_waiter_sleeps_until_due_then_looks_finely_then_polls)
{
    struct wait_case {
        const char* name;
        double due, lateness, now, seconds;
    } const cases[] = {
        {"no tick to wait for", 0.0, 0.0, 10.0, -1.0},
        {"due later", 10.015, 0.0002, 10.0, 0.0152},
        {"lateness capped at a millisecond", 10.015, 0.004, 10.0, 0.016},
        {"overdue: fine steps", 10.0, 0.0, 10.0005, TICK_FINE_STEP},
        {"overdue: steps of the lateness", 10.0, 0.0003, 10.0005, 0.0003},
        {"late past the window: poll", 10.0, 0.0, 10.0 + TICK_LATE_WINDOW + 0.0001, -1.0},
        {"paused game: poll", 10.0, 0.0002, 15.0, -1.0},
    };
    for (const wait_case& c : cases) EXPECT_NEAR(tick_wait_seconds(c.due, c.lateness, c.now), c.seconds, 1e-9) << c.name;
}

TEST(tick_estimate, the_scout_looks_from_the_earliest_call_in_steps_of_the_spread)
{
    struct scout_case {
        const char* name;
        double due, earliness, lateness, now, seconds;
    } const cases[] = {
        {"no tick to wait for", 0.0, 0.0, 0.0, 10.0, -1.0},
        {"until the earliest call", 10.015, -0.0001, 0.0002, 10.0, 0.0149},
        {"regular calls: fine steps", 10.015, -0.0001, 0.0002, 10.0149, TICK_FINE_STEP},
        {"calls spread over 3 ms", 10.015, 0.0, 0.003, 10.016, 0.003 / TICK_SCOUT_LOOKS},
        {"calls spread wider: the longest step", 10.015, -0.0005, 0.00375, 10.016, TICK_SCOUT_LONGEST_STEP},
        {"looks until the window after the late calls", 10.015, 0.0, 0.003, 10.0199, 0.003 / TICK_SCOUT_LOOKS},
        {"late past it: poll", 10.015, 0.0, 0.003, 10.0201, -1.0},
    };
    for (const scout_case& c : cases)
        EXPECT_NEAR(tick_scout_seconds(c.due, c.earliness, c.lateness, c.now), c.seconds, 1e-9) << c.name;
}

// Calls spread 0-4 ms after a 15 ms schedule: the scout's window holds most of them,
// so few come before it looks (the game thread wakes it for those) or after it
// has stopped looking.
TEST(tick_estimate, the_earliest_and_latest_calls_follow_an_irregular_game)
{
    tick_estimate e{};
    uint32_t seed = 12345;
    auto spread = [&seed] { seed = seed * 1664525u + 1013904223u; return (seed >> 8) / double(1u << 24) * 0.004; };
    double schedule = 50.0;
    int before_scout = 0, after_window = 0, measured = 0;
    for (int i = 0; i < 3000; ++i, schedule += TICK) {
        double call = schedule + spread();
        bool counted = i >= 1000 && tick_estimate_trusted(e, 0.25);
        if (counted) {
            measured++;
            before_scout += call < e.next_due + e.earliness;
            after_window += call > e.next_due + e.lateness + TICK_LATE_WINDOW;
        }
        tick_estimate_note(&e, call);
    }
    ASSERT_GT(measured, 1000);
    EXPECT_LT(before_scout, measured / 5);
    EXPECT_LT(after_window, measured / 20);
}

}   // namespace
