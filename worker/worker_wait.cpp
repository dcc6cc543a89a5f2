#include "worker/worker_wait.h"

#include "worker/shared_clock.h"
#include "support/cache_line.h"
#include "support/thread.h"
#include "support/tick_estimate.h"
#include "worker/train_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

constexpr double LONGEST_TICK = 0.25;   // slower calls are not a tick to wait for
constexpr double MOST_OVERSLEEP = 0.001;
constexpr double OVERSLEEP_QUANTILE = 0.25;
constexpr double OVERSLEEP_STEP = 0.00001;

// What the game thread publishes of its next call.  Relaxed values: a torn read
// only makes one wait too short or too long by a tick.
static struct alignas(CACHE_LINE) {
    std::atomic<double> due{0.0};   // 0: no call to wait for
    std::atomic<double> earliness{0.0};
    std::atomic<double> lateness{0.0};
} forecast;

// The word every caught-up worker parks on: the game thread changes it at every
// call and every wake.  The scout parks on a word of its own, which the game thread
// changes only for a call that comes well before the scouts look.
alignas(CACHE_LINE) static std::atomic<int32_t> tick_word{0};
alignas(CACHE_LINE) static std::atomic<int32_t> scout_word{0};

// Written by the workers as they park and wake, read by the game thread only when a
// call comes well before the scouts look, so the usual call leaves this line alone.
// The others on tick_word are not counted: a count each worker changed twice a tick
// cost more than the rare wake-all that finds nobody.
static struct alignas(CACHE_LINE) {
    std::atomic<int32_t> scouts{0};        // on scout_word
    std::atomic<int32_t> passed_on{0};     // the last tick_word a worker woke the others for
    std::atomic<uint32_t> scout_claims{0};  // low 24 bits of the tick word, then scouts so far
} waiters;

static std::atomic<bool> pacing{true};
static std::atomic<double> longest_tick{LONGEST_TICK};
static std::atomic<double (*)(void)> clock_override{nullptr};

