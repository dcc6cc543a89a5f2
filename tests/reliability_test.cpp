// Faults and hostile input against trains: allocation failures at every site of a
// start, host functions that raise at every call site, scripts that replace what
// the module gives them or misbehave, and a rate too fine to move the clock.
#include "support/fault_inject.h"
#include "tests/sabotage.h"
#include "tests/train_fixture.h"

#include <thread>

namespace {

class reliability_test : public train_test {
protected:
    void SetUp() override
    {
        train_test::SetUp();
        run(sabotage_source);
    }

    // A train that prints from Initialize on the game thread and runs: the output
    // lock is free, the lists are sound and a worker thread can start.
    void probe_a_start_works()
    {
        output.clear();
        int before = live_trains();
        run("probe = {}; Velocitrak.InitializeTrain(probe)");
        wait_output("speed=nil\tmode=nil\n");
        EXPECT_EQ(live_trains(), before + 1);
        run("Velocitrak.DeinitializeTrain(probe)");
        wait_live(before);
    }

    void expect_unbound_and_inert(const std::string& train)
    {
        EXPECT_EQ(string(train + "._sim_userdata"), "nil");
        run("Velocitrak.SendMessage(" + train + ", 1, '', '', 0, 0); Velocitrak.DeinitializeTrain(" + train + ")");
        EXPECT_EQ(number("select('#', Velocitrak.RecvMessage(" + train + "))"), 0);
        EXPECT_EQ(host->unbalanced_calls, 0);
    }
};

TEST_F(reliability_test, every_allocation_of_a_start_can_fail_and_running_trains_carry_on)
{
    const struct {
        fault_site site;
        int nth;   // the ring site is consulted twice per ring: record, then slots
        const char* why;
    } cases[] = {
        {FAULT_PAIRS_ALLOC, 1, "out of memory"},
        {FAULT_STATE_ALLOC, 1, "out of memory for its Lua state"},
        {FAULT_RECORD_ALLOC, 1, "out of memory for its record and rings"},
        {FAULT_RING_ALLOC, 1, "out of memory for its record and rings"},
        {FAULT_RING_ALLOC, 2, "out of memory for its record and rings"},
        {FAULT_RING_ALLOC, 3, "out of memory for its record and rings"},
        {FAULT_RING_ALLOC, 4, "out of memory for its record and rings"},
        {FAULT_THREAD_ENTRY_ALLOC, 1, "no thread"},
        {FAULT_THREAD_START, 1, "no thread"},
    };
    start("running", {"echo", "load_systems"});
    double t = 10.0;
    int number = 1;   // the running train's: each start takes the next, failed or not
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.site) + "/" + std::to_string(c.nth));
        host->console.clear();
        fail_after(c.site, c.nth);
        run("Velocitrak.LoadSystem('speed', 'for the victim')");
        run("victim = {}; Velocitrak.InitializeTrain(victim)");
        ASSERT_FALSE(host->console.empty());
        EXPECT_EQ(host->console.back().text(),
                  "Railwright: cannot start train " + std::to_string(++number) + " (" + c.why + ")\n");
        EXPECT_EQ(host->console.back().parts[0].color.b, 127);   // a start-up problem's colour
        EXPECT_EQ(load_list(), "") << "the failed start left its pairs for the next";
        expect_unbound_and_inert("victim");
        EXPECT_EQ(live_trains(), 1);
        run("Velocitrak.SendMessage(running, 9, 'still', 'here', 0, 0)");
        target(t += 0.25);
        EXPECT_EQ(recv("running").name1, "still");
    }
    probe_a_start_works();
    unload();
    EXPECT_EQ(live_trains(), 0);
}

TEST_F(reliability_test, a_fault_armed_for_a_later_start_spares_the_earlier_ones)
{
    run("Velocitrak.RegisterSystem('load_systems', 'worker/load_systems.lua')");
    fail_after(FAULT_RING_ALLOC, 6);   // the second ring's slots of the second start
    run("first = {}; Velocitrak.InitializeTrain(first); second = {}; Velocitrak.InitializeTrain(second)");
    EXPECT_EQ(string("type(first._sim_userdata)"), "userdata");
    expect_unbound_and_inert("second");
    EXPECT_EQ(live_trains(), 1);
    probe_a_start_works();
}

