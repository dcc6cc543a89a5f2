/*
 * Turns the timing of successive calls into a next-call estimate for the workers.
 */
#include "host/host_tick.h"

#include "support/tick_estimate.h"
#include "worker/worker_wait.h"

static tick_estimate game_calls;
static uint32_t target_calls;

void host_tick_note_call(void)
{
    ++target_calls;
    double now = worker_wait_now();
    tick_estimate_note(&game_calls, now);
    bool trusted = tick_estimate_trusted(game_calls, worker_wait_longest_tick());
    // An untrusted estimate passes 0.0 as the due time.
    worker_wait_tick(now, trusted ? game_calls.next_due : 0.0, game_calls.earliness, game_calls.lateness);
}

uint32_t host_tick_count(void)
{
    return target_calls;
}

void host_tick_reset(void)
{
    // target_calls is kept: restarted, it could equal RecvMessage's remembered tick and skip a
    // prefetch.
    game_calls = tick_estimate{};
    worker_wait_forget_ticks();
}
