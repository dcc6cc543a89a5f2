// The worker loop: stepping, catch-up, the rate, errors in steps, stopping.
#include "tests/train_fixture.h"

namespace {

TEST_F(train_test, steps_up_to_the_target_and_catches_up_only_beyond_a_second)
{
    start("train", {"clock"});
    settle("train");   // target 0 is behind the clock: no steps
    message m;
    EXPECT_FALSE(try_recv("train", &m));

    target(11.0);   // exactly one second ahead: stepped through
    EXPECT_EQ(step_times("train", 4), (std::vector<double>{10.0, 10.25, 10.5, 10.75}));
    settle("train");
    EXPECT_FALSE(try_recv("train", &m));

    target(12.5);   // 1.5 seconds ahead: the clock jumps, no step in that pass
    settle("train");
    EXPECT_FALSE(try_recv("train", &m));
    target(12.75);
    EXPECT_EQ(recv("train").value1, 12.5);
    settle("train");
    EXPECT_FALSE(try_recv("train", &m));
}

// A train more than a second behind jumps to the target; the next Think says how
// many trains jumped and the seconds they skipped since the last such line, at most
// once per 10 s of game time, and the host's figures keep each train's jumps.
TEST_F(train_test, jumps_are_shown_at_most_once_per_ten_seconds_of_game_time)
{
    start("a", {"clock"});
    start("b", {"clock"});
    const struct {
        double target;
        const char* skipped;   // the line's seconds, or null for no line
    } ticks[] = {
        {11.0, nullptr},   // exactly a second behind: stepped through
        {13.5, "5.0"},     // both jump 2.5 s: the first line comes at once
        {16.0, nullptr},   // both jump again, 2.5 s of game time after the line
        {16.5, nullptr},   // stepped
        {23.5, "19.0"},    // 7 s more each, and 10 s since the line: both jumps of each
        {24.0, nullptr},   // nothing to tell
        {30.0, nullptr},   // 6 s each, 6.5 s after the line
        {34.0, "20.0"},    // 4 s each, 10.5 s after
    };
    for (const auto& tick : ticks) {
        SCOPED_TRACE(tick.target);
        target(tick.target);
        settle("a");
        settle("b");
        output.clear();
        flush();
        std::string shown;   // the module's own lines among the workers'
        for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
            if (output.compare(at, 12, "Railwright: ") == 0) shown += output.substr(at, end + 1 - at);
        std::string line = tick.skipped ? std::string("Railwright: 2 train(s) fell more than a second behind and "
                                                      "jumped ahead, skipping ") +
                                              tick.skipped +
                                              " simulated second(s) in all; the likely cause: more busy trains "
                                              "than free cores\n"
                                        : std::string();
        EXPECT_EQ(shown, line);
    }
    unload();
    ASSERT_EQ(host->trains.size(), 2u);
    for (const velocitrak_train_figures& t : host->trains) {
        EXPECT_EQ(t.jumps, 5u);
        EXPECT_EQ(t.seconds_skipped, 22.0);
    }
}

TEST_F(train_test, a_new_rate_changes_the_next_steps)
{
    start("train", {"clock"});
    target(10.5);
    EXPECT_EQ(step_times("train", 2), (std::vector<double>{10.0, 10.25}));
    settle("train");
    run("Velocitrak.SetSimulationFPS(2)");
    target(11.5);
    EXPECT_EQ(step_times("train", 2), (std::vector<double>{10.5, 11.0}));
}

TEST_F(train_test, rates_that_cannot_advance_the_clock_pause_the_train)
{
    start("train", {"clock"});
    target(10.5);
    EXPECT_EQ(step_times("train", 2), (std::vector<double>{10.0, 10.25}));
    settle("train");
    for (const char* rate : {"0", "-4", "1/0", "-1/0", "0/0", "5e-324"}) {
        run(std::string("Velocitrak.SetSimulationFPS(") + rate + ")");
        target(10.75);
        settle("train");
        message m;
        EXPECT_FALSE(try_recv("train", &m)) << rate;
    }
    run("Velocitrak.SetSimulationFPS(4)");
    EXPECT_EQ(recv("train").value1, 10.5);   // the clock held where it was
    run("Velocitrak.SetSimulationFPS(0/0)");
    run("Velocitrak.DeinitializeTrain(train)");
    wait_output("[!] Terminating thread\n");
}

TEST_F(train_test, errors_in_steps_are_reported_and_stepping_goes_on)
{
    start("failing", {"fails"});
    target(10.75);
    wait_output("boom at 10\nboom at 10.25\nboom at 10.5\n");
    run("Velocitrak.DeinitializeTrain(failing)");
    wait_output("[!] Terminating thread\n");
}

TEST_F(train_test, a_missing_think_fails_every_step)
{
    start("train", {});
    wait_output("attempt to call a nil value\n");   // Initialize is missing too
    target(10.5);
    wait_output("attempt to call a nil value\nattempt to call a nil value\nattempt to call a nil value\n");
}

// However a script shapes Think, each step reports what the step raised, with the
// text the runtime gives a call made from C.
TEST_F(train_test, every_shape_of_think_reports_its_own_error_text)
{
    struct think_case {
        const char* kind;
        const char* shown;   // two steps' reports
    };
    const think_case cases[] = {
        {"level_two", "raised at level 2\nraised at level 2\n"},
        {"c_function", "bad argument #1 to '?' (string expected, got no value)\n"
                       "bad argument #1 to '?' (string expected, got no value)\n"},
        {"number", "attempt to call a number value\nattempt to call a number value\n"},
        {"callable_table", "called as a table\ncalled as a table\n"},
        {"raising_index", "looked up Think\nlooked up Think\n"},
        {"yields", "attempt to yield across C-call boundary\nattempt to yield across C-call boundary\n"},
        {"replaces_itself", "first Think\nsecond Think\nsecond Think\n"},
        {"becomes_a_number", "a function once\nattempt to call a number value\nattempt to call a number value\n"},
        {"clears_current_time", "saw a number\nsaw a number\nsaw a number\n"},
    };
    run("Velocitrak.RegisterSystem('think_kinds', 'worker/think_kinds.lua')");
    double clock = 10.0;
    for (const think_case& c : cases) {
        host->now = clock + 1.0;   // each train starts its clock at CurTime
        run(std::string("Velocitrak.LoadSystem('think_kind', '") + c.kind + "'); train = {}; Velocitrak.InitializeTrain(train)");
        target(clock + 1.75);
        wait_output(c.shown);
        run("Velocitrak.DeinitializeTrain(train)");
        wait_output("[!] Terminating thread\n");
        output.clear();
        clock += 1.0;
    }
}

TEST_F(train_test, a_slow_train_still_ends_its_pass_and_stops)
{
    run("Velocitrak.SetSimulationFPS(100)");
    start("train", {"slow"});
    target(10.9);
    recv("train");
    run("Velocitrak.DeinitializeTrain(train)");
    // The target keeps running ahead faster than the train can step, as the game's
    // clock does for an overloaded train; the stop must still come through.
    double t = 10.9;
    for (auto until = deadline(); flush().find("[!] Terminating thread\n") == std::string::npos;) {
        t += 0.9;
        target(t);
        ASSERT_TRUE(before(until)) << "the worker never ended its pass";
    }
}

TEST_F(train_test, stop_ends_the_worker_and_its_binding)
{
    start("train", {"clock"});
    target(10.25);
    recv("train");
    run("saved = train._sim_userdata; Velocitrak.DeinitializeTrain(train)");
    EXPECT_EQ(string("train._sim_userdata"), "nil");
    wait_output("[!] Terminating thread\n");
    run("Velocitrak.DeinitializeTrain(train)");   // twice: nothing more happens
    EXPECT_EQ(host->unbalanced_calls, 0);
    wait_live(0);   // the worker freed its state and rings
}

}  // namespace
