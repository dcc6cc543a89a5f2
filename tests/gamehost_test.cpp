// The emulated game host: the game functions an addon relies on, and the program.
#include "gamehost/binary_module.h"
#include "tests/host_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

// The three-argument-type mix shows the conversion: the number arrives as "1", nil as "nil" and
// true as "true", joined with no separator. One Msg call makes one console entry.
TEST_F(host_test, msg_concatenates_through_tostring_without_a_line_end)
{
    run("Msg('a', 1, nil, true)");
    // An ASSERT, since console[0] below would read past the end if nothing had been recorded.
    ASSERT_EQ(host->console.size(), 1u);
    EXPECT_FALSE(host->console[0].msgc);
    EXPECT_EQ(host->console[0].text(), "a1niltrue");
}

// A colour stays in force until the next one: 'still ' follows 'pink ' with no colour between, so
// it keeps blue 127. The two Color arguments make no parts of their own, which leaves four parts
// from six arguments.
TEST_F(host_test, msgc_colours_the_text_after_each_colour)
{
    run("MsgC('plain ', Color(255, 0, 127), 'pink ', 'still ', Color(1, 2, 3), 'dark')");
    ASSERT_EQ(host->console.size(), 1u);
    const auto& parts = host->console[0].parts;
    ASSERT_EQ(parts.size(), 4u);
    // Text before the first colour has none, so the flag is what tells it from coloured text.
    EXPECT_FALSE(parts[0].coloured);
    EXPECT_TRUE(parts[1].coloured);
    EXPECT_EQ(parts[1].color.r, 255);
    EXPECT_EQ(parts[1].color.b, 127);
    EXPECT_EQ(parts[2].text, "still ");
    EXPECT_EQ(parts[2].color.b, 127);
    EXPECT_EQ(parts[3].color.g, 2);
    EXPECT_EQ(host->console[0].text(), "plain pink still dark");
}

// A channel above the range is clamped, not wrapped: 300 becomes 255, where keeping the low byte
// would give 44. An omitted alpha is 255. The result also works as a table with named fields.
TEST_F(host_test, color_has_four_channels_and_defaults_alpha)
{
    EXPECT_EQ(string("Color(1, 2, 3)"), "1 2 3 255");
    EXPECT_EQ(string("Color(300, 2, 3, 4)"), "255 2 3 4");
    EXPECT_EQ(number("Color(9, 8, 7).g"), 8);
}

TEST_F(host_test, file_read_stays_inside_the_lua_root)
{
    // Refusals come back as nil, not as a Lua error, and are compared as the text "nil". The
    // doubled escapes are for two languages: four backslashes here are two in the Lua source and
    // one in the path. Likewise \\0 reaches Lua as a zero byte inside the name; a lookup that
    // stopped at that byte would find readable.lua and return its text.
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

// Several roots are one tree, searched in order: gamehost/ and worker/ both hold a
// fails.lua, and each holds files the other lacks.
TEST_F(host_test, file_read_searches_the_lua_roots_in_order)
{
    const std::string root = VELOCITRAK_TEST_LUA_DIR;
    // These roots lie one level below the usual one, so the names in the cases have no folder.
    // readable.lua is found in the first root and echo.lua in the second, while
    // '../gamehost/readable.lua' gives nil although worker/../gamehost holds that file.
    host->options.lua_roots = {root + "/gamehost", root + "/worker"};
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"file.Read('fails.lua', 'LUA'):match('^[^\\n]*')", "local function deep() error(\"addon broke\") end"},
        {"file.Read('readable.lua', 'LUA')", "return \"readable\"\n"},
        {"file.Read('echo.lua', 'LUA') ~= nil", "true"},
        {"file.Read('../gamehost/readable.lua', 'LUA')", "nil"},
        {"file.Read('missing.lua', 'LUA')", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(string(c.call), c.result) << c.call;
    // Swapping the roots changes which fails.lua answers, so the order decides and not the folder
    // names. The list is read at each call: the host is already running here.
    host->options.lua_roots = {root + "/worker", root + "/gamehost"};
    EXPECT_EQ(string("file.Read('fails.lua', 'LUA'):match('^[^\\n]*')"),
              "function Think() error(\"boom at \" .. CurrentTime, 0) end");
}

// Traced at 0.015 s a tick: tick 1 (0.015) fires "twice", then the hook; tick 2 (0.030) fires the
// simple timer due at 0.02, "twice" for its last time, then the hook; ticks 3 and 4 run the hook
// alone. Timers therefore go before Think hooks within a tick.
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
    // Compared with a tolerance because the time is a sum or product of 0.015, which has no exact
    // binary form.
    EXPECT_NEAR(number("CurTime()"), 4 * 0.015, 1e-12);
    EXPECT_EQ(string("table.concat(log, ',')"), "named,think,simple,named,think,think,think");
    // Both timers are spent by now, so the hook is the last thing that counts as work; removing it
    // must turn the answer to false.
    run("hook.Remove('Think', 'a')");
    EXPECT_FALSE(game_host_has_work(host));
}