// Each call site of a start at which the host can raise: the error reaches the
// game's caller, the train stays unbound, and the next start finishes the job.
TEST_F(reliability_test, host_functions_that_raise_during_a_start)
{
    const struct {
        const char* function;
        int nth;
        fault_site fault;   // FAULT_SITE_COUNT: none
    } cases[] = {
        {"CurTime", 1, FAULT_SITE_COUNT},   // the start time
        {"Read", 1, FAULT_SITE_COUNT},      // the first fixed script
        {"Read", 2, FAULT_SITE_COUNT},      // the second fixed script
        {"Read", 3, FAULT_SITE_COUNT},      // the registered system
        {"Read", 4, FAULT_SITE_COUNT},      // the missing system
        {"Color", 1, FAULT_SITE_COUNT},     // the "File not found!" report
        {"MsgC", 1, FAULT_SITE_COUNT},
        {"MsgC", 2, FAULT_RECORD_ALLOC},    // the out-of-memory report
        {"MsgC", 2, FAULT_THREAD_START},    // the no-thread report
    };
    run("Velocitrak.RegisterSystem('load_systems', 'worker/load_systems.lua');"
        "Velocitrak.RegisterSystem('missing', 'worker/missing.lua')");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.nth) + " fault " + std::to_string(c.fault));
        if (c.fault != FAULT_SITE_COUNT) fail_after(c.fault, 1);
        run("sabotage('" + std::string(c.function) + "', " + std::to_string(c.nth) + ")");
        run("Velocitrak.LoadSystem('speed', 'for the victim')");
        std::string error = run_error("victim = {}; Velocitrak.InitializeTrain(victim)");
        EXPECT_NE(error.find(std::string("injected ") + c.function), std::string::npos) << error;
        EXPECT_EQ(load_list(), "") << "the failed start left its pairs for the next";
        expect_unbound_and_inert("victim");
        EXPECT_EQ(live_trains(), 0);
        probe_a_start_works();
    }
    unload();
    EXPECT_EQ(live_trains(), 0);
}

// The game's Lua may raise at any of its operations that allocate: out of memory,
// or a finalizer that raises as it runs there.  At each such operation of each call
// below the error reaches the caller (but for the store that unbinds a start that
// gave up, whose error is dropped: the record is gone either way), and afterwards
// the module works as before: lines printed are shown, trains start and stop,
// nothing is left bound or running.
TEST_F(reliability_test, an_error_at_any_allocation_of_the_game_leaves_the_module_working)
{
    const struct {
        const char* call;
        const char* before;   // run first, with no error armed
    } cases[] = {
        {"Velocitrak.Think()", ""},   // with a line waiting
        {"victim = {}; Velocitrak.InitializeTrain(victim)", ""},
        // a start that gives up once bound, so it unbinds the train again
        {"victim = setmetatable({}, {__newindex = function() end}); Velocitrak.InitializeTrain(victim)", ""},
        {"Velocitrak.DeinitializeTrain(victim)", "victim = {}; Velocitrak.InitializeTrain(victim)"},
    };
    run("Velocitrak.RegisterSystem('load_systems', 'worker/load_systems.lua')");
    for (const auto& c : cases) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(c.call) + ": allocation " + std::to_string(n));
            ASSERT_LT(n, 100) << "the call never completed";
            run(c.before);
            output_append("waiting\n");
            host->lua.raise_at_allocation = n;
            bool raised = !game_host_run_string(host, c.call);
            bool reached = host->lua.raise_at_allocation == 0;
            host->lua.raise_at_allocation = 0;
            EXPECT_TRUE(reached || !raised);
            if (raised) {
                EXPECT_NE(host->error.find("not enough memory"), std::string::npos) << host->error;
            }
            run("if victim then Velocitrak.DeinitializeTrain(rawget(_G, 'victim')) end; victim = nil");
            wait_live(0);
            output_append("still shown\n");
            wait_output("still shown\n");
            probe_a_start_works();
            if (!reached) break;
        }
    }
    EXPECT_EQ(host->unbalanced_calls, 0);
    unload();
    EXPECT_EQ(live_trains(), 0);
}

