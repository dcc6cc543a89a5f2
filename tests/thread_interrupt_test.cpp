// The thread interrupt that unload sends a stuck worker: it must never end the
// process, and never take a signal from the game.
#include "support/os_thread.h"
#include "support/thread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

namespace {

std::atomic<int> interrupts_taken{0};

void count_interrupt(void)
{
    interrupts_taken.fetch_add(1);
}

class interrupt : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_init();
        interrupts_taken = 0;
    }
    void TearDown() override
    {
        os_interrupt_restore();
        thread_deinit();
    }
};

#ifdef _WIN32
// No signal reaches another thread: callers hook the worker's state directly.
TEST_F(interrupt, is_not_offered_so_unload_hooks_the_worker_directly)
{
    EXPECT_FALSE(os_interrupt_install(count_interrupt));
    EXPECT_EQ(thread_interrupt(1), 0);
}
#else

void wait_until(const std::atomic<bool>& flag)
{
    while (!flag.load()) std::this_thread::yield();
}

struct worker_gate {
    std::atomic<bool> holding{false}, sent{false}, checked{false}, release{false}, done{false};
    std::atomic<bool> was_pending{false};
};

struct sigaction disposition_of(int sig)
{
    struct sigaction now = {};
    sigaction(sig, nullptr, &now);
    return now;
}

void set_disposition(int sig, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void hold_signal(int sig, bool hold)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Holds the interrupt blocked until the game thread has sent it and put the handler
// away, then lets it in: the pending signal meets whatever disposition is left.
void hold_interrupt_pending(void* p)
{
    worker_gate* g = static_cast<worker_gate*>(p);
    os_interrupt_defer(true);
    g->holding = true;
    wait_until(g->sent);
    sigset_t pending;
    sigpending(&pending);
    g->was_pending = sigismember(&pending, os_interrupt_signal()) == 1;
    g->checked = true;
    wait_until(g->release);
    os_interrupt_defer(false);
    g->done = true;
}

TEST_F(interrupt, one_pending_when_the_handler_is_put_away_is_discarded_and_the_process_lives)
{
    ASSERT_TRUE(os_interrupt_install(count_interrupt));
    worker_gate g;
    int32_t id = thread_create(hold_interrupt_pending, &g);
    wait_until(g.holding);
    ASSERT_EQ(thread_interrupt(id), 1);
    g.sent = true;
    wait_until(g.checked);
    ASSERT_TRUE(g.was_pending.load());
    os_interrupt_restore();
    g.release = true;
    wait_until(g.done);
    thread_wait(id);
    EXPECT_EQ(interrupts_taken.load(), 0);
    EXPECT_EQ(disposition_of(os_interrupt_signal()).sa_handler, SIG_IGN);
}

void waiting_routine(void* p)
{
    wait_until(static_cast<worker_gate*>(p)->release);
}

void games_handler(int)
{
}

// What the game has on the first signal the interrupt would take, and what the
// interrupt must leave of it.  Each case also sends one interrupt to a thread.
TEST_F(interrupt, takes_a_signal_the_game_leaves_alone_and_leaves_it_ignored)
{
    const int first = SIGRTMIN + 4;
    const struct {
        const char* game_has;
        void (*disposition)(int);
        bool blocked_on_game_thread;   // the game may wait for it with sigwait
        bool may_take_first;
    } cases[] = {
        {"the default", SIG_DFL, false, true},
        {"it ignored", SIG_IGN, false, true},
        {"a handler of its own", games_handler, false, false},
        {"it blocked, for sigwait", SIG_DFL, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game_has);
        set_disposition(first, c.disposition);
        hold_signal(first, c.blocked_on_game_thread);
        interrupts_taken = 0;
        ASSERT_TRUE(os_interrupt_install(count_interrupt));
        int taken = os_interrupt_signal();
        if (!c.may_take_first) {
            EXPECT_NE(taken, first);
            EXPECT_EQ(disposition_of(first).sa_handler, c.disposition);
        }
        worker_gate g;
        int32_t id = thread_create(waiting_routine, &g);
        EXPECT_EQ(thread_interrupt(id), 1);
        while (interrupts_taken.load() == 0) std::this_thread::yield();
        g.release = true;
        thread_wait(id);
        os_interrupt_restore();
        EXPECT_EQ(disposition_of(taken).sa_handler, SIG_IGN);
        if (!c.may_take_first) {
            EXPECT_EQ(disposition_of(first).sa_handler, c.disposition);
        }
        hold_signal(first, false);
    }
    set_disposition(first, SIG_DFL);
}
#endif

}  // namespace
