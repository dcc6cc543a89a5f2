#include "worker/worker_wait.h"

#include "worker/shared_clock.h"
#include "support/cache_line.h"
#include "support/thread.h"
#include "support/tick_estimate.h"
#include "worker/train_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>

constexpr double LONGEST_TICK = 0.25;   // slower calls are not a tick to wait for
constexpr double MOST_OVERSLEEP = 0.001;
constexpr double OVERSLEEP_QUANTILE = 0.25;
constexpr double OVERSLEEP_STEP = 0.00001;

// The game thread's running estimate, and what workers read of it.  Two relaxed
// values: a torn read only makes one wait too short or too long by a tick.
static tick_estimate game_calls;
static struct alignas(CACHE_LINE) {
    std::atomic<double> next_due{0.0};   // 0: no tick to wait for
    std::atomic<double> lateness{0.0};
} published;

static std::atomic<bool> pacing{true};
static std::atomic<double> longest_tick{LONGEST_TICK};
static std::atomic<double (*)(void)> clock_override{nullptr};

static double now_seconds(void)
{
    if (double (*clock)(void) = clock_override.load(std::memory_order_relaxed)) return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static uint32_t target_calls;   // game thread only

uint32_t worker_wait_target_calls(void)
{
    return target_calls;
}

bool worker_wait_note_target_call(void)
{
    ++target_calls;
    bool early = tick_estimate_note(&game_calls, now_seconds());
    bool trusted = tick_estimate_trusted(game_calls, longest_tick.load(std::memory_order_relaxed));
    published.next_due.store(trusted ? game_calls.next_due : 0.0, std::memory_order_relaxed);
    published.lateness.store(game_calls.lateness, std::memory_order_relaxed);
    return early;
}

// Caught up: the target gives no step yet, so only a new target can.
static bool caught_up(const train_sim* sim)
{
    return target_time.load(std::memory_order_relaxed) <= sim->current_time;
}

// Follows a low quantile of how late the OS wakes this worker: asking sooner by
// more than that would wake it before the call more often than it saves.
static void follow_oversleep(worker_pace* pace, double late)
{
    double step = late > pace->oversleep ? OVERSLEEP_STEP * OVERSLEEP_QUANTILE : -OVERSLEEP_STEP * (1.0 - OVERSLEEP_QUANTILE);
    pace->oversleep = std::min(std::max(pace->oversleep + step, 0.0), MOST_OVERSLEEP);
}

void worker_wait_for_target(train_sim* sim, worker_pace* pace)
{
    // Read before the tests: a wake after them changes the word, so the park returns.
    int32_t word = sim->wake.load(std::memory_order_acquire);
    if (sim->terminate.load(std::memory_order_acquire) != 0) return;
    double now = now_seconds();
    double seconds = -1.0;
    if (pacing.load(std::memory_order_relaxed) && caught_up(sim))
        seconds = tick_wait_seconds(published.next_due.load(std::memory_order_relaxed),
                                    published.lateness.load(std::memory_order_relaxed), now);
    if (seconds < 0.0) {
        thread_pause_1ms();
        return;
    }
    // The OS wakes a sleeper late by about the same time each time: ask that much sooner.
    double asked = std::max(seconds - pace->oversleep, seconds / 4.0);
    thread_park(&sim->wake, word, asked);
    double late = now_seconds() - (now + asked);
    if (sim->wake.load(std::memory_order_relaxed) == word)   // slept the whole time
        follow_oversleep(pace, late);
}

void worker_wake(train_sim* sim)
{
    sim->wake.fetch_add(1, std::memory_order_release);
    thread_wake_all(&sim->wake);
}

void worker_wait_configure(bool pace, double longest, double (*clock)(void))
{
    pacing.store(pace, std::memory_order_relaxed);
    longest_tick.store(longest, std::memory_order_relaxed);
    clock_override.store(clock, std::memory_order_relaxed);
}