// The second shutdown succeeds without running the hook again, and the Lua state stays usable
// afterwards, as reading n needs.
TEST_F(host_test, shutdown_runs_shutdown_hooks_once)
{
    run("n = 0; hook.Add('ShutDown', 'x', function() n = n + 1 end)");
    EXPECT_TRUE(game_host_shutdown(host));
    EXPECT_TRUE(game_host_shutdown(host));
    EXPECT_EQ(number("n"), 1);
}

TEST_F(host_test, require_of_a_missing_module_says_where_it_looked)
{
    host->options.module_path.clear();
    const std::string root = VELOCITRAK_TEST_LUA_DIR, dll = std::string("_") + binary_module_platform + ".dll";
    const std::string advice = " (velocitrak-host --module PATH loads a module file from elsewhere for require "
                               "\"velocitrak\")";
    std::string error = run_error("require('nosuchmodule')");
    const std::string file = std::string("gmsv_nosuchmodule_") + binary_module_platform + ".dll";
    // The traceback is cut off before comparing, so only the message has to match exactly. If
    // there were none, find would give npos and substr would keep the whole text.
    EXPECT_EQ(error.substr(0, error.find("\nstack traceback:")),
              "test:1: Module not found!\ntried " + root + "/includes/modules/nosuchmodule.lua, " + root + "/bin/" +
                  file + " and " + binary_module_program_folder() + "/../lib/velocitrak/" + file + advice);
    // With two roots: the Lua module in each, the binary module in each, then the installed one.
    host->options.lua_roots = {root, "second"};
    // The same host is asked again: the roots are taken from the options at each require. "second"
    // need not exist, as the message lists the paths tried.
    error = run_error("require('nosuchmodule')");
    EXPECT_EQ(error.substr(0, error.find("\nstack traceback:")),
              "test:1: Module not found!\ntried " + root + "/includes/modules/nosuchmodule.lua, " +
                  "second/includes/modules/nosuchmodule.lua, " + root + "/bin/" + file + ", second/bin/" + file +
                  " and " + binary_module_program_folder() + "/../lib/velocitrak/" + file + advice);
}

// The name must match exactly: another case or the gmsv_ prefix of the file name is refused like
// an unknown module.
TEST_F(host_test, the_module_flag_answers_only_require_velocitrak)
{
    const struct {
        const char* name;
        bool loads;
    } cases[] = {
        {"ffi", false},          {"velocitrak", true}, {"velocitrak", true},
        {"gmsv_velocitrak", false}, {"Velocitrak", false}, {"nosuchmodule", false},
    };
    run("Railwright = {}");
    for (const auto& c : cases) {
        std::string code = std::string("require('") + c.name + "')";
        if (c.loads) run(code);
        else EXPECT_NE(run_error(code).find("Module not found!\ntried "), std::string::npos) << c.name;
    }
    // Counts the console entries that hold the module's opening line; each comparison adds 0 or 1.
    int opened = 0;
    for (const console_call& call : host->console)
        opened += call.text().find("DLL initialized") != std::string::npos;
    EXPECT_EQ(opened, 1);   // the second require "velocitrak" found it open
    EXPECT_EQ(host->modules.size(), 1u);
}

