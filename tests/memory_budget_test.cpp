// A worker script that allocates without bound, in code the JIT compiles: its train
// stops at its memory budget with one line naming the budget, and the game and the
// other trains go on.
#include "tests/sabotage.h"
#include "tests/train_fixture.h"
#include "worker/train_sim.h"
#include "worker/worker_memory.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/resource.h>
#define HAVE_ADDRESS_LIMIT 1
#endif
// The process's memory ends where the test can reach it: under the limit, or at a
// 32-bit address space.
#if defined(HAVE_ADDRESS_LIMIT) || (defined(_WIN32) && !defined(_WIN64))
#define HAVE_MEMORY_CEILING 1
#endif

namespace {

const char budget_setting[] = "VELOCITRAK_TRAIN_MEMORY_MB";
const char trains_setting[] = "VELOCITRAK_TRAINS_MEMORY_MB";

void set_setting(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

void set_budget_setting(const char* value)
{
    set_setting(budget_setting, value);
}

// The end of the budget line; its start names the train.
std::string stop_line(const std::string& mib)
{
    return " stopped: its Lua state reached the memory budget of " + mib + " MiB\n";
}

std::string trains_stop_line(const std::string& mib)
{
    return " stopped: the trains together reached their memory budget of " + mib + " MiB\n";
}

const std::string default_mib = sizeof(void*) == 8 ? "256" : "128";

class memory_budget_test : public train_test {
protected:
#ifdef HAVE_ADDRESS_LIMIT
    rlimit saved_limit{};
#endif

    void SetUp() override
    {
#ifdef HAVE_ADDRESS_LIMIT
        // The limit a 64-bit server may run under; a 32-bit process has its 4 GiB
        // address space.  A budget that failed ends this process, not the machine's memory.
        getrlimit(RLIMIT_AS, &saved_limit);
        rlimit limit = saved_limit;
        limit.rlim_cur = 3000000ull * 1024;
        setrlimit(RLIMIT_AS, &limit);
#endif
        train_test::SetUp();
    }

    void TearDown() override
    {
        train_test::TearDown();
        set_budget_setting(nullptr);
        set_setting(trains_setting, nullptr);
#ifdef HAVE_ADDRESS_LIMIT
        setrlimit(RLIMIT_AS, &saved_limit);
#endif
    }

    // Loads the module again into a fresh host with the setting in the environment;
    // returns what the load wrote on the console.
    std::string reload_with(const char* setting)
    {
        unload();
        game_host_destroy(host);
        set_budget_setting(setting);
        host = game_host_create(test_options(VELOCITRAK_TESTING_MODULE_PATH));
        run("Railwright = {}");
        EXPECT_TRUE(game_host_require(host, "velocitrak")) << host->error;
        std::string shown = console_text();
        host->console.clear();
        host->now = now = 10.0;
        target(now);   // the target outlives a load: a new train must not start behind it
        run("Velocitrak.SetSimulationFPS(4)");
        return shown;
    }

    double now = 10.0;

    // Starts the hog and moves the target on, as the game does every tick, until
    // the hog's train has stopped with its line.
    void hog_until_stopped(const std::string& line, const std::string& system = "hog")
    {
        start("hog", {system});
        target(now += 0.25);
        EXPECT_EQ(recv("hog").name1, "hogging");
        std::string named = "Railwright: train " + std::to_string(worker_of("hog")) + line;
        for (auto until = deadline(); flush().find(named) == std::string::npos; target(now += 0.25))
            if (!before(until)) return (void)(ADD_FAILURE() << "never shown: " << named << "output:\n" << output);
    }

    // The next message of the train, moving the target on while it waits, so a
    // train that fell behind and jumped to the target steps again.
    message recv_moving(const std::string& train)
    {
        message m;
        for (auto until = deadline(); !try_recv(train, &m); target(now += 0.25)) {
            flush();
            if (!before(until)) return (void)(ADD_FAILURE() << "no message from " << train << ":\n" << output), m;
        }
        return m;
    }

    // The train's number in the console's lines: its worker thread's registry id.
    int worker_of(const std::string& train)
    {
        return static_cast<train_sim*>(record_of(train))->worker_id;
    }

    // Bytes the live trains hold of their shared budget; fails when a close kept
    // its arena.
    long long trains_reserved()
    {
        long long reserved = 0, kept = 0;
        seam<void (*)(long long*, long long*)>("velocitrak_test_memory")(&reserved, &kept);
        EXPECT_EQ(kept, 0) << "closed states kept their arena";
        return reserved;
    }

    // Lets the stopped hog sit through more ticks, to show it says no more.
    void settle_stopped()
    {
        for (int tick = 0; tick < 20; ++tick) {
            target(now += 0.25);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        flush();
    }

    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(memory_budget_test, a_hog_is_stopped_at_its_budget_and_the_echo_trains_answer)
{
    const char* echoes[] = {"echo1", "echo2", "echo3"};
    run("Velocitrak.RegisterSystem('echo', 'worker/echo.lua')");
    for (const char* echo : echoes) run(std::string(echo) + " = {}; Velocitrak.InitializeTrain(" + echo + ")");
    hog_until_stopped(stop_line(default_mib));
    for (const char* echo : echoes) settle(echo);   // each at the target, which moved fast meanwhile

    for (int round = 0; round < 3; ++round) {
        for (const char* echo : echoes)
            run("Velocitrak.SendMessage(" + std::string(echo) + ", " + std::to_string(round) + ", 'still', 'here', 0, 0)");
        target(now += 0.5);
        for (const char* echo : echoes) {
            message m = recv(echo);
            EXPECT_EQ(m.id, round);
            EXPECT_EQ(m.name1, "still");
        }
    }
    flush();
    EXPECT_EQ(count("memory budget"), 1u) << output;
    EXPECT_EQ(count("not enough memory"), 0u) << output;
    message m;
    EXPECT_FALSE(try_recv("hog", &m)) << "the stopped train sent " << m.name1;

    unload();
    EXPECT_EQ(live_trains(), 0);
    flush();
    EXPECT_EQ(count("[!] Terminating thread"), 4u) << output;
}

// A script that catches the out-of-memory error and goes on allocating, with an
// xpcall handler that never returns, is stopped all the same.
TEST_F(memory_budget_test, a_hog_that_catches_every_error_is_stopped_too)
{
    hog_until_stopped(stop_line(default_mib), "hog_catching");
    settle_stopped();
    EXPECT_EQ(count("memory budget of"), 1u) << output;
    unload();
    EXPECT_EQ(live_trains(), 0);
}

// What the setting gives: a whole number of MiB is the budget; anything else is
// reported at load and the default stays.
TEST_F(memory_budget_test, the_environment_sets_the_budget_at_load)
{
    const struct {
        const char* setting;
        std::string load_line;
        std::string budget;
        const char* shown_as = nullptr;   // how the line shows the value, when not as set
    } cases[] = {
        {"64", "Railwright: memory budget per train: 64 MiB (VELOCITRAK_TRAIN_MEMORY_MB)\n", "64"},
        {"200", "Railwright: memory budget per train: 200 MiB (VELOCITRAK_TRAIN_MEMORY_MB)\n", "200"},
        {" 96", "", default_mib},
        {"0", "", default_mib},
        {"-5", "", default_mib},
        {"64MB", "", default_mib},
        {"lots", "", default_mib},
#ifndef _WIN32
        {"", "", default_mib},   // Windows holds no empty variable: setting one removes it
#endif
        {"99999999999999999999", "", default_mib},
        {"64\n1", "", default_mib, "64\\n1"},   // one line: the newline shown escaped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("setting '") + c.setting + "'");
        std::string shown = reload_with(c.setting);
        std::string expected = c.load_line.empty() ? "Railwright: VELOCITRAK_TRAIN_MEMORY_MB=" +
                                                         std::string(c.shown_as ? c.shown_as : c.setting) +
                                                         " is not a whole number of MiB from 1 to " +
                                                         (sizeof(void*) == 8 ? "1048576" : "4095") +
                                                         "; the budget per train stays " + default_mib + " MiB\n"
                                                   : c.load_line;
        EXPECT_NE(shown.find(expected), std::string::npos) << shown;
        output.clear();
        hog_until_stopped(stop_line(c.budget));
        EXPECT_EQ(count("memory budget of"), 1u) << output;
        run("Velocitrak.DeinitializeTrain(hog)");
        wait_live(0);
    }
}

// The budget of all trains together: set from the environment like the train's
// own; a train that would pass it is stopped with a line naming it and the total.
TEST_F(memory_budget_test, the_environment_sets_the_trains_budget_at_load)
{
    const struct {
        const char* setting;
        std::string load_line;
        std::string stops_at;   // the hog's line
    } cases[] = {
        {"48", "Railwright: memory budget of all trains together: 48 MiB (VELOCITRAK_TRAINS_MEMORY_MB)\n",
         trains_stop_line("48")},
        {"48MiB",
         "Railwright: VELOCITRAK_TRAINS_MEMORY_MB=48MiB is not a whole number of MiB from 1 to " +
             std::string(sizeof(void*) == 8 ? "1048576" : "4095") + "; the budget of all trains together stays " +
             std::to_string(TRAINS_MEMORY_DEFAULT_MIB) + " MiB\n",
         stop_line("64")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("setting '") + c.setting + "'");
        set_setting(trains_setting, c.setting);
        std::string shown = reload_with("64");
        EXPECT_NE(shown.find(c.load_line), std::string::npos) << shown;
        output.clear();
        hog_until_stopped(c.stops_at);
        EXPECT_EQ(count(" stopped: "), 1u) << output;
        run("Velocitrak.DeinitializeTrain(hog)");
        wait_live(0);
        EXPECT_EQ(trains_reserved(), 0);
    }
}

// A start whose scripts pass a budget gives up with one line naming its train and
// the budget; its number stays spent, and the next start goes ahead.
TEST_F(memory_budget_test, a_start_past_a_budget_gives_up_naming_its_train)
{
    const struct {
        const char* trains_mib;   // null: the default
        const char* train_mib;
        const char* why;
    } cases[] = {
        {nullptr, "16", "its Lua state reached the memory budget of 16 MiB"},
        {"16", "64", "the trains together reached their memory budget of 16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        set_setting(trains_setting, c.trains_mib);
        reload_with(c.train_mib);
        run("Velocitrak.LoadSystem('hog', 'yes')");
        start("hog", {"hog_at_start", "echo"});
        ASSERT_FALSE(host->console.empty());
        EXPECT_EQ(host->console.back().text(), std::string("Railwright: cannot start train 1 (") + c.why + ")\n");
        EXPECT_EQ(string("hog._sim_userdata"), "nil");
        start("after", {});
        EXPECT_EQ(worker_of("after"), 2);
        run("Velocitrak.SendMessage(after, 5, 'after', 'hog', 0, 0)");
        EXPECT_EQ(recv_moving("after").name1, "after");
        EXPECT_EQ(count("not enough memory"), 0u) << output;
    }
}

// An addon's Msg that raises while the load shows its lines (the build line, the
// processor count, the budget's own line) ends require with its error, but the load
// is whole: the budget the operator set still holds the next train.
TEST_F(memory_budget_test, a_msg_that_raises_at_load_leaves_the_budgets_set)
{
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE("Msg raises at its call " + std::to_string(nth));
        unload();
        game_host_destroy(host);
        set_budget_setting("16");
        host = game_host_create(test_options(VELOCITRAK_TESTING_MODULE_PATH));
        run("Railwright = {}");
        run(sabotage_source);
        run("sabotage('Msg', " + std::to_string(nth) + ")");
        EXPECT_FALSE(game_host_require(host, "velocitrak"));
        EXPECT_NE(host->error.find("injected Msg failure"), std::string::npos) << host->error;
        host->console.clear();
        host->now = now = 10.0;
        target(now);
        run("Velocitrak.LoadSystem('hog', 'yes')");
        start("hog", {"hog_at_start"});
        ASSERT_FALSE(host->console.empty());
        EXPECT_EQ(host->console.back().text(),
                  "Railwright: cannot start train 1 (its Lua state reached the memory budget of 16 MiB)\n");
        start("after", {"echo"});
        EXPECT_EQ(worker_of("after"), 2);
    }
}

// Trains that together outgrow their shared budget, each within its own: the one
// that asks past it is stopped and its memory goes back; the others, the game and a
// train started afterwards go on.
TEST_F(memory_budget_test, a_train_that_would_pass_the_trains_budget_is_stopped_and_the_others_go_on)
{
    set_setting(trains_setting, "100");
    reload_with("64");
    start("echo", {"echo"});
    run("Velocitrak.RegisterSystem('grower', 'worker/grower.lua')");
    auto grow = [&](const char* grower, const char* mib) {
        host->now = now;   // its clock starts at the target
        run(std::string("Velocitrak.LoadSystem('grow_mb', '") + mib + "'); " + grower + " = {}; Velocitrak.InitializeTrain(" +
            grower + ")");
    };
    auto wait_grown = [&](const char* grower) {
        for (auto until = deadline();; target(now += 0.25)) {
            message m;
            while (try_recv(grower, &m))
                if (m.name1 == "grown") return;
            EXPECT_LE(trains_reserved(), 100ll << 20);
            if (!before(until)) return (void)(ADD_FAILURE() << grower << " never grew, output:\n" << flush());
        }
    };
    grow("grower1", "40");
    grow("grower2", "40");
    wait_grown("grower1");
    wait_grown("grower2");
    grow("grower3", "40");   // meets the trains' budget on its way
    for (auto until = deadline(); flush().find(trains_stop_line("100")) == std::string::npos; target(now += 0.25))
        if (!before(until)) return (void)(ADD_FAILURE() << "grower3 never stopped, output:\n" << output);
    std::string named = "Railwright: train " + std::to_string(worker_of("grower3")) + trains_stop_line("100");
    EXPECT_NE(output.find(named), std::string::npos) << output;

    for (auto until = deadline(); trains_reserved() > (90ll << 20);)   // its state is closing
        if (!before(until)) return (void)(ADD_FAILURE() << "grower3's memory never came back");
    for (const char* train : {"echo", "grower1", "grower2"}) {
        message m;
        while (try_recv(train, &m)) {}
        run(std::string("Velocitrak.SendMessage(") + train + ", 7, 'still', 'here', 0, 0)");
    }
    EXPECT_EQ(recv_moving("echo").name1, "still");
    EXPECT_EQ(recv_moving("grower1").name1, "grown");
    run("big = {} for i = 1, 200000 do big[i] = i end big = nil");   // the game's own memory
    grow("grower4", "8");
    wait_grown("grower4");
    flush();
    EXPECT_EQ(count(" stopped: "), 1u) << output;
    EXPECT_EQ(count("not enough memory"), 0u) << output;
    unload();
    EXPECT_EQ(live_trains(), 0);
    EXPECT_EQ(trains_reserved(), 0);
}

// A finalizer allocating while its state closes meets the train's budget there, as
// an error it can catch, whether the game stops the train or the module unloads.
TEST_F(memory_budget_test, finalizers_that_run_at_close_stay_within_the_budget)
{
    for (bool at_unload : {false, true}) {
        SCOPED_TRACE(at_unload ? "at unload" : "at DeinitializeTrain");
        std::string report = testing::TempDir() + "closing_hog_report_" + std::to_string(process_id());
        std::remove(report.c_str());
        reload_with("16");
        run("Velocitrak.RegisterSystem('closing_hog', 'worker/closing_hog.lua')");
        run("Velocitrak.LoadSystem('hold_mb', '200'); Velocitrak.LoadSystem('report', [[" + report + "]])");
        run("hog = {}; Velocitrak.InitializeTrain(hog)");
        target(now += 0.25);
        EXPECT_EQ(recv("hog").name1, "holding");
        if (at_unload) {
            unload();
        } else {
            run("Velocitrak.DeinitializeTrain(hog)");
        }
        wait_live(0);
        std::ifstream in(report);
        int held = -1;
        std::string why;
        in >> held;
        std::getline(in, why);
        EXPECT_GE(held, 1);
        EXPECT_LT(held, 16);
        EXPECT_NE(why.find("not enough memory"), std::string::npos) << why;
        EXPECT_EQ(trains_reserved(), 0);
        std::remove(report.c_str());
    }
}

#ifdef HAVE_MEMORY_CEILING
// Budgets above what the process can map: the system's refusal stops the train that
// asked as its budget would, and the game keeps the room to build a table.
TEST_F(memory_budget_test, memory_the_system_refuses_stops_the_train_that_asked)
{
    std::string most = std::to_string(WORKER_MEMORY_MAX_MIB);
    set_setting(trains_setting, most.c_str());
    reload_with(most.c_str());
    hog_until_stopped(" stopped: the system refused its Lua state more memory at ");
    run("big = {} for i = 1, 1000000 do big[i] = {} end big = nil collectgarbage()");
    host->now = now;   // its clock starts at the target
    start("late", {"echo"});
    run("Velocitrak.SendMessage(late, 8, 'late', 'too', 0, 0)");
    EXPECT_EQ(recv_moving("late").name1, "late");
    EXPECT_EQ(count("not enough memory"), 0u) << output;
}
#endif

}  // namespace
