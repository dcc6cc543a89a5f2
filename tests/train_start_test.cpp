// Train start: script loading, LoadSystems, Initialize, and failures on the way.
#include "tests/served_fixture.h"
#include "tests/platform.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#endif

namespace {

TEST_F(train_test, scripts_load_in_order_fixed_ones_first)
{
    start("train", {"order_a", "order_b"});
    wait_output("sv_velocitrak sh_breakdown a b\n");
    output.clear();
    start("second", {});   // systems stay registered for every later train
    wait_output("sv_velocitrak sh_breakdown a b\n");
}

TEST_F(train_test, load_systems_pairs_reach_only_the_next_train_and_the_later_pair_wins)
{
    run("Velocitrak.LoadSystem('speed', 'slow'); Velocitrak.LoadSystem('speed', 'fast');"
        "Velocitrak.LoadSystem('mode', 7)");
    start("first", {"load_systems"});
    wait_output("speed=fast\tmode=7\n");
    output.clear();
    start("second", {});
    wait_output("speed=nil\tmode=nil\n");
}

TEST_F(train_test, load_problems_are_reported_and_the_train_still_starts)
{
    run("Velocitrak.LoadSystem('speed', 'fast')");
    run("Velocitrak.RegisterSystem('gone', 'worker/missing.lua')");
    start("train", {"broken_syntax", "runtime_error", "not_a_table", "clock"});
    std::vector<std::string> reports;
    for (const console_call& c : host->console)
        if (c.msgc) {
            EXPECT_EQ(c.parts.size(), 1u);
            EXPECT_EQ(c.parts[0].color.r, 255);
            EXPECT_EQ(c.parts[0].color.g, 0);
            EXPECT_EQ(c.parts[0].color.b, 127);
            reports.push_back(c.text());
        }
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], "File not found!");
    EXPECT_EQ(reports[1].rfind("[string \"worker/broken_syntax.lua\"]:1:", 0), 0u) << reports[1];
    EXPECT_EQ(reports[2], "[string \"worker/runtime_error.lua\"]:1: top level failure");
    EXPECT_NE(reports[3].find("attempt to index"), std::string::npos) << reports[3];
    target(10.25);
    EXPECT_EQ(recv("train").value1, 10.0);
}

TEST_F(train_test, nothing_is_bound_while_scripts_load_and_initialize)
{
    start("train", {"quiet_start"});
    wait_output("CurrentTime in Initialize: nil\tfirst:\n");
    target(10.25);
    message m = recv("train");
    EXPECT_EQ(m.id, 3);
    EXPECT_EQ(m.value1, 10.0);
}

// What a script can change of its thread never reaches the train started after it:
// no thread runs two trains.
TEST_F(train_test, a_train_started_after_a_stopped_one_finds_a_new_thread)
{
    start("first", {"thread_view"});
    target(10.25);
    message fresh = recv("first");
    message fresh_os = recv("first");
    run("Velocitrak.SendMessage(first, 2, '', '', 0, 0)");
    target(10.5);
    message spoiled = recv("first");
    message spoiled_os = recv("first");
    EXPECT_EQ(spoiled.value1, 34);
    if (fresh.value2 != -1) {
        EXPECT_NE(spoiled.value2, fresh.value2) << "the rounding mode changed";
    }
    if (fresh_os.value2 != -100) {
        EXPECT_NE(spoiled_os.value2, fresh_os.value2) << "the timer slack changed";
        EXPECT_EQ(spoiled_os.name1, "spoiled");
    }
    if (fresh_os.value1 != -100 && fresh_os.value1 < 19) {
        EXPECT_NE(spoiled_os.value1, fresh_os.value1) << "the priority changed";
    }
    run("Velocitrak.DeinitializeTrain(first)");
    wait_live(0);
    start("second", {"thread_view"});
    target(10.75);
    message next = recv("second");
    message next_os = recv("second");
    const struct {
        const char* what;
        double fresh, next;
    } carried[] = {
        {"errno", fresh.value1, next.value1},
        {"rounding mode", fresh.value2, next.value2},
        {"priority", fresh_os.value1, next_os.value1},
        {"timer slack", fresh_os.value2, next_os.value2},
    };
    for (const auto& c : carried) EXPECT_EQ(c.next, c.fresh) << c.what;
    EXPECT_EQ(fresh_os.name1.empty(), next_os.name1.empty());
    EXPECT_NE(next_os.name1, "spoiled");
    run("Velocitrak.DeinitializeTrain(second)");
    wait_live(0);
}

