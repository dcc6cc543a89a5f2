// Worker threads run below the game thread and carry their train's number in the
// OS; VELOCITRAK_WORKER_PRIORITY chooses the level at each load.
#include "tests/train_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

const char priority_setting[] = "VELOCITRAK_WORKER_PRIORITY";

void set_priority_setting(const char* value)
{
#ifdef _WIN32
    _putenv_s(priority_setting, value ? value : "");
#else
    if (value) {
        setenv(priority_setting, value, 1);
    } else {
        unsetenv(priority_setting);
    }
#endif
}

// What the OS shows of a thread: its priority (the nice value on Linux, Windows'
// thread priority) and, on Linux, its scheduling class.
struct thread_level_seen {
    double priority, sched_class;
};

// The game thread's own priority, which the levels are below.
int game_priority()
{
#ifdef _WIN32
    return GetThreadPriority(GetCurrentThread());
#else
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
#endif
}

// What each level gives on this OS, for a game thread at priority base.
thread_level_seen expected_level(const std::string& level, int base)
{
#ifdef _WIN32
    (void)base;   // a new thread starts at normal priority whatever its creator's
    if (level == "same") return {THREAD_PRIORITY_NORMAL, -100};
    if (level == "low") return {THREAD_PRIORITY_BELOW_NORMAL, -100};
    if (level == "idle") return {THREAD_PRIORITY_IDLE, -100};
    return {THREAD_PRIORITY_LOWEST, -100};
#else
    const int other = 0, batch = 3, idle = 5;   // SCHED_OTHER, SCHED_BATCH, SCHED_IDLE
    if (level == "same") return {double(base), other};
    if (level == "low") return {double(base + 5), other};
    if (level == "batch") return {19, batch};
    if (level == "idle") return {19, idle};
    return {19, other};
#endif
}

#ifdef __linux__
// The threads of this process whose name is that: each one's nice value and class.
std::vector<thread_level_seen> threads_named(const std::string& name)
{
    std::vector<thread_level_seen> seen;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        char comm[64] = {}, stat[1024] = {};
        FILE* f = fopen((dir + "/comm").c_str(), "r");
        if (!f) continue;
        bool named = fgets(comm, sizeof comm, f) && std::string(comm) == name + "\n";
        fclose(f);
        f = named ? fopen((dir + "/stat").c_str(), "r") : nullptr;
        if (!f) continue;
        stat[fread(stat, 1, sizeof stat - 1, f)] = 0;
        fclose(f);
        const char* field = strrchr(stat, ')');   // field 2 ends here; 19 is nice, 41 the class
        std::vector<long> fields;
        for (const char* p = field ? field + 2 : stat + sizeof stat - 1; *p;) {
            char* end;
            fields.push_back(strtol(p, &end, 10));
            while (*end && *end != ' ') ++end;
            p = *end ? end + 1 : end;
        }
        if (fields.size() >= 39) seen.push_back({double(fields[16]), double(fields[38])});
    }
    if (d) closedir(d);
    return seen;
}
#endif

class worker_priority_test : public train_test {
protected:
    void TearDown() override
    {
        train_test::TearDown();
        set_priority_setting(nullptr);
    }

    std::string reload_with(const char* setting)
    {
        unload();
        game_host_destroy(host);
        set_priority_setting(setting);
        host = game_host_create(test_options(VELOCITRAK_TESTING_MODULE_PATH));
        run("Railwright = {}");
        EXPECT_TRUE(game_host_require(host, "velocitrak")) << host->error;
        std::string shown = console_text();
        host->console.clear();
        host->now = 10.0;
        target(10.0);
        run("Velocitrak.SetSimulationFPS(4)");
        return shown;
    }
};

TEST_F(worker_priority_test, workers_run_at_the_level_set_at_load_and_carry_their_number)
{
    int base = game_priority();
#ifndef _WIN32
    if (base > 13) GTEST_SKIP() << "the game thread runs at nice " << base << ": no level lies below it";
#endif
    const char* unusable = "Railwright: VELOCITRAK_WORKER_PRIORITY=%s is not one of same, low, lowest, batch, idle; "
                           "the workers run at lowest\n";
    const std::string long_value(70, 'x'), long_shown = std::string(64, 'x') + "[...]";
    const struct {
        const char* setting;   // null: not set
        const char* level;
        bool shown;   // the value is refused at load
        const char* shown_as = nullptr;   // how the line shows the value, when not as set
    } cases[] = {
        {nullptr, "lowest", false}, {"same", "same", false},   {"low", "low", false},
        {"lowest", "lowest", false}, {"batch", "batch", false}, {"idle", "idle", false},
        {"IDLE", "lowest", true},   {"19", "lowest", true},    {"lowest ", "lowest", true},
#ifndef _WIN32
        {"", "lowest", true},   // Windows holds no empty variable: setting one removes it
#endif
        // One line whatever the value holds: control characters escaped, a long one cut.
        {"low\nxyz", "lowest", true, "low\\nxyz"},
        {"\t\x01\x7f\r", "lowest", true, "\\t\\x01\\x7f\\r"},
        {long_value.c_str(), "lowest", true, long_shown.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("setting ") + (c.setting ? c.setting : "(none)"));
        std::string shown = reload_with(c.setting);
        char line[256] = "";
        if (c.shown) snprintf(line, sizeof line, unusable, c.shown_as ? c.shown_as : c.setting);
        if (c.shown) {
            EXPECT_NE(shown.find(line), std::string::npos) << shown;
        } else {
            EXPECT_EQ(shown.find(priority_setting), std::string::npos) << shown;
        }
        thread_level_seen want = expected_level(c.level, base);
#ifdef __linux__
        for (auto until = deadline(); threads_named("velocitrak idle").empty();)
            if (!before(until)) FAIL() << "no thread waits named for it";
        for (const thread_level_seen& waiting : threads_named("velocitrak idle")) {
            EXPECT_EQ(waiting.priority, want.priority) << "a waiting thread";
            EXPECT_EQ(waiting.sched_class, want.sched_class) << "a waiting thread";
        }
#endif
        start("train", {"thread_look"});
        target(10.25);
        message seen = recv("train");
        EXPECT_EQ(seen.name1, "velocitrak 1");
        EXPECT_EQ(seen.value1, want.priority);
        EXPECT_EQ(seen.value2, want.sched_class);
        run("Velocitrak.DeinitializeTrain(train)");
        wait_live(0);
    }
}

}  // namespace