TEST_F(host_test, a_module_flag_naming_no_file_says_so)
{
    // The flag's file comes straight after "tried", where the test above has the Lua roots' paths.
    host->options.module_path = "no/such/module.dll";
    EXPECT_NE(run_error("require('velocitrak')")
                  .find("Module not found!\ntried no/such/module.dll, the file given with --module"),
              std::string::npos);
}

// Runs the host program; returns its exit status and what it wrote.
int run_program(const std::string& arguments, std::string* output)
{
    std::string program = VELOCITRAK_HOST_PATH;
#ifdef _WIN32
    std::replace(program.begin(), program.end(), '/', '\\');   // cmd.exe reads '/' as a switch
#endif
    // Joins standard error to standard output, since popen reads only the latter and error
    // messages would otherwise be missed.
    std::string command = program + " " + arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) output->append(buffer.data(), n);
    // Waits for the program to end. On POSIX the result is a wait status, not the exit code, so it
    // is decoded below.
    int status = pclose(p);
#ifdef _WIN32
    return status;   // the exit code itself
#else
    // A program ended by a signal has no exit code; -1 equals none of the statuses the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

TEST(host_program, exit_status_and_output)
{
    const std::string dir = std::string(VELOCITRAK_TEST_LUA_DIR) + "/gamehost/";
    // Each expected text may stand anywhere in the output, so fails.lua takes two rows to check
    // both its message and its traceback, and the empty text for quits.lua leaves only the status
    // to check. A limit of 0.03 s at 0.015 s a tick gives 2 thinks. After "--" the words go to the
    // script, so --b is not read as an option.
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
        {"--help", 0, "--module PATH"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, because run_program appends to what it is given.
        std::string output;
        EXPECT_EQ(run_program(c.arguments, &output), c.status) << c.arguments << "\n" << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << c.arguments << "\n" << output;
    }
}

// A usage error is one line naming the fault, exit status 2; the help is not repeated.
TEST(host_program, usage_errors_are_one_line)
{
    const std::string see = " (see velocitrak-host --help)\n";
    // A suggestion is made for a missing letter, a shortened name, a single dash or swapped
    // letters; --frobnicate is like no option and gets none.
    const struct {
        const char* arguments;
        const char* fault;
    } cases[] = {
        {"--modul x.lua", "unknown option --modul, did you mean --module?"},
        {"--mod x.lua", "unknown option --mod, did you mean --module?"},
        {"-seconds 1 x.lua", "unknown option -seconds, did you mean --seconds?"},
        {"--tikcs 3 x.lua", "unknown option --tikcs, did you mean --ticks?"},
        {"--frobnicate x.lua", "unknown option --frobnicate"},
        {"x.lua --ticks", "--ticks needs a value: --ticks N"},
        {"--seconds -1 x.lua", "--seconds wants a number of seconds >= 0, not '-1'"},
        {"--seconds inf x.lua", "--seconds wants a number of seconds >= 0, not 'inf'"},
        {"--ticks 1.5 x.lua", "--ticks wants a whole number >= 0, not '1.5'"},
        {"--tickrate 0 x.lua", "--tickrate wants a number of ticks per second > 0, not '0'"},
        {"--color sometimes x.lua", "--color wants auto, always or never, not 'sometimes'"},
        {"a.lua b.lua", "more than one SCRIPT: a.lua and b.lua"},
        {"--fast", "no SCRIPT given"},
        {"--lua /no/such/folder x.lua", "--lua wants a folder, not '/no/such/folder'"},
        {"--lua " VELOCITRAK_TEST_LUA_DIR "/gamehost/ticks.lua x.lua",
         "--lua wants a folder, not '" VELOCITRAK_TEST_LUA_DIR "/gamehost/ticks.lua'"},
    };
    for (const auto& c : cases) {
        std::string output;
        // Status 2 keeps a wrong command line apart from the 1 that a failing or missing script
        // gives.
        EXPECT_EQ(run_program(c.arguments, &output), 2) << c.arguments;
        // On Windows a line may end in a carriage return and a line feed; dropping the first lets
        // one expected text serve both platforms.
        output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
        // Equality, not a search: it is what proves that nothing else, such as the help, is
        // printed.
        EXPECT_EQ(output, "velocitrak-host: " + std::string(c.fault) + see) << c.arguments;
    }
}

}  // namespace