// A start's scripts run on the game thread: a rounding mode set there, in a script's
// top level or in Initialize, stays with the start and never reaches the game.
TEST_F(served_train_test, a_rounding_mode_set_while_a_train_starts_stays_out_of_the_game)
{
    serve("worker/rounding.lua",
          "local ffi = require('ffi')\n"
          "pcall(ffi.cdef, 'int fegetround(void); int fesetround(int); unsigned _controlfp(unsigned, unsigned);')\n"
          "local function upward()   -- through the C library where it is in reach\n"
          "  if pcall(function() ffi.C.fesetround(0x800) end) then return ffi.C.fegetround() == 0x800 end\n"
          "  return pcall(function() ffi.C._controlfp(0x200, 0x300) end)\n"
          "end\n"
          "local top = upward()\n"
          "function Initialize() print('upward:', top, upward()) end\n"
          "function Think() end");
    start("train", {"rounding"});
    std::vector<std::string> lines = wait_report_lines(1);
    if (lines[0] == "upward:\tfalse\tfalse") GTEST_SKIP() << "no rounding mode in the scripts' reach";
    EXPECT_EQ(lines[0], "upward:\ttrue\ttrue");
    volatile double tiny = 1e-20;
    EXPECT_EQ(1.0 + tiny, 1.0) << "the game thread rounds upward";
    run("Velocitrak.DeinitializeTrain(train)");
    wait_live(0);
}

// What the OS keeps of the game thread that a start's script may change and the
// thread may take back: after the start it is as before.
TEST_F(served_train_test, a_start_gives_the_game_thread_back_its_cpus_name_and_signals)
{
#ifdef _WIN32
    serve("worker/thread_spoiler.lua",
          "local ffi = require('ffi')\n"
          "ffi.cdef('void* GetCurrentThread(void); int SetThreadPriority(void*, int);'\n"
          "  .. 'uintptr_t SetThreadAffinityMask(void*, uintptr_t);')\n"
          "local k = ffi.load('kernel32')\n"
          "function Initialize()\n"
          "  k.SetThreadPriority(k.GetCurrentThread(), 2) k.SetThreadAffinityMask(k.GetCurrentThread(), 1)\n"
          "  print('spoiled')\n"
          "end\n"
          "function Think() end");
    HANDLE self = GetCurrentThread();
    int priority = GetThreadPriority(self);
    start("train", {"thread_spoiler"});
    EXPECT_EQ(GetThreadPriority(self), priority);
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    EXPECT_EQ(SetThreadAffinityMask(self, process), process) << "the game thread's cpus changed";
#else
    serve("worker/thread_spoiler.lua",
          "local ffi = require('ffi')\n"
          "ffi.cdef('int sched_setaffinity(int, size_t, const unsigned char*);'\n"
          "  .. 'int prctl(int, const char*, unsigned long, unsigned long, unsigned long);'\n"
          "  .. 'int pthread_sigmask(int, const unsigned char*, unsigned char*);')\n"
          "function Initialize()\n"
          "  local cpus = ffi.new('unsigned char[128]') cpus[0] = 1\n"
          "  ffi.C.sched_setaffinity(0, 128, cpus)\n"
          "  ffi.C.prctl(15, 'spoiled', 0, 0, 0)\n"
          "  local all = ffi.new('unsigned char[128]', 255) ffi.C.pthread_sigmask(0, all, nil)\n"
          "  print('spoiled')\n"
          "end\n"
          "function Think() end");
    cpu_set_t cpus_before, cpus_after;
    char name_before[16] = "", name_after[16] = "";
    sigset_t blocked_before, blocked_after;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus_before, &cpus_before), 0);
    prctl(PR_GET_NAME, name_before, 0, 0, 0);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked_before);
    start("train", {"thread_spoiler"});
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus_after, &cpus_after), 0);
    prctl(PR_GET_NAME, name_after, 0, 0, 0);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked_after);
    EXPECT_TRUE(CPU_EQUAL(&cpus_before, &cpus_after)) << "the game thread's cpus changed";
    EXPECT_STREQ(name_after, name_before);
    for (int signal : {SIGINT, SIGTERM, SIGUSR2})
        EXPECT_EQ(sigismember(&blocked_after, signal), sigismember(&blocked_before, signal)) << signal;
#endif
    EXPECT_EQ(wait_report_lines(1), std::vector<std::string>{"spoiled"}) << "the script changed nothing";
    run("Velocitrak.DeinitializeTrain(train)");
    wait_live(0);
}

