// The emulated game host: the game functions an addon relies on, and the program.
#include "tests/host_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

TEST_F(host_test, msg_concatenates_through_tostring_without_a_line_end)
{
    run("Msg('a', 1, nil, true)");
    ASSERT_EQ(host->console.size(), 1u);
    EXPECT_FALSE(host->console[0].msgc);
    EXPECT_EQ(host->console[0].text(), "a1niltrue");
}

TEST_F(host_test, msgc_colours_the_text_after_each_colour)
{
    run("MsgC('plain ', Color(255, 0, 127), 'pink ', 'still ', Color(1, 2, 3), 'dark')");
    ASSERT_EQ(host->console.size(), 1u);
    const auto& parts = host->console[0].parts;
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_FALSE(parts[0].coloured);
    EXPECT_TRUE(parts[1].coloured);
    EXPECT_EQ(parts[1].color.r, 255);
    EXPECT_EQ(parts[1].color.b, 127);
    EXPECT_EQ(parts[2].text, "still ");
    EXPECT_EQ(parts[2].color.b, 127);
    EXPECT_EQ(parts[3].color.g, 2);
    EXPECT_EQ(host->console[0].text(), "plain pink still dark");
}

TEST_F(host_test, color_has_four_channels_and_defaults_alpha)
{
    EXPECT_EQ(string("Color(1, 2, 3)"), "1 2 3 255");
    EXPECT_EQ(string("Color(300, 2, 3, 4)"), "255 2 3 4");
    EXPECT_EQ(number("Color(9, 8, 7).g"), 8);
}

TEST_F(host_test, file_read_stays_inside_the_lua_root)
{
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"file.Read('gamehost/readable.lua', 'LUA')", "return \"readable\"\n"},
        {"file.Read('gamehost/missing.lua', 'LUA')", "nil"},
        {"file.Read('gamehost', 'LUA')", "nil"},
        {"file.Read('gamehost/readable.lua', 'DATA')", "nil"},
        {"file.Read('../CMakeLists.txt', 'LUA')", "nil"},
        {"file.Read('gamehost/../../CMakeLists.txt', 'LUA')", "nil"},
        {"file.Read('/etc/hostname', 'LUA')", "nil"},
        {"file.Read('gamehost\\\\..\\\\..\\\\CMakeLists.txt', 'LUA')", "nil"},
        {"file.Read('gamehost/readable.lua\\0.txt', 'LUA')", "nil"},
        {"file.Read('', 'LUA')", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(string(c.call), c.result) << c.call;
}

TEST_F(host_test, ticks_advance_curtime_and_run_hooks_and_timers)
{
    run(R"(
        log = {}
        hook.Add("Think", "a", function() log[#log + 1] = "think" end)
        timer.Simple(0.02, function() log[#log + 1] = "simple" end)
        timer.Create("twice", 0.015, 2, function() log[#log + 1] = "named" end)
    )");
    EXPECT_TRUE(game_host_has_work(host));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(game_host_tick(host)) << host->error;
    EXPECT_NEAR(number("CurTime()"), 4 * 0.015, 1e-12);
    EXPECT_EQ(string("table.concat(log, ',')"), "named,think,simple,named,think,think,think");
    run("hook.Remove('Think', 'a')");
    EXPECT_FALSE(game_host_has_work(host));
}

TEST_F(host_test, shutdown_runs_shutdown_hooks_once)
{
    run("n = 0; hook.Add('ShutDown', 'x', function() n = n + 1 end)");
    EXPECT_TRUE(game_host_shutdown(host));
    EXPECT_TRUE(game_host_shutdown(host));
    EXPECT_EQ(number("n"), 1);
}

TEST_F(host_test, require_of_a_missing_module_raises)
{
    host->options.module_path.clear();
    EXPECT_NE(run_error("require('nosuchmodule')").find("Module not found!"), std::string::npos);
}

// Runs the host program; returns its exit status and what it wrote.
int run_program(const std::string& arguments, std::string* output)
{
    std::string program = VELOCITRAK_HOST_PATH;
#ifdef _WIN32
    std::replace(program.begin(), program.end(), '/', '\\');   // cmd.exe reads '/' as a switch
#endif
    std::string command = program + " " + arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) output->append(buffer.data(), n);
    int status = pclose(p);
#ifdef _WIN32
    return status;   // the exit code itself
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

TEST(host_program, exit_status_and_output)
{
    const std::string dir = std::string(VELOCITRAK_TEST_LUA_DIR) + "/gamehost/";
    const struct {
        std::string arguments;
        int status;
        const char* expected;
    } cases[] = {
        {"--fast " + dir + "ticks.lua", 0, "timer fired at tick 6\nshutdown after 7 thinks\n"},
        {"--fast --ticks 3 " + dir + "ticks.lua", 0, "shutdown after 3 thinks\n"},
        {"--fast --seconds 0.03 " + dir + "ticks.lua", 0, "shutdown after 2 thinks\n"},
        {"--fast " + dir + "fails.lua", 1, "addon broke"},
        {"--fast " + dir + "fails.lua", 1, "stack traceback:"},
        {dir + "quits.lua", 3, ""},
        {dir + "idle.lua", 0, "no hooks, no timers\n"},
        {dir + "missing.lua", 1, "cannot open"},
        {dir + "args.lua -- a --b", 0, "2 args: a,--b; arg[0] args.lua\n"},
        {"--ticks", 2, "usage:"},
        {"--color sometimes x.lua", 2, "bad --color"},
        {"--help", 0, "--module PATH"},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(run_program(c.arguments, &output), c.status) << c.arguments << "\n" << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << c.arguments << "\n" << output;
    }
}

}  // namespace
