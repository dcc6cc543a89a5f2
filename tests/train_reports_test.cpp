// Worker errors on the console: every kind of error value shows as the worker's
// print would show it, whether raised by Think, by Initialize or at a script's top
// level, and a tostring that fails gives a fixed text instead of breaking the report.
#include "tests/served_fixture.h"

namespace {

// The prelude and value are Lua source pasted into a script, not values. Level 0 keeps error from
// putting a position before string messages, so texts can be compared exactly.
struct error_case {
    const char* prelude;   // top-level code run before the error
    const char* value;     // raised with error(value, 0)
    std::string shown;     // the report's text; a final '*' stands for any rest
};

// A print line's text without its line end, cut: the mark ends it.
const std::string long_text = std::string(8190 - 5, 'E') + "[...]";

const error_case error_cases[] = {
    {"", "'boom'", "boom"},
    {"", "nil", "nil"},
    {"", "false", "false"},
    {"", "true", "true"},
    {"", "42", "42"},
    {"", "0.1", "0.1"},
    {"", "2^53", "9.007199254741e+15"},
    {"", "1/0", "inf"},
    {"", "-1/0", "-inf"},
    {"", "0/0", "nan"},
    {"", "-(0/0)", "nan"},
    {"", "{}", "table: 0x*"},
    {"", "function() end", "function: 0x*"},
    {"", "coroutine.create(function() end)", "thread: 0x*"},
    {"", "setmetatable({}, {__tostring = function() return 'custom' end})", "custom"},
    {"", "setmetatable({}, {__tostring = function() return 5 end})", "5"},
    {"", "setmetatable({}, {__tostring = function() error('no') end})",
     "(error object is a table value; tostring failed)"},
    {"", "setmetatable({}, {__tostring = function() return {} end})",
     "(error object is a table value; tostring failed)"},
    {"", "'kept\\0after'", "kept\\0after"},
    {"", "string.rep('E', 100000)", long_text},
    {"tostring = function() return 'replaced' end", "{}", "replaced"},
    {"tostring = 5", "'a string needs no tostring'", "a string needs no tostring"},
    {"tostring = 5", "{}", "(error object is a table value; tostring failed)"},
    {"tostring = 5", "7", "(error object is a number value; tostring failed)"},
    {"tostring = nil", "nil", "(error object is a nil value; tostring failed)"},
    {"tostring = function() error('x') end", "true", "(error object is a boolean value; tostring failed)"},
    {"tostring = function() return nil end", "false", "(error object is a boolean value; tostring failed)"},
};

bool shows(const std::string& text, const std::string& shown)
{
    // Compares only what precedes the star: for "table: 0x*" the first 9 characters, since the
    // address differs between runs. A text shorter than that doesn't match.
    if (!shown.empty() && shown.back() == '*') return text.compare(0, shown.size() - 1, shown, 0, shown.size() - 1) == 0;
    return text == shown;
}

enum class placement { top_level, initialize, think };

class error_report : public served_train_test, public ::testing::WithParamInterface<placement> {
protected:
    // Builds a script with one raise at the place under test. The other callbacks are empty
    // functions, because a missing one would add a report of its own.
    std::string script(const error_case& c) const
    {
        std::string raise = std::string("error(") + c.value + ", 0)";
        switch (GetParam()) {
        case placement::top_level:
            // The raise comes last, since it ends the chunk and nothing after it would run.
            return std::string("function Initialize() end function Think() end\n") + c.prelude + "\n" + raise;
        case placement::initialize:
            return std::string(c.prelude) + "\nfunction Think() end function Initialize() " + raise + " end";
        case placement::think:
            return std::string(c.prelude) + "\nfunction Initialize() end function Think() " + raise + " end";
        }
        return "";
    }