double worker_wait_now(void)
{
    if (double (*clock)(void) = clock_override.load(std::memory_order_relaxed)) return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double worker_wait_longest_tick(void)
{
    return longest_tick.load(std::memory_order_relaxed);
}

// The game thread's own copies of what it last published, so that a call reads no
// line the workers read and only stores to them: a store waits for no other cpu,
// where a load or an atomic increment of a line a parked worker read waits for it.
static uint32_t words_told = 0;                      // tick_word's value
static double scouts_look_told = -TICK_FINE_STEP;   // forecast.due + forecast.earliness - TICK_FINE_STEP

static void change_tick_word(std::memory_order order)
{
    tick_word.store(static_cast<int32_t>(++words_told), order);
}

void worker_wait_tick(double now, double due, double earliness, double lateness)
{
    // Against what the scouts were told: a call well before they look would wait for
    // them.  One less than a fine step before it, they see at their first look.
    bool before_scouts_look = now < scouts_look_told;
    scouts_look_told = due + earliness - TICK_FINE_STEP;
    forecast.due.store(due, std::memory_order_relaxed);
    forecast.earliness.store(earliness, std::memory_order_relaxed);
    forecast.lateness.store(lateness, std::memory_order_relaxed);
    // Release: a worker that reads the new word reads the new target and forecast.
    change_tick_word(std::memory_order_release);
    if (before_scouts_look) {
        scout_word.fetch_add(1, std::memory_order_seq_cst);
        if (waiters.scouts.load(std::memory_order_seq_cst) > 0) thread_wake_all(&scout_word);
    }
}

void worker_wait_forget_ticks(void)
{
    scouts_look_told = -TICK_FINE_STEP;
    forecast.due.store(0.0, std::memory_order_relaxed);
    forecast.earliness.store(0.0, std::memory_order_relaxed);
    forecast.lateness.store(0.0, std::memory_order_relaxed);
}

void worker_wake(train_sim*)
{
    change_tick_word(std::memory_order_seq_cst);
    scout_word.fetch_add(1, std::memory_order_seq_cst);
    thread_wake_all(&tick_word);
    thread_wake_all(&scout_word);
}

// The first worker to see a new word wakes the others parked on the old one, unless
// it planned for that word and their own timers end within a fine step: waking them
// then saves them less than the wake costs, and a call on time wakes nobody.
static void pass_word_on(const worker_pace* pace, int32_t word, double now)
{
    int32_t seen = waiters.passed_on.load(std::memory_order_relaxed);
    if (seen == word) return;
    if (!waiters.passed_on.compare_exchange_strong(seen, word, std::memory_order_relaxed)) return;
    bool planned_for_it = static_cast<uint32_t>(word) - pace->planned_word == 1u;
    if (planned_for_it && now >= pace->herd_wakes - TICK_FINE_STEP) return;
    thread_wake_all(&tick_word);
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

// Two workers a call (the first two to plan a wait after it), and each stays one
// until the next call.
constexpr uint32_t SCOUTS = 2;

static bool is_scout(worker_pace* pace, int32_t word)
{
    uint32_t tick = static_cast<uint32_t>(word);
    if (pace->scout_for == tick + 1) return true;
    uint32_t round = tick << 8;
    uint32_t claims = waiters.scout_claims.load(std::memory_order_relaxed);
    uint32_t next = (claims & ~0xffu) == round ? claims + 1 : round + 1;
    if ((next & 0xffu) > SCOUTS) return false;
    if (!waiters.scout_claims.compare_exchange_strong(claims, next, std::memory_order_relaxed)) return false;
    pace->scout_for = tick + 1;
    return true;
}

// Seconds to park at now, or negative to poll.
static double planned_wait(const train_sim* sim, worker_pace* pace, int32_t word, double now, bool* scout)
{
    *scout = false;
    if (!pacing.load(std::memory_order_relaxed) || !caught_up(sim)) return -1.0;
    double due = forecast.due.load(std::memory_order_relaxed);
    double lateness = forecast.lateness.load(std::memory_order_relaxed);
    if (!(due > 0.0)) return -1.0;
    // A call since the word was read: the forecast may be that call's, not the word's.
    if (tick_word.load(std::memory_order_acquire) != word) return 0.0;
    *scout = is_scout(pace, word);
    double herd = tick_wait_seconds(due, lateness, now);
    double until = tick_wait_until(due, lateness);
    pace->planned_word = static_cast<uint32_t>(word);
    // Before that time the others' timers end then; past it each looks in steps of
    // its own, which end within a fine step of any call only when they are that fine.
    pace->herd_wakes = now < until ? until : herd <= TICK_FINE_STEP ? -INFINITY : INFINITY;
    if (!*scout) return herd;
    return tick_scout_seconds(due, forecast.earliness.load(std::memory_order_relaxed), lateness, now);
}

void worker_wait_for_target(train_sim* sim, worker_pace* pace)
{
    // Read before the tests: a call or wake after them changes the word, so the park returns.
    int32_t word = tick_word.load(std::memory_order_acquire);
    int32_t own_word = scout_word.load(std::memory_order_acquire);
    if (sim->terminate.load(std::memory_order_acquire) != 0) return;
    double now = worker_wait_now();
    pass_word_on(pace, word, now);
    bool scout;
    double seconds = planned_wait(sim, pace, word, now, &scout);
    if (seconds < 0.0) {
        thread_pause_1ms();
        return;
    }
    // The OS wakes a sleeper late by about the same time each time: ask that much sooner.
    double asked = std::max(seconds - pace->oversleep, seconds / 4.0);
    sim->park_until.store(now + asked, std::memory_order_relaxed);
    if (scout) {
        // Counted before the word is read again, so a call after that read sees it here.
        waiters.scouts.fetch_add(1, std::memory_order_seq_cst);
        if (tick_word.load(std::memory_order_seq_cst) == word) thread_park(&scout_word, own_word, asked);
        waiters.scouts.fetch_sub(1, std::memory_order_relaxed);
    } else {
        thread_park(&tick_word, word, asked);
    }
    double woke = worker_wait_now();
    double late = woke - (now + asked);
    int32_t after = tick_word.load(std::memory_order_acquire);
    if (after != word) {
        pass_word_on(pace, after, woke);
    } else if (scout_word.load(std::memory_order_relaxed) == own_word) {   // slept the whole time
        follow_oversleep(pace, late);
    }
}

void worker_wait_configure(bool pace, double longest, double (*clock)(void))
{
    pacing.store(pace, std::memory_order_relaxed);
    longest_tick.store(longest, std::memory_order_relaxed);
    clock_override.store(clock, std::memory_order_relaxed);
}
