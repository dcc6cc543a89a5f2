// Unload with trains still running, including workers stuck in endless loops,
// workers blocked on a stderr nobody reads, and workers unload has to leave behind.
#include "host/train_set.h"
#include "support/os_stream.h"
#include "tests/train_fixture.h"

#include <cstdio>
#include <thread>

namespace {

// Every wait unload makes, and the one report it may write.
constexpr double unload_bound = STOP_WAIT_ALL + STOP_WAIT_THREADS + ERROR_STREAM_WAIT_MS / 1000.0;

#ifdef _WIN32
const char left_behind_report[] = "velocitrak: 1 worker thread(s) did not stop at unload; stopped by force\n";
#else
const char left_behind_report[] = "velocitrak: 1 worker thread(s) did not stop at unload; module kept in memory\n";
#endif

// Trains whose finalizer no interrupt reaches; the file they wait for ends them.
class held_train_test : public train_test {
protected:
    std::string release_file;
    int (*records_held)(void) = nullptr;

    void SetUp() override
    {
        train_test::SetUp();
        records_held = seam<int (*)(void)>("velocitrak_test_records_held");
        release_file = ::testing::TempDir() + "velocitrak-release-" + std::to_string(process_id());
        for (char& c : release_file)
            if (c == '\\') c = '/';
        std::remove(release_file.c_str());
    }

    void TearDown() override
    {
        release();
        train_test::TearDown();
        std::remove(release_file.c_str());
    }

    // On Windows unload stops it with TerminateThread, which must not catch it inside
    // the C library (io.open): there it loops in Lua alone and is never released.
    void start_held(const std::string& train)
    {
        run("Velocitrak.LoadSystem('release', '" + release_file + "')");
#ifdef _WIN32
        start(train, {"endless_finalizer"});
#else
        start(train, {"held_finalizer"});
#endif
    }

    void release()
    {
        if (FILE* f = std::fopen(release_file.c_str(), "w")) std::fclose(f);
    }

    void wait_records_held(int n)
    {
        for (auto until = deadline(); records_held() != n;)
            if (!before(until)) return (void)(ADD_FAILURE() << "records held: " << records_held() << ", want " << n);
    }

    // A new host, as after a map change.
    void reopen()
    {
        game_host_destroy(host);
        open_host();
        host->now = 10.0;
        run("Velocitrak.SetSimulationFPS(4)");
    }

    // A new load whose one train runs and stops at the load's unload.
    void run_a_clean_load()
    {
        reopen();
        start("clock", {"clock"});
        target(10.25);
        recv("clock");
        unload();
    }

    // Unloads, and fails when that took longer than a generous multiple of its bound.
    void unload_within_bound()
    {
        auto began = std::chrono::steady_clock::now();
        unload();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took.count(), 4 * unload_bound) << "unload took " << took.count() << " s";
    }
};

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

// A worker blocked writing to a full stderr holds the stream (stdio's lock, the
// pipe): unload must neither wait on it nor report through it.
TEST_F(held_train_test, unload_never_waits_on_a_stderr_that_workers_hold)
{
    const struct {
        const char* stderr_is;
        int flooding_trains;
        bool report_fits;
    } cases[] = {
        {"a pipe with room", 0, true},
        {"a full pipe that workers are blocked on", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stderr_is);
        stderr_pipe pipe;
        ASSERT_TRUE(stderr_to_pipe(&pipe));
        start_held("held");
        for (int i = 0; i < c.flooding_trains; ++i) start("flood" + std::to_string(i), {"stderr_flood"});
        target(10.25);
        EXPECT_EQ(recv("held").name1, "looping");
        for (int i = 0; i < c.flooding_trains; ++i) EXPECT_EQ(recv("flood" + std::to_string(i)).name1, "writing");
        unload_within_bound();
#ifndef _WIN32
        EXPECT_EQ(records_held(), 1);   // the interrupt took every flooding worker out of its write
#endif
        std::string shown = stderr_pipe_drain(&pipe);
        stderr_restore(&pipe);
        // Any report is whole and counts only the held worker: the others left their writes.
        if (c.report_fits || shown.find("did not stop") != std::string::npos) {
            EXPECT_NE(shown.find(left_behind_report), std::string::npos) << shown.substr(0, 200);
        }
        release();
#ifndef _WIN32
        wait_records_held(0);
#endif
        std::remove(release_file.c_str());
        reopen();
    }
}

#ifndef _WIN32
// A worker the trains' wait gives up on that ends during the registry's last wait:
// nothing is kept, so unload says nothing of it and frees the output lock.  The
// release comes in the middle of that last wait; should a loaded machine miss it,
// what unload says must still match what it kept.
TEST_F(held_train_test, a_worker_that_ends_in_the_last_wait_of_unload_is_not_reported_kept)
{
    stderr_pipe pipe;
    ASSERT_TRUE(stderr_to_pipe(&pipe));
    start_held("held");
    target(10.25);
    EXPECT_EQ(recv("held").name1, "looping");
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::duration<double>(STOP_WAIT_ALL + STOP_WAIT_THREADS / 2));
        release();
    });
    unload();
    int held = records_held();
    releaser.join();
    std::string shown = stderr_pipe_drain(&pipe);
    stderr_restore(&pipe);
    bool said_kept = shown.find("module kept in memory") != std::string::npos;
    if (held == 0) {
        EXPECT_FALSE(said_kept) << shown;
    } else {
        EXPECT_TRUE(said_kept) << "a worker was left behind unsaid";
    }
    wait_records_held(0);
}

// Unload gives up on a worker it cannot stop and forgets its record; the worker,
// when it ends at last, frees the record, its Lua state, rings and thread itself.
TEST_F(held_train_test, a_worker_left_behind_at_unload_frees_what_it_owns_when_it_ends)
{
    start_held("held");
    start("clock", {"clock"});
    target(10.25);
    EXPECT_EQ(recv("held").name1, "looping");
    recv("clock");
    unload_within_bound();
    EXPECT_EQ(live_trains(), 0);
    EXPECT_EQ(records_held(), 1);
    release();
    wait_records_held(0);
    run_a_clean_load();
    EXPECT_EQ(records_held(), 0);
}

// A later load's clean unload must not destroy the output lock that a worker left
// behind at an earlier one still takes: its last lines wait on the lock a test holds.
TEST_F(held_train_test, a_clean_unload_keeps_the_lock_a_worker_left_behind_earlier_still_takes)
{
    auto hold_output = seam<void (*)(int)>("velocitrak_test_hold_output");
    start_held("held");
    target(10.25);
    EXPECT_EQ(recv("held").name1, "looping");
    unload_within_bound();
    for (int load = 2; load <= 3; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        run_a_clean_load();   // only the first load's worker still runs
        EXPECT_EQ(records_held(), 1);
    }
    hold_output(1);
    release();
    auto until = deadline(1.0);
    while (records_held() != 0 && before(until)) {
    }
    EXPECT_EQ(records_held(), 1) << "the worker ended without waiting for the lock";
    hold_output(0);
    wait_records_held(0);
    run_a_clean_load();   // with the last one ended, as ever
    EXPECT_EQ(records_held(), 0);
}
#endif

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
