// The examples' worker framework (railwright/sv_velocitrak.lua of the guide, which
// the demo shares): systems step in registration order with the fixed dt, messages
// reach every handler of their id, a system cannot replace the framework, and a
// failing system or handler stops nothing else.
#include "support/fault_inject.h"
#include "tests/train_fixture.h"

#include <cstdio>

namespace {

// "train N: " at the start of a framework error line; empty (a failure) otherwise.
std::string train_prefix(const std::string& line)
{
    size_t colon = line.find(": ");
    std::string prefix = line.substr(0, colon == std::string::npos ? 0 : colon + 2);
    bool numbered = prefix.size() > 8 && prefix.compare(0, 6, "train ") == 0 &&
                    prefix.find_first_not_of("0123456789", 6) == prefix.size() - 2;
    EXPECT_TRUE(numbered) << "no train number at the start of: " << line;
    return numbered ? prefix : "";
}

class framework_test : public train_test {
protected:
    void SetUp() override
    {
        train_test::SetUp();
        host->options.lua_roots = {VELOCITRAK_FRAMEWORK_LUA_DIR};   // the guide's fixed scripts
    }

    void register_systems(std::vector<std::string> systems)
    {
        for (const std::string& s : systems) run("Velocitrak.RegisterSystem('" + s + "', 'worker/" + s + ".lua')");
    }
};

TEST_F(framework_test, systems_step_in_registration_order_after_the_messages_of_the_step)
{
    register_systems({"recorder", "b", "a", "c", "report"});
    run("Velocitrak.LoadSystem('fps', '4'); Velocitrak.LoadSystem('A', 'alpha')");
    run("train = {}; Velocitrak.InitializeTrain(train)");
    run("Velocitrak.SendMessage(train, 9, 'nobody handles this', '', 0, 0)");
    run("Velocitrak.SendMessage(train, 5, 'hi', '', 0, 0)");
    target(10.6);   // steps at 10, 10.25 and 10.5
    const struct {
        const char* steps;
        double time;
    } expected[] = {{"B<hi,A<hi,C<hi,B,A,C", 10.0}, {"B,A,C", 10.25}, {"B,A,C", 10.5}};
    for (const auto& e : expected) {
        message m = recv("train");
        EXPECT_EQ(m.name1, e.steps);
        EXPECT_EQ(m.name2, "B=nil,A=alpha,C=nil");   // Initialize in the same order, with LoadSystems[name]
        EXPECT_EQ(m.value1, 0.25);
        EXPECT_EQ(m.value2, e.time);
    }
    flush();
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
}

TEST_F(framework_test, dt_is_one_over_the_fps_the_game_passed)
{
    register_systems({"recorder", "report"});
    const struct {
        const char* fps;   // null: no LoadSystem("fps")
        double dt;
        const char* shown;
    } cases[] = {
        {nullptr, 0.01, nullptr},
        {"4", 0.25, nullptr},
        {"0.5", 2.0, nullptr},
        {"x", 0.01, "LoadSystems.fps must be a positive number, not x; dt stays 0.01\n"},
        {"0", 0.01, "LoadSystems.fps must be a positive number, not 0; dt stays 0.01\n"},
        {"-2", 0.01, "LoadSystems.fps must be a positive number, not -2; dt stays 0.01\n"},
        {"1e999", 0.01, "LoadSystems.fps must be a positive number, not 1e999; dt stays 0.01\n"},
    };
    target(10.1);   // one step each: the module's rate stays 4
    int n = 0;
    for (const auto& c : cases) {
        std::string train = "train" + std::to_string(++n);
        if (c.fps) run(std::string("Velocitrak.LoadSystem('fps', '") + c.fps + "')");
        run(train + " = {}; Velocitrak.InitializeTrain(" + train + ")");
        EXPECT_EQ(recv(train).value1, c.dt) << (c.fps ? c.fps : "no fps");
        if (c.shown) wait_output(c.shown);
    }
}

TEST_F(framework_test, a_system_cannot_replace_the_frameworks_names)
{
    register_systems({"recorder", "overwrites", "a", "report"});
    run("train = {}; Velocitrak.InitializeTrain(train)");
    const std::string at = "[string \"worker/overwrites.lua\"]:";
    const std::string refused = " belongs to the framework: define systems with DefineSystem";
    EXPECT_NE(console_text().find(at + "8: Think" + refused), std::string::npos)   // reported at the start
        << console_text();
    flush();
    for (const char* name : {"Think", "Initialize", "LoadSystems", "dt", "DefineSystem"})
        EXPECT_NE(output.find(std::string(name) + "\tfalse\t" + at + "4: " + name + refused + "\n"),
                  std::string::npos)
            << name << " in:\n" << output;
    EXPECT_NE(output.find("Mine\ttrue\tnil\n"), std::string::npos) << output;   // other globals are the script's
    target(10.1);
    EXPECT_EQ(recv("train").name1, "A");   // the framework's Think still steps the systems
}

// The module steps faster on globals without a metatable; the guard is for loading.
TEST_F(framework_test, once_started_the_globals_are_plain)
{
    register_systems({"probe"});
    run("train = {}; Velocitrak.InitializeTrain(train)");
    target(10.1);
    message m = recv("train");
    EXPECT_EQ(m.name1, "nil");
    EXPECT_EQ(m.name2, "function");
}

TEST_F(framework_test, a_failed_initialize_is_shown_and_the_later_systems_still_start)
{
    register_systems({"recorder", "broken_start", "a", "report"});
    run("Velocitrak.LoadSystem('A', 'alpha')");
    run("train = {}; Velocitrak.InitializeTrain(train)");
    wait_output("[string \"worker/broken_start.lua\"]:2: broken at start\n");
    target(10.1);
    message m = recv("train");
    EXPECT_EQ(m.name1, "A");
    EXPECT_EQ(m.name2, "A=alpha");
}

TEST_F(framework_test, a_system_defined_twice_is_refused_and_steps_once)
{
    register_systems({"recorder", "a", "a", "report"});
    run("train = {}; Velocitrak.InitializeTrain(train)");
    EXPECT_NE(console_text().find("system A is defined twice"), std::string::npos) << console_text();
    target(10.1);
    EXPECT_EQ(recv("train").name1, "A");
}

// One system's failures neither stop the others nor flood the console: each error
// names its system, and the same error again is counted, shown once a second.
TEST_F(framework_test, a_failing_system_or_handler_is_named_counted_and_the_others_step_on)
{
    register_systems({"recorder", "a", "faulty", "b", "report"});
    run("Velocitrak.LoadSystem('fps', '4')");
    run("train = {}; Velocitrak.InitializeTrain(train)");
    run("Velocitrak.SendMessage(train, 5, 'hi', '', 0, 0)");
    target(10.6);   // steps at 10, 10.25 and 10.5
    const char* expected[] = {"A<hi,B<hi,A,F,B", "A,F,B", "A,F,B"};
    for (const char* steps : expected) EXPECT_EQ(recv("train").name1, steps);
    flush();
    const std::string train = train_prefix(output);
    EXPECT_EQ(output, train + "Faulty (message 5): handler broken\n" + train + "Faulty: always broken\n");
    output.clear();
    target(11.1);   // 10.75, then 11: a second after the first error, its count
    for (int i = 0; i < 2; ++i) EXPECT_EQ(recv("train").name1, "A,F,B");
    flush();
    EXPECT_EQ(output, train + "Faulty: always broken (repeated 4 times)\n");
}

// Trains failing alike are told apart: each line begins with its own train's number.
TEST_F(framework_test, each_trains_error_lines_begin_with_its_number)
{
    register_systems({"recorder", "faulty"});
    run("first = {}; Velocitrak.InitializeTrain(first); second = {}; Velocitrak.InitializeTrain(second)");
    target(10.1);
    auto two_lines = [&] {
        size_t first = flush().find("broken\n");
        return first != std::string::npos && output.find("broken\n", first + 1) != std::string::npos;
    };
    for (auto until = deadline(); !two_lines();)
        if (!before(until)) return (void)(ADD_FAILURE() << "not two error lines:\n" << output);
    std::string first_line = output.substr(0, output.find('\n') + 1);
    std::string second_line = output.substr(first_line.size());
    EXPECT_EQ(first_line.substr(train_prefix(first_line).size()), "Faulty: always broken\n");
    EXPECT_EQ(second_line.substr(train_prefix(second_line).size()), "Faulty: always broken\n");
    EXPECT_NE(train_prefix(first_line), train_prefix(second_line));
}

// What velocitrak-host's summary says of the trains started so far.
static std::string summary_text(game_host* host)
{
    game_modules_read_figures(host);
    FILE* out = tmpfile();
    if (!out) return "";
    game_summary_write(out, host, 0, "a test");
    std::string text;
    rewind(out);
    for (int c; (c = fgetc(out)) != EOF;) text += static_cast<char>(c);
    fclose(out);
    return text;
}

// Initialize runs before the train has a thread: its error lines carry the number
// the train keeps, which the summary shows, a start refused its thread included.
TEST_F(framework_test, initialize_errors_begin_with_the_number_the_summary_shows)
{
    register_systems({"broken_start"});
    const char* trains[] = {"first", "second", "refused"};
    for (const char* train : trains) {
        if (std::string(train) == "refused") fail_after(FAULT_THREAD_START, 1);
        run(std::string(train) + " = {}; Velocitrak.InitializeTrain(" + train + ")");
    }
    fail_after(FAULT_THREAD_START, 0);
    const std::string error = "Broken: [string \"worker/broken_start.lua\"]:2: broken at start\n";
    auto lines = [&] {
        std::vector<std::string> found;
        for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
            if (end >= 15 && output.compare(end - 15, 15, "broken at start") == 0)
                found.push_back(output.substr(at, end + 1 - at));
        return found;
    };
    for (auto until = deadline(); flush(), lines().size() < 3;)
        if (!before(until)) break;
    std::vector<std::string> prefixes;
    for (const std::string& line : lines()) {
        prefixes.push_back(train_prefix(line));
        EXPECT_EQ(line.substr(prefixes.back().size()), error);
    }
    ASSERT_EQ(prefixes.size(), 3u) << output;
    EXPECT_NE(prefixes[0], prefixes[1]);
    EXPECT_NE(prefixes[1], prefixes[2]);
    EXPECT_NE(prefixes[0], prefixes[2]);
    std::string summary = summary_text(host);
    for (int i = 0; i < 3; ++i) {
        std::string name = prefixes[i].substr(0, prefixes[i].size() - 2);   // "train N"
        std::string shown = "  " + name + (i == 2 ? " (not started):" : ":");
        EXPECT_NE(summary.find(shown), std::string::npos) << shown << " in:\n" << summary;
    }
}

TEST_F(framework_test, parse_parameters_shows_the_words_it_cannot_read_with_the_key)
{
    register_systems({"parses"});
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"a=1 b=x,c=2.5", "parsed a=1:number b=x:string c=2.5:number\n"},
        {"", "parsed \n"},
        {"a=1 junk =3 b=", "LoadSystems.Parses: ParseParameters cannot read 'junk'\n"
                           "LoadSystems.Parses: ParseParameters cannot read '=3'\n"
                           "LoadSystems.Parses: ParseParameters cannot read 'b='\n"
                           "parsed a=1:number\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        output.clear();
        run(std::string("Velocitrak.LoadSystem('Parses', '") + c.text + "')");
        std::string train = "t" + std::to_string(++n);
        run(train + " = {}; Velocitrak.InitializeTrain(" + train + ")");
        flush();
        EXPECT_EQ(output, c.shown) << c.text;
    }
}

}  // namespace