    // The load reports (MsgC in Color(255, 0, 127)) made since the console was cleared.
    std::vector<std::string> load_reports() const
    {
        std::vector<std::string> texts;
        for (const console_call& c : host->console)
            if (c.msgc && c.parts.size() == 1 && c.parts[0].color.b == 127) texts.push_back(c.text());
        return texts;
    }
};

TEST_P(error_report, shows_every_error_value_as_print_does)
{
    run("Velocitrak.RegisterSystem('served', 'worker/served.lua')");
    double t = 10.0;
    for (const error_case& c : error_cases) {
        SCOPED_TRACE(std::string(c.prelude) + " error(" + c.value + ")");
        // The path is registered once and its content replaced for each case, so this must come
        // before InitializeTrain loads it.
        serve("worker/served.lua", script(c));
        output.clear();
        host->console.clear();
        run("train = {}; Velocitrak.InitializeTrain(train)");
        if (GetParam() == placement::top_level) {
            // Load errors are on the console once InitializeTrain returns. Calling flush first
            // would lose them, because it clears the console.
            std::vector<std::string> reports = load_reports();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_TRUE(shows(reports[0], c.shown)) << reports[0];
        } else if (GetParam() == placement::initialize) {
            // One flush without waiting: Initialize's report must already be queued when
            // InitializeTrain returns.
            flush();
            std::vector<std::string> lines = report_lines();
            ASSERT_EQ(lines.size(), 1u) << output;
            EXPECT_TRUE(shows(lines[0], c.shown)) << lines[0];
        } else {
            // At 4 steps a second, the first case has t = 10.0 and target 10.5, giving steps at
            // 10.0 and 10.25.
            target(t + 0.5);   // two steps: the worker goes on after each report
            std::vector<std::string> lines = wait_report_lines(2);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_TRUE(shows(lines[0], c.shown)) << lines[0];
            EXPECT_TRUE(shows(lines[1], c.shown)) << lines[1];
        }
        run("Velocitrak.DeinitializeTrain(train)");
        // Moves both clocks on: the next train starts at 11.0, ahead of the old target 10.5, so it
        // takes no step until its own target is set.
        host->now = t += 1.0;
    }
    unload();
    // Read at once, without wait_live's polling: closing the module must itself have ended the
    // workers. The function can still be called because the library stays mapped.
    EXPECT_EQ(live_trains(), 0);
}

// Gives each instance a readable suffix in place of an index; GoogleTest needs these to be unique
// and without spaces or punctuation.
std::string placement_name(const ::testing::TestParamInfo<placement>& info)
{
    switch (info.param) {
    case placement::top_level: return "top_level";
    case placement::initialize: return "initialize";
    case placement::think: return "think";
    }
    return "";
}

// print shows all of its text that the console can take: a zero byte as the two
// characters \0, with what follows it kept, and a line too long for one console
// line cut with the mark, the cut counted in the report after the flush's lines.
struct print_case {
    const char* calls;     // run once, at the first step
    std::string shown;     // the lines, each with its line end
    const char* report;    // the cut report's counts, or null
};

std::string cut_report(const char* counts)
{
    std::string lines(counts), characters = lines.substr(lines.find(' ') + 1);
    lines.resize(lines.find(' '));
    return "Railwright: " + lines + " line(s) of worker output cut short, " + characters + " character(s) left out\n";
}

const std::string xs_cut = std::string(8185, 'x') + "[...]\n";
const std::string nested = "[string \"worker/served.lua\"]:3: print nested too deep (a __tostring that prints)";

const print_case print_cases[] = {
    {"print('a', 1, nil, true)", "a\t1\tnil\ttrue\n", nullptr},
    {"print()", "", nullptr},
    {"print('')", "\n", nullptr},
    {"print('before\\0after', 'next')", "before\\0after\tnext\n", nullptr},
    {"print('\\0\\0')", "\\0\\0\n", nullptr},
    {"print(string.rep('x', 8190))", std::string(8190, 'x') + "\n", nullptr},
    {"print(string.rep('x', 8191))", xs_cut, "1 6"},
    {"print(string.rep('x', 1000000))", xs_cut, "1 991815"},
    {"print(string.rep('x', 8190), 'tail')", xs_cut, "1 10"},
    // An escape that does not fit is not split: the mark goes before it.
    {"print(string.rep('x', 8189) .. '\\0')", xs_cut, "1 6"},
    {"print(string.rep('\\0', 5000))", [] {
         std::string s;
         for (int i = 0; i < 4092; i++) s += "\\0";
         return s + "[...]\n";
     }(), "1 1816"},
    {"print(string.rep('x', 8191)); print('short'); print(string.rep('y', 9000))",
     xs_cut + "short\n" + std::string(8185, 'y') + "[...]\n", "2 821"},
    // A __tostring that prints its own value ends in an error, not in a C stack
    // overflow; the depth is counted back on every way out, so print goes on working.
    {"local t = setmetatable({}, {__tostring = function(s) print(s) return 'x' end})\n"
     "for i = 1, 3 do print(pcall(print, t)) end print('after')",
     "false\t" + nested + "\nfalse\t" + nested + "\nfalse\t" + nested + "\nafter\n",
     nullptr},
    {"local n = 0\n"
     "local t = setmetatable({}, {__tostring = function(s) n = n + 1 local k = n if k < 5 then print('in', k, s) end return 'x' .. k end})\n"
     "print(t)",
     "in\t4\tx5\nin\t3\tx4\nin\t2\tx3\nin\t1\tx2\nx1\n", nullptr},
    {"print(pcall(print, setmetatable({}, {__tostring = function() error('raised', 0) end})))\n"
     "print(coroutine.wrap(function() return pcall(print, setmetatable({}, {__tostring = coroutine.yield})) end)())\n"
     "print(pcall(print, setmetatable({}, {__tostring = function() return {} end})))",
     "false\traised\nfalse\tattempt to yield across C-call boundary\n"
     "false\t'tostring' must return a string to 'print'\n",
     nullptr},
};

TEST_F(served_train_test, print_keeps_zero_bytes_and_marks_a_cut_line)
{
    run("Velocitrak.RegisterSystem('served', 'worker/served.lua')");
    double t = 10.0;
    for (const print_case& c : print_cases) {
        SCOPED_TRACE(c.calls);
        serve("worker/served.lua", std::string("local done\nfunction Initialize() end\n"
                                               "function Think() if done then return end done = true ") +
                                       c.calls + " end");
        run("train = {}; Velocitrak.InitializeTrain(train)");
        target(t + 0.5);
        settle("train");
        run("Velocitrak.DeinitializeTrain(train)");
        wait_live(0);   // so one flush shows every line and the report after them
        output.clear();
        flush();
        std::string expected = c.shown + "[!] Terminating thread\n" + (c.report ? cut_report(c.report) : "");
        EXPECT_EQ(output, expected);
        host->now = t += 1.0;
    }
}

// An error a finalizer raises, in a step or at the top level on the game thread,
// reaches the console in order with the train's other lines, its value shown as print
// shows it; nothing of it goes to the process's stderr on its own.
TEST_F(served_train_test, a_finalizer_error_is_reported_in_order_with_the_trains_lines)
{
    serve("worker/finalizers.lua",
          "local function failing(value)\n"
          "  local p = newproxy(true)\n"
          "  getmetatable(p).__gc = function() error(value, 0) end\n"
          "end\n"
          "failing('at the top level') collectgarbage() print('loaded')\n"
          "function Initialize() end\n"
          "local done\n"
          "function Think()\n"
          "  if done then return end done = true\n"
          "  failing(setmetatable({}, {__tostring = function() return 'through __tostring' end})) collectgarbage()\n"
          "  failing(setmetatable({}, {__tostring = function() error('no text') end})) collectgarbage()\n"
          "  print('stepped')\n"
          "end");
    run("Velocitrak.RegisterSystem('finalizers', 'worker/finalizers.lua'); train = {}; Velocitrak.InitializeTrain(train)");
    target(10.5);
    std::vector<std::string> lines = wait_report_lines(5);
    std::vector<std::string> expected = {
        "ERROR in finalizer: at the top level",
        "loaded",
        "ERROR in finalizer: through __tostring",
        "ERROR in finalizer: (error object is a table value; tostring failed)",
        "stepped",
    };
    EXPECT_EQ(lines, expected);
    run("Velocitrak.DeinitializeTrain(train)");
    wait_live(0);
}

// Runs the whole case table once for each placement, so a new placement needs an entry here as
// well as in script and placement_name.
INSTANTIATE_TEST_SUITE_P(train, error_report,
                         ::testing::Values(placement::top_level, placement::initialize, placement::think),
                         placement_name);

}  // namespace