// Threads wait ready from the load on, and the pool makes more as starts take them:
// no start makes a thread on the game thread while trains start a tick apart.
TEST_F(train_test, a_start_after_a_load_or_a_start_finds_a_thread_ready)
{
    auto ready = seam<int (*)(void)>("velocitrak_test_ready_threads");
    const char* trains[] = {"first", "second", "third", "fourth"};
    for (const char* name : trains) {
        for (auto until = deadline(); ready() == 0;) {
            if (!before(until)) FAIL() << "no thread ready for " << name;
        }
        start(name, {});
    }
    wait_live(4);
    for (const char* name : trains) run(std::string("Velocitrak.DeinitializeTrain(") + name + ")");
    wait_live(0);
}

TEST_F(train_test, a_second_start_of_a_bound_train_stops_the_first_worker)
{
    run("Velocitrak.RegisterSystem('echo', 'worker/echo.lua'); train = {}");
    run("Velocitrak.InitializeTrain(train); Velocitrak.InitializeTrain(train)");
    wait_output("[!] Terminating thread\n");   // the first worker, stopped by the second start
    wait_live(1);
    run("Velocitrak.SendMessage(train, 1, '', '', 0, 0)");
    target(10.25);
    EXPECT_EQ(recv("train").id, 1);   // the one left is the one bound
    EXPECT_EQ(live_trains(), 1);
    run("Velocitrak.DeinitializeTrain(train)");
    wait_live(0);
}

// The bound of trains at once (a 32-bit server's, here set low): a start past it
// gives up with its line and holds nothing; a stopped train counts until its
// worker's thread has ended, and then its room is back.
TEST_F(train_test, trains_past_the_bound_at_once_are_refused_until_one_has_ended)
{
    auto limit = seam<int (*)(int)>("velocitrak_test_limit_trains_at_once");
    auto at_once = seam<int (*)(void)>("velocitrak_test_trains_at_once");
    struct restore {
        int (*limit)(int);
        int was;
        ~restore() { limit(was); }
    } restore_bound{limit, limit(2)};
    const std::string refused = "Railwright: cannot start train %d (2 trains at once, the most on a 32-bit server)\n";
    auto refusal = [&](int number) {
        char line[128];
        snprintf(line, sizeof line, refused.c_str(), number);
        return std::string(line);
    };
    auto wait_at_once = [&](int n) {
        for (auto until = deadline(); at_once() != n;)
            if (!before(until)) return (void)(ADD_FAILURE() << "trains at once: " << at_once() << ", want " << n);
    };
    start("first", {"echo", "empty_start"});   // no start prints: the output lock is held below
    start("second", {});
    EXPECT_EQ(at_once(), 2);
    start("third", {});
    ASSERT_FALSE(host->console.empty());
    EXPECT_EQ(host->console.back().text(), refusal(3));
    EXPECT_EQ(string("third._sim_userdata"), "nil");
    EXPECT_EQ(at_once(), 2);   // the refused start holds nothing

    // Started again at the bound: its first worker stops, and is held at its last
    // line (the output lock), so it still holds its rings and stack.
    auto hold_output = seam<void (*)(int)>("velocitrak_test_hold_output");
    hold_output(1);
    run("Velocitrak.InitializeTrain(second)");
    EXPECT_EQ(host->console.back().text(), refusal(4));
    EXPECT_EQ(string("second._sim_userdata"), "nil");
    EXPECT_EQ(at_once(), 2);
    hold_output(0);

    wait_at_once(1);
    start("fifth", {});
    EXPECT_NE(string("fifth._sim_userdata"), "nil");
    run("Velocitrak.SendMessage(fifth, 5, 'fifth', '', 0, 0)");
    target(10.25);
    EXPECT_EQ(recv("fifth").name1, "fifth");

    run("Velocitrak.DeinitializeTrain(first); Velocitrak.DeinitializeTrain(fifth)");
    wait_at_once(0);
    wait_live(0);
}

// The train object refuses the store of _sim_userdata, or cannot be read at all: the
// caller gets the error as it was raised, and nothing of the start is left running.
TEST_F(train_test, a_train_that_refuses_its_binding_gets_the_error_and_no_worker)
{
    const struct {
        const char* train;
        const char* error;   // what the caller's pcall gets, as an expression
    } cases[] = {
        {"setmetatable({}, {__newindex = function() error('read-only train', 0) end})", "'read-only train'"},
        {"setmetatable({}, {__newindex = function() error(REFUSAL) end})", "REFUSAL"},
        {"setmetatable({}, {__newindex = function(_, _, v) if v then error('bind refused', 0) end end})",
         "'bind refused'"},
        {"setmetatable({}, {__index = function() error('unreadable', 0) end})", "'unreadable'"},
    };
    run("Velocitrak.RegisterSystem('quiet_start', 'worker/quiet_start.lua'); REFUSAL = {}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.train);
        run(std::string("victim = ") + c.train + "; ok, e = pcall(Velocitrak.InitializeTrain, victim)");
        EXPECT_EQ(string("ok"), "false");
        EXPECT_EQ(string(std::string("e == ") + c.error), "true") << string("e");
        EXPECT_EQ(live_trains(), 0);
        EXPECT_EQ(string("rawget(victim, '_sim_userdata')"), "nil");
    }
    start("train", {"clock"});   // and the next start works
    target(10.25);
    recv("train");
    EXPECT_EQ(flush().find("[!] Terminating thread"), std::string::npos);   // no refused start ever ran
}