// An addon's detour of a host function a start calls starts another train: the
// nested start is a start like any other, with the pairs recorded since the outer
// one began, and the outer one goes on with its own state and pairs.  A nested
// start that fails is the detour's error: caught, the outer start goes on; let
// through, the outer start fails as for any host error and leaves nothing behind.
TEST_F(reliability_test, a_start_from_inside_a_start_runs_and_the_outer_one_goes_on)
{
    const char* const refusing =   // takes no binding; a stop's nil it takes
        "setmetatable({}, {__newindex = function(_, _, v) if v then error('inner refused', 0) end end})";
    const struct {
        const char* function;
        int nth;
        const char* inner;   // the nested start's train
        bool caught;         // the detour calls InitializeTrain through pcall
    } cases[] = {
        {"CurTime", 1, "{}", false},   // before the outer start has a state
        {"Read", 1, "{}", false},      // the first fixed script: the outer state is half built
        {"Read", 3, "{}", true},       // the registered system
        {"Color", 1, "{}", false},     // the "File not found!" report
        {"MsgC", 1, "{}", true},
        {"Read", 3, refusing, true},
        {"MsgC", 1, refusing, false},
    };
    run("Velocitrak.RegisterSystem('echo', 'worker/echo.lua');"
        "Velocitrak.RegisterSystem('missing', 'worker/missing.lua');"
        "Velocitrak.RegisterSystem('load_systems', 'worker/load_systems.lua')");
    double t = 10.0;
    for (const auto& c : cases) {
        bool inner_runs = c.inner[0] == '{';
        bool outer_runs = inner_runs || c.caught;
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.nth) + (inner_runs ? "" : " refusing") +
                     (c.caught ? " caught" : " uncaught"));
        output.clear();
        run(std::string("inner = ") + c.inner + "; Velocitrak.LoadSystem('speed', 'outer')");
        run(std::string("reenter('") + c.function + "', " + std::to_string(c.nth) +
            ", function() Velocitrak.LoadSystem('speed', 'inner'); " +
            (c.caught ? "pcall(Velocitrak.InitializeTrain, inner)" : "Velocitrak.InitializeTrain(inner)") + " end)");
        host->now = t;   // a clock more than a second behind its target jumps without steps
        if (outer_runs) {
            run("outer = {}; Velocitrak.InitializeTrain(outer)");
            wait_output("speed=outer\tmode=nil\n");
        } else {
            EXPECT_NE(run_error("outer = {}; Velocitrak.InitializeTrain(outer)").find("inner refused"),
                      std::string::npos);
            expect_unbound_and_inert("outer");
        }
        wait_output("speed=inner\tmode=nil\n");   // its Initialize ran, bound or not
        EXPECT_EQ(load_list(), "");
        EXPECT_EQ(live_trains(), int(outer_runs) + int(inner_runs));
        for (const char* train : {"outer", "inner"}) {
            if (std::string(train) == "outer" ? !outer_runs : !inner_runs) continue;
            run(std::string("Velocitrak.SendMessage(") + train + ", 4, '" + train + "', 'runs', 0, 0)");
            target(t += 0.25);
            EXPECT_EQ(recv(train).name1, train);
        }
        if (!inner_runs) expect_unbound_and_inert("inner");
        run("Velocitrak.DeinitializeTrain(outer); Velocitrak.DeinitializeTrain(inner)");
        wait_live(0);
        probe_a_start_works();
    }
    unload();
    EXPECT_EQ(live_trains(), 0);
}

// A detour that starts a train at every call, without end: the start 16 deep raises
// an error instead of overflowing the game thread's stack, every start in the nest
// fails with it and leaves nothing behind.
TEST_F(reliability_test, a_detour_that_starts_a_train_at_every_call_gets_an_error)
{
    run("Velocitrak.RegisterSystem('load_systems', 'worker/load_systems.lua'); real_read = file.Read;"
        "file.Read = function(...) Velocitrak.InitializeTrain({}) return real_read(...) end");
    EXPECT_NE(run_error("Velocitrak.InitializeTrain({})").find("InitializeTrain called from inside 16 starts"),
              std::string::npos);
    run("file.Read = real_read");
    EXPECT_EQ(live_trains(), 0);
    probe_a_start_works();
}

