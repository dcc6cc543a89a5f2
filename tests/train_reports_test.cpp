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

// Must stay above error_cases, which copies it during initialization; objects in one file are
// initialized in order of definition.
const std::string long_text(8190, 'E');   // a print line's text without its line end

// Numbers show 14 significant digits, so 2^53 = 9007199254740992 gives 9.007199254741e+15. The
// preludes that replace tostring show that the script's own global is used, except for strings,
// which are shown without it. A __tostring result of 5 is accepted, while a table or nil result
// gives the fixed text.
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
    {"", "'cut\\0here'", "cut"},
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

// Runs the whole case table once for each placement, so a new placement needs an entry here as
// well as in script and placement_name.
INSTANTIATE_TEST_SUITE_P(train, error_report,
                         ::testing::Values(placement::top_level, placement::initialize, placement::think),
                         placement_name);

}  // namespace
