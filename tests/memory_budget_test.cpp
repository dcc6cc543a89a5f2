// A worker script that allocates without bound, in code the JIT compiles: its train
// stops at its memory budget with one line naming the budget, and the game and the
// other trains go on.
#include "tests/train_fixture.h"

#include <cstdlib>
#include <string>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/resource.h>
#define HAVE_ADDRESS_LIMIT 1
#endif

namespace {

const char budget_setting[] = "VELOCITRAK_TRAIN_MEMORY_MB";

void set_budget_setting(const char* value)
{
#ifdef _WIN32
    _putenv_s(budget_setting, value ? value : "");
#else
    if (value) {
        setenv(budget_setting, value, 1);
    } else {
        unsetenv(budget_setting);
    }
#endif
}

std::string stop_line(const std::string& mib)
{
    return "Railwright: train stopped: its Lua state reached the memory budget of " + mib + " MiB\n";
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
        for (auto until = deadline(); flush().find(line) == std::string::npos; target(now += 0.25))
            if (!before(until)) return (void)(ADD_FAILURE() << "never shown: " << line << "output:\n" << output);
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("setting '") + c.setting + "'");
        std::string shown = reload_with(c.setting);
        std::string expected = c.load_line.empty() ? "Railwright: VELOCITRAK_TRAIN_MEMORY_MB=" + std::string(c.setting) +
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

}  // namespace