// The detour starts the very train being started: the train ends with one worker,
// the outer start's, and the nested start's worker stops.
TEST_F(reliability_test, a_train_started_again_from_inside_its_own_start_keeps_one_worker)
{
    run("Velocitrak.RegisterSystem('echo', 'worker/echo.lua'); train = {}");
    run("reenter('Read', 1, function() Velocitrak.InitializeTrain(train) end)");
    run("Velocitrak.InitializeTrain(train)");
    wait_output("[!] Terminating thread\n");   // the nested start's worker
    wait_live(1);
    run("Velocitrak.SendMessage(train, 5, '', '', 0, 0)");
    target(10.25);
    EXPECT_EQ(recv("train").id, 5);
    run("Velocitrak.DeinitializeTrain(train)");
    wait_live(0);
}

// A train object that does not keep the record stored in it (its __newindex drops
// or changes the store, or starts a train itself) gets no worker, which nothing
// could reach or stop: starts again and again leave none running.
TEST_F(reliability_test, a_train_that_does_not_keep_its_binding_gets_no_worker)
{
    const std::string not_kept = " (the train object does not give back the _sim_userdata stored in it)\n";
    const struct {
        const char* newindex;
        std::string outcome;   // the start's console line, or the error it raised
    } cases[] = {
        {"function() end", not_kept},
        {"function(t, k) rawset(t, k, false) end", not_kept},
        {"function(t, k, v) if v ~= nil then Velocitrak.InitializeTrain(t) end rawset(t, k, v) end",
         "InitializeTrain called while a start stores _sim_userdata"},
    };
    run("Velocitrak.RegisterSystem('load_systems', 'worker/load_systems.lua')");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newindex);
        host->console.clear();
        run(std::string("train = setmetatable({}, {__newindex = ") + c.newindex + "})");
        run("errors = {} for i = 1, 3 do errors[i] = select(2, pcall(Velocitrak.InitializeTrain, train)) end");
        std::string shown = console_text() + string("errors[1]") + string("errors[3]");
        EXPECT_NE(shown.find(c.outcome), std::string::npos) << shown;
        EXPECT_EQ(live_trains(), 0);
        run("Velocitrak.DeinitializeTrain(train)");
    }
    probe_a_start_works();
}

// Every Think's colour call, an addon's detour, calls Think again (once: the detour
// does not call itself) while a worker prints: the nested Think leaves the buffer the
// worker fills alone (ThreadSanitizer sees no race) and every line is shown once, in
// order.
TEST_F(reliability_test, a_think_from_inside_its_console_call_while_a_worker_prints_loses_no_line)
{
    run("Velocitrak.SetSimulationFPS(200)");
    start("train", {"counting_print"});
    run("plain_Color = Color; local inside = false;"
        "Color = function(...) if not inside then inside = true Velocitrak.Think() inside = false end "
        "return plain_Color(...) end");
    target(10.9);   // 180 steps, the clock within a second of the target
    wait_output("line 150\n");
    settle("train");
    flush();
    run("Color = plain_Color");
    std::string expected;
    int lines = 0;
    while (output.find("line " + std::to_string(lines + 1) + "\n") != std::string::npos) {
        ++lines;
        expected += "line " + std::to_string(lines) + "\n";
    }
    EXPECT_GE(lines, 150);
    EXPECT_EQ(output, expected);
}

TEST_F(reliability_test, host_functions_that_raise_outside_a_start)
{
    run("Velocitrak.RegisterSystem('load_systems', 'worker/load_systems.lua')");
    run("sabotage('Msg', 1)");
    EXPECT_NE(run_error("Velocitrak.RegisterSystem('lost', 'worker/echo.lua')").find("injected Msg"),
              std::string::npos);
    EXPECT_EQ(system_list(), "load_systems\nworker/load_systems.lua\n");
    for (const char* function : {"MsgC", "Color"}) {
        output_append("pending\n");
        run(std::string("sabotage('") + function + "', 1)");
        EXPECT_NE(run_error("Velocitrak.Think()").find("injected"), std::string::npos);
        probe_a_start_works();   // its Initialize takes the output lock on this thread
    }
}

// Scripts that replace or break what the module relies on.  Registered systems stay
// for every later train, so each script gets a process.
struct hostile_case {
    const char* system;
    std::vector<const char*> shown;   // lines that reach the console, in order
    const char* part = "";            // or, for a text that varies (an address), its start
};

class hostile_script : public train_test, public ::testing::WithParamInterface<hostile_case> {
};

