// Think: the relay of worker output to the console, through the emulated game host.
#include "tests/testing_module_fixture.h"

#include <string>

using host_think_test = testing_module_test;

// The colour expected of relayed worker output; the helper below compares all four channels, alpha
// included.
static const console_color magenta{255, 0, 255, 255};

// The count is of lines, not characters. The text ends in a newline of its own because the tests
// expect it appended directly to kept output, inside the same console call.
static std::string dropped_line(int count)
{
    return "Railwright: " + std::to_string(count) + " line(s) of worker output dropped\n";
}

// Exactly one MsgC call in magenta with exactly this text.
static void expect_one_magenta_call(const std::vector<console_call>& console, const std::string& text)
{
    // Guards the index below. An ASSERT here leaves only this helper, so the calling test still
    // runs its remaining steps.
    ASSERT_EQ(console.size(), 1u);
    const console_call& call = console[0];
    EXPECT_TRUE(call.msgc);
    // Kept lines and a drop report must arrive as a single coloured part, not as one part each.
    ASSERT_EQ(call.parts.size(), 1u);
    EXPECT_TRUE(call.parts[0].coloured);
    EXPECT_EQ(call.parts[0].color.r, magenta.r);
    EXPECT_EQ(call.parts[0].color.g, magenta.g);
    EXPECT_EQ(call.parts[0].color.b, magenta.b);
    EXPECT_EQ(call.parts[0].color.a, magenta.a);
    EXPECT_EQ(call.parts[0].text, text);
}

TEST_F(host_think_test, empty_buffer_makes_no_host_call)
{
    // Color is counted along with the printing functions, so even building a colour for an empty
    // buffer would fail the test. The second call checks that arguments don't change this.
    run(R"(host_calls = 0
           local function count() host_calls = host_calls + 1 end
           Msg, MsgC, Color, print = count, count, count, count
           Velocitrak.Think()
           Velocitrak.Think(1, "x"))");
    EXPECT_EQ(number("host_calls"), 0.0);
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_think_test, shows_whole_buffer_in_one_magenta_call_then_nothing)
{
    for (const char* call : {"Velocitrak.Think()", "Velocitrak.Think(42, 'ignored', {}, nil, true)"}) {
        SCOPED_TRACE(call);
        host->console.clear();
        // The second append has no newline. The third completes it, so the expected text holds
        // "[Horn] honk" as one line.
        output_append("[Brakes] pressure 5.0\n");
        output_append("[Horn] ");
        output_append("honk\n");
        // Taken after the appends and right before the call, so that a value Think left on the Lua
        // stack would show as a difference.
        int before = top();
        run(call);
        expect_one_magenta_call(host->console, "[Brakes] pressure 5.0\n[Horn] honk\n");
        EXPECT_EQ(top(), before);
        // The console isn't cleared here, so a size still at 1 means this second flush added no
        // call.
        run(call);
        EXPECT_EQ(host->console.size(), 1u) << "the buffer was not empty after the flush";
    }
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_think_test, overflow_keeps_whole_lines_and_reports_the_drop_once)
{
    // 130 lines of 1000 characters fit in the room for lines, the other 70 are dropped.
    const std::string line = std::string(999, 'x') + "\n";
    // Nothing flushes during the loop, so all 200 lines compete for the same buffer.
    for (int i = 0; i < 200; ++i) output_append(line.c_str());
    run("Velocitrak.Think()");
    std::string kept;
    for (int i = 0; i < 130; ++i) kept += line;
    // The oldest lines are the ones kept, and the report follows them in the same call.
    expect_one_magenta_call(host->console, kept + dropped_line(70));

    host->console.clear();
    // One flush must both make room again and reset the drop count, or this short line would be
    // lost or carry a second report.
    output_append("next\n");
    run("Velocitrak.Think()");
    expect_one_magenta_call(host->console, "next\n");
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_think_test, line_larger_than_the_buffer_is_only_reported)
{
    // There is no newline in these 200000 characters, yet they count as one dropped line, and no
    // cut-off piece of them is shown.
    const std::string huge(200000, 'y');
    output_append(huge.c_str());
    run("Velocitrak.Think()");
    expect_one_magenta_call(host->console, dropped_line(1));
}