// The one moment a record is bound before its thread exists: the train's own
// __newindex stores the binding, then stops the train.  The worker starts, sees the
// stop and ends; nothing stays bound or held.
TEST_F(train_test, a_train_stopped_from_inside_its_own_binding_ends_its_worker_at_once)
{
    run("Velocitrak.RegisterSystem('echo', 'worker/echo.lua')");
    run("train = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v)"
        "  if v then Velocitrak.SendMessage(t, 1, '', '', 0, 0) Velocitrak.DeinitializeTrain(t) end end})");
    run("Velocitrak.InitializeTrain(train)");
    EXPECT_EQ(string("train._sim_userdata"), "nil");
    wait_output("[!] Terminating thread\n");
    wait_live(0);
    start("next", {});   // and the next start works
    run("Velocitrak.SendMessage(next, 2, '', '', 0, 0)");   // before the target, so a step is still to come
    target(10.25);
    EXPECT_EQ(recv("next").id, 2);
}

// A train stopped in the middle of a long pass (900 steps due at once) ends after the
// step it is in: its first step holds until the game has stopped it, and no step
// prints after that one.
TEST_F(served_train_test, a_train_stopped_mid_pass_takes_no_further_step)
{
    std::string go = testing::TempDir() + "mid_pass_go_" + std::to_string(process_id());
    std::remove(go.c_str());
    serve("worker/served.lua", "local go, first = [[" + go + "]], true\n"
          "function Initialize() end\n"
          "function Think()\n"
          "  print(first and 'first step' or 'another step')\n"
          "  while first do local f = io.open(go) if f then f:close() first = false end end\n"
          "end\n");
    run("Velocitrak.RegisterSystem('served', 'worker/served.lua')");
    run("Velocitrak.SetSimulationFPS(1000)");
    start("train", {});
    target(10.9);
    wait_output("first step\n");
    run("Velocitrak.DeinitializeTrain(train)");
    std::fclose(std::fopen(go.c_str(), "w"));
    wait_output("[!] Terminating thread\n");
    size_t further = 0;
    for (size_t at = output.find("another step"); at != std::string::npos; at = output.find("another step", at + 1))
        ++further;
    EXPECT_EQ(further, 0u) << "steps after the stop";
    EXPECT_EQ(output.find("first step\n"), 0u) << output.substr(0, 200);
    wait_live(0);
    std::remove(go.c_str());
}

TEST_F(train_test, a_host_error_part_way_through_a_start_leaks_nothing)
{
    EXPECT_NE(run_error("Velocitrak.InitializeTrain(5)").find("attempt to index"), std::string::npos);
    run("file = nil");
    EXPECT_FALSE(run_error("Velocitrak.InitializeTrain({})").empty());
    run("file = {Read = function() return nil end}");
    start("train", {});   // finishes what the failed starts left
    wait_live(1);
    unload();
    EXPECT_EQ(live_trains(), 0);
}

// LoadSystems refuses one key: that write is reported like a load error, the other
// pairs still arrive and the train starts.
TEST_F(served_train_test, a_load_systems_write_that_raises_is_reported_and_the_start_goes_on)
{
    serve("worker/picky.lua",
          "LoadSystems = setmetatable({}, {__newindex = function(t, k, v)\n"
          "  if k == 'bad' then error('refused ' .. k, 0) end rawset(t, k, v) end})\n"
          "function Initialize() print(LoadSystems.first, LoadSystems.bad, LoadSystems.last) end\n"
          "function Think() SendMessage(1, 'running', '', 0, 0) end");
    run("Velocitrak.LoadSystem('first', '1'); Velocitrak.LoadSystem('bad', '2'); Velocitrak.LoadSystem('last', '3')");
    start("train", {"picky"});
    std::vector<std::string> reports;
    for (const console_call& c : host->console)
        if (c.msgc && c.parts.size() == 1 && c.parts[0].color.b == 127) reports.push_back(c.text());
    EXPECT_EQ(reports, std::vector<std::string>{"refused bad"});
    wait_output("1\tnil\t3\n");
    EXPECT_EQ(load_list(), "");
    target(10.25);
    EXPECT_EQ(recv("train").name1, "running");
}

}  // namespace
