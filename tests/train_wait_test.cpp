// A worker that has caught up parks until the game's next SetTargetTime is due.
// Here the module reads the test's clock and trusts ticks of 100 s, so a parked
// worker would sleep far past every deadline of these tests unless it is woken.
#include "tests/train_fixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

constexpr double LONG_TICK = 100.0;
std::atomic<double> test_now{1000.0};

double test_clock(void)
{
    return test_now.load();
}

class parked_train_test : public train_test {
protected:
    void (*worker_wait)(int, double, double (*)(void)) = nullptr;

    void SetUp() override
    {
        train_test::SetUp();
        worker_wait = seam<void (*)(int, double, double (*)(void))>("velocitrak_test_worker_wait");
        worker_wait(1, 1e6, test_clock);
    }

    void TearDown() override
    {
        worker_wait(1, 0.25, nullptr);
        train_test::TearDown();
    }

    // Ticks regularly on the test's clock with a target that gives no step, until
    // the module trusts the tick; the caught-up worker then parks for about a tick
    // (a worker not parked yet would only make these tests pass without showing much).
    void park(std::initializer_list<const char*> trains)
    {
        for (const char* train : trains) settle(train);
        for (int i = 0; i < 8; ++i) {
            test_now = test_now.load() + LONG_TICK;
            target(10.0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

TEST_F(parked_train_test, an_early_target_reaches_a_parked_worker_at_once)
{
    start("train", {"clock"});
    park({"train"});
    test_now = test_now.load() + LONG_TICK / 10;   // the game ticks faster now
    target(10.25);
    EXPECT_EQ(recv("train").value1, 10.0);
}

// On this clock every call comes on schedule, so the worker that looks for the next
// call must look by the time it is due: its park ends by the logic at the call's
// time at the latest, and whichever worker looks first wakes the others.
TEST_F(parked_train_test, parked_workers_look_again_by_the_time_the_next_call_is_due)
{
    auto park_until = seam<double (*)(void*)>("velocitrak_test_train_park_until");
    start("train", {"clock"});
    start("second", {"clock"});
    park({"train", "second"});
    double due = test_now.load() + LONG_TICK;
    double looks = 1e300;
    for (const char* train : {"train", "second"}) {
        double until = park_until(record_of(train));
        for (auto end = deadline(); until < due - LONG_TICK / 2 && before(end);) until = park_until(record_of(train));
        EXPECT_GT(until, due - LONG_TICK / 2) << train << " did not park for the tick";
        EXPECT_LE(until, due) << train;
        looks = std::min(looks, until);
    }
    EXPECT_LT(looks, due) << "no worker looks before the call";
}

// Slightly early: well inside the deviation a regular game shows, earlier than the
// first worker looks.  The game thread wakes the scouts, and they wake the rest.
TEST_F(parked_train_test, a_slightly_early_target_reaches_every_parked_worker_at_once)
{
    const char* const trains[] = {"train", "second", "third", "fourth"};
    for (const char* train : trains) start(train, {"clock"});
    park({"train", "second", "third", "fourth"});
    test_now = test_now.load() + LONG_TICK - 0.0002;
    target(10.25);
    for (const char* train : trains) EXPECT_EQ(recv(train).value1, 10.0) << train;
}

// The library stays mapped across a map change: the next load's first worker must
// not park for a tick of the last map's, before the new map has made a single call.
TEST_F(parked_train_test, a_new_load_waits_for_no_tick_of_the_last_one)
{
    start("train", {"clock"});
    park({"train"});
    unload();
    game_host_destroy(host);
    open_host();
    host->now = 10.0;
    run("Velocitrak.SetSimulationFPS(4)");
    start("next", {"clock"});
    settle("next");
}

TEST_F(parked_train_test, stopping_a_train_ends_its_parked_worker_at_once)
{
    start("train", {"clock"});
    park({"train"});
    run("Velocitrak.DeinitializeTrain(train)");
    wait_output("[!] Terminating thread\n");
    wait_live(0);
}

TEST_F(parked_train_test, unload_ends_parked_workers_at_once)
{
    start("train", {"clock"});
    start("second", {"clock"});
    park({"train"});
    unload();
    EXPECT_EQ(live_trains(), 0);
}

}   // namespace