// A host error inside the console step reaches the caller; the lock is free again
// (the same thread appends and flushes afterwards) and the lost text is counted,
// never shown a second time.
TEST_F(host_think_test, host_error_in_console_step_releases_lock_and_never_shows_twice)
{
    const struct {
        const char* name;
        const char* breakage;
        int times_shown;   // how often "lost" reached the console
    } cases[] = {
        {"Color raises", "Color = function() error('no colour') end", 0},
        {"MsgC raises", "MsgC = function() error('no console') end", 0},
        {"MsgC shows, then raises", "MsgC = function(...) real_MsgC(...) error('late') end", 1},
    };
    // The originals stay in globals because the third case calls real_MsgC itself and every pass
    // restores both functions from them.
    run("real_MsgC, real_Color = MsgC, Color");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->console.clear();
        output_append("lost\n");
        run(c.breakage);
        std::string error = run_error("Velocitrak.Think()");
        // A search rather than an equality, since error() puts the chunk position in front of a
        // string message.
        EXPECT_TRUE(error.find("no colour") != std::string::npos || error.find("no console") != std::string::npos ||
                    error.find("late") != std::string::npos)
            << error;
        run("MsgC, Color = real_MsgC, real_Color");

        output_append("after\n");
        run("Velocitrak.Think()");
        const std::string text = console_text();
        size_t shown = 0;
        // Counts over everything since the clear, including what MsgC showed before raising. The
        // drop report doesn't contain "lost\n", so it can't add to the count.
        for (size_t at = text.find("lost\n"); at != std::string::npos; at = text.find("lost\n", at + 1)) shown++;
        EXPECT_EQ(shown, static_cast<size_t>(c.times_shown)) << text;
        // The last call is checked because the third case already has one holding "lost". The loss
        // counts as one line in that case too, although its text was shown.
        EXPECT_EQ(host->console.back().text(), "after\n" + dropped_line(1));

        // Once reported, the loss is not reported again.
        host->console.clear();
        output_append("later\n");
        run("Velocitrak.Think()");
        expect_one_magenta_call(host->console, "later\n");
    }
}

TEST_F(host_think_test, lost_report_alone_is_shown_by_the_next_think)
{
    // No new output follows the failed flush: the pending count alone must be enough to make the
    // next Think call the console.
    output_append("lost\n");
    run("real_MsgC = MsgC MsgC = function() error('no console') end");
    run_error("Velocitrak.Think()");
    run("MsgC = real_MsgC");
    host->console.clear();
    run("Velocitrak.Think()");
    expect_one_magenta_call(host->console, dropped_line(1));
}

// A lua_CFunction carries no C++ context, so the test leaves the append function here before any
// script can call append_line.
static void (*append_seam)(const char* line);

static int lua_append_line(lua_State* L)
{
    append_seam(luaL_checkstring(L, 1));
    return 0;
}

// An addon's detour of Color or MsgC calls Think while Think's own console call runs:
// the nested Think shows nothing, and every line reaches the console exactly once.
TEST_F(host_think_test, think_from_inside_its_own_console_call_does_nothing_and_loses_no_line)
{
    // Each detour first puts the real function back, so it runs once per install. It then appends
    // a line, calls Think from within the outer Think, and finally makes the real call.
    const struct {
        const char* detour;
        const char* install;
    } cases[] = {
        {"Color", "Color = function(...) Color = real_Color; append_line('second\\n'); Velocitrak.Think() "
                  "return real_Color(...) end"},
        {"MsgC", "MsgC = function(...) MsgC = real_MsgC; append_line('second\\n'); Velocitrak.Think() "
                 "return real_MsgC(...) end"},
    };
    append_seam = output_append;
    lua_register(L(), "append_line", lua_append_line);
    run("real_MsgC, real_Color = MsgC, Color");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detour);
        host->console.clear();
        output_append("first\n");
        run(c.install);
        int before = top();
        run("Velocitrak.Think()");
        EXPECT_EQ(top(), before);
        // "second" was appended while the outer flush was under way. It must neither join that
        // call nor be shown by the nested Think; the next Think shows it.
        expect_one_magenta_call(host->console, "first\n");
        host->console.clear();
        run("Velocitrak.Think()");
        expect_one_magenta_call(host->console, "second\n");
        host->console.clear();
        run("Velocitrak.Think()");
        EXPECT_TRUE(host->console.empty());
    }
    EXPECT_EQ(host->unbalanced_calls, 0);
}