TEST_P(hostile_script, gets_the_documented_outcome_and_cannot_break_the_loop)
{
    const hostile_case& c = GetParam();
    run("Velocitrak.SetSimulationFPS(8)");
    start("train", {c.system});
    target(11.0);   // eight steps
    std::string expected = c.part;
    for (const char* line : c.shown) expected += std::string(line) + "\n";
    // The reports of cut lines come at the end of each flush: look past them.
    auto lines_shown = [this] {
        std::string lines;
        for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = output.substr(at, end + 1 - at);
            if (line.find("of worker output cut short") == std::string::npos) lines += line;
        }
        return lines;
    };
    for (auto until = deadline(); (flush(), lines_shown().find(expected) == std::string::npos);)
        ASSERT_TRUE(before(until)) << "never shown:\n" << expected << "\noutput:\n" << output;
    for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 8190u) << "a huge text reached the console";
    run("Velocitrak.DeinitializeTrain(train)");
    wait_output("[!] Terminating thread\n");
}

const std::string error_line = std::string(8190 - 5, 'E') + "[...]";
const std::string cut_line = std::string(8190 - 5, 'x') + "[...]";

INSTANTIATE_TEST_SUITE_P(
    reliability, hostile_script,
    ::testing::Values(
        hostile_case{"hostile_globals", {"no new global CurrentTime"}},
        hostile_case{"hostile_top_level", {"no global Initialize"}},
        hostile_case{"hostile_tostring", {"still reported"}},
        hostile_case{"error_table", {}, "\ntable: 0x"},
        hostile_case{"hostile_print", {"print replaced", "print replaced"}},
        hostile_case{"hostile_tostring_results", {cut_line.c_str(), cut_line.c_str(),
                                                  "[string \"worker/hostile_tostring_results.lua\"]:7: "
                                                  "'tostring' must return a string to 'print'",
                                                  "back to normal"}},
        hostile_case{"hostile_errors", {"nil", error_line.c_str(), "shown through __tostring", "42", "true"}},
        hostile_case{"hostile_send", {"SendMessage replaced", "SendMessage replaced"}}),
    [](const auto& info) { return std::string(info.param.system); });

TEST_F(reliability_test, a_script_that_overwrites_userdata_sends_only_while_it_holds_the_record)
{
    start("train", {"hostile_userdata"});
    target(11.0);
    EXPECT_EQ(recv("train").id, 1);
    EXPECT_EQ(recv("train").id, 4);
    settle("train");
    message m;
    EXPECT_FALSE(try_recv("train", &m));
}

TEST_F(reliability_test, a_replaced_send_message_leaves_the_modules_own_in_place)
{
    start("train", {"hostile_send"});
    run("Velocitrak.SendMessage(train, 5, '', '', 0, 0)");
    target(10.25);
    message m = recv("train");
    EXPECT_EQ(m.id, 5);
    EXPECT_EQ(m.name1, "via the saved original");
}

// A rate so high that one step is below the clock's resolution would never end a
// pass: the train pauses instead, as for a rate of zero, and still stops.
TEST_F(reliability_test, a_rate_too_fine_to_move_the_clock_pauses_the_train)
{
    start("train", {"clock"});
    target(10.25);
    EXPECT_EQ(recv("train").value1, 10.0);
    settle("train");
    run("Velocitrak.SetSimulationFPS(1e20)");
    target(10.75);
    settle("train");   // passes still end
    run("Velocitrak.SetSimulationFPS(4)");
    EXPECT_EQ(recv("train").value1, 10.25);
    run("Velocitrak.SetSimulationFPS(1e20); Velocitrak.DeinitializeTrain(train)");
    wait_output("[!] Terminating thread\n");
}

// By design a start waits for Initialize on the game thread, and nothing bounds it:
// a script that never returns holds the game thread for good.  The child process
// shows it: InitializeTrain is still running when its watchdog ends the process.
TEST_F(reliability_test, an_initialize_that_never_returns_holds_the_game_thread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    run("Velocitrak.RegisterSystem('endless_initialize', 'worker/endless_initialize.lua')");
    EXPECT_EXIT(
        {
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                fprintf(stderr, "InitializeTrain still running\n");
                fflush(stderr);
                _exit(3);
            }).detach();
            game_host_run_string(host, "Velocitrak.InitializeTrain({})");
            _exit(0);
        },
        ::testing::ExitedWithCode(3), "InitializeTrain still running");
}

}  // namespace
