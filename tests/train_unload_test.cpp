// Unload with trains still running, including workers stuck in endless loops.
#include "tests/train_fixture.h"

namespace {

TEST_F(train_test, unload_stops_every_worker_and_waits_for_it)
{
    start("train", {"clock"});
    start("second", {"clock"});
    start("third", {"clock"});
    target(10.25);
    recv("train");
    recv("second");
    recv("third");
    EXPECT_EQ(live_trains(), 3);
    unload();
    EXPECT_EQ(live_trains(), 0);
}

TEST_F(train_test, unload_interrupts_scripts_that_never_return)
{
    for (const char* system : {"endless_compiled", "endless_interpreted", "endless_nested"}) {
        start(system, {system});
    }
    target(10.25);
    for (const char* system : {"endless_compiled", "endless_interpreted", "endless_nested"})
        EXPECT_EQ(recv(system).name1, "looping") << system;
    unload();
    EXPECT_EQ(live_trains(), 0);
}

TEST_F(train_test, a_reopened_module_shows_nothing_the_previous_load_left)
{
    start("train", {"clock"});
    target(10.25);
    recv("train");
    output_append("printed but never shown\n");
    unload();   // the worker's "[!] Terminating thread" stays unshown too
    game_host_destroy(host);
    open_host();
    run("Velocitrak.Think()");
    EXPECT_EQ(console_text(), "");
}

#ifdef _WIN32
// On Windows the last resort after the cooperative stop is TerminateThread; the lock
// the dead worker might have held is dropped, so the next load starts clean.
TEST_F(train_test, unload_stops_a_worker_no_interrupt_reaches_by_force)
{
    start("stuck", {"endless_finalizer"});
    target(10.25);
    EXPECT_EQ(recv("stuck").name1, "looping");
    unload();
    EXPECT_EQ(live_trains(), 0);   // its record stays with the stopped thread, untracked
    game_host_destroy(host);
    open_host();
    host->now = 10.0;
    run("Velocitrak.SetSimulationFPS(4)");
    start("fresh", {"clock"});
    target(10.25);
    recv("fresh");
    unload();
    EXPECT_EQ(live_trains(), 0);
}
#endif

}  // namespace
