// RegisterSystem and LoadSystem through the emulated game host.
#include "tests/testing_module_fixture.h"

#include <string>

using host_lists_test = testing_module_test;

// This is 31 characters; with " [f]\n" after the name, a registration line has 36 besides the
// name.
static const std::string line_prefix = "Railwright: Registering system ";

// Arguments for which GetString gives no text in one place or the other.
static const char* const no_text_arguments[] = {
    "",          "\"Brakes\"", "nil, \"brakes.lua\"", "\"Brakes\", nil", "{}, \"brakes.lua\"",
    "\"Brakes\", {}", "true, \"brakes.lua\"", "\"Brakes\", false",
};

TEST_F(host_lists_test, calls_without_two_texts_do_nothing)
{
    // The console and both lists are checked after every call, so the trace names the very call
    // that printed something or stored half a pair.
    for (const char* function : {"RegisterSystem", "LoadSystem"}) {
        for (const char* arguments : no_text_arguments) {
            SCOPED_TRACE(std::string(function) + "(" + arguments + ")");
            run(std::string("Velocitrak.") + function + "(" + arguments + ")");
            EXPECT_TRUE(host->console.empty());
            EXPECT_EQ(system_list(), "");
            EXPECT_EQ(load_list(), "");
        }
    }
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_lists_test, same_name_twice_gives_two_lines_and_two_pairs_in_order)
{
    int before = top();
    // The list does not look for duplicates: a second registration neither replaces the first nor
    // is refused.
    run(R"(Velocitrak.RegisterSystem("Brakes", "railwright/brakes.lua")
           Velocitrak.RegisterSystem("Brakes", "railwright/brakes_v2.lua"))");
    ASSERT_EQ(host->console.size(), 2u);
    for (const console_call& call : host->console) {
        EXPECT_FALSE(call.msgc);
        ASSERT_EQ(call.parts.size(), 1u);
        EXPECT_FALSE(call.parts[0].coloured);
    }
    EXPECT_EQ(host->console[0].text(), "Railwright: Registering system Brakes [railwright/brakes.lua]\n");
    EXPECT_EQ(host->console[1].text(), "Railwright: Registering system Brakes [railwright/brakes_v2.lua]\n");
    // Each pair is flattened as the name, a newline, the file and a newline, in the order of the
    // calls.
    EXPECT_EQ(system_list(), "Brakes\nrailwright/brakes.lua\nBrakes\nrailwright/brakes_v2.lua\n");
    EXPECT_EQ(load_list(), "");
    EXPECT_EQ(top(), before);
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_lists_test, load_system_records_in_order_and_never_prints)
{
    // The third pair is missing from the expected list because Lua reads \n in its name as a
    // newline. LoadSystem drops it without a word, where RegisterSystem reports it.
    run(R"(Velocitrak.LoadSystem("Horn", "1")
           Velocitrak.LoadSystem("", "")
           Velocitrak.LoadSystem("bad\nname", "x")
           Velocitrak.LoadSystem("Horn", "2"))");
    EXPECT_TRUE(host->console.empty());
    EXPECT_EQ(load_list(), "Horn\n1\n\n\nHorn\n2\n");
    EXPECT_EQ(system_list(), "");
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_lists_test, field_with_newline_is_refused_and_said_so)
{
    // Newlines separate the fields of the list, so one inside a name or file would shift every
    // pair after it. The registration line is printed before the check, which is why a refused
    // pair gives two lines. The Doors call shows that a refusal does not block later ones.
    run(R"(Velocitrak.RegisterSystem("Bra\nkes", "brakes.lua")
           Velocitrak.RegisterSystem("Horn", "horn\n.lua")
           Velocitrak.RegisterSystem("Doors", "doors.lua"))");
    EXPECT_EQ(system_list(), "Doors\ndoors.lua\n");
    EXPECT_EQ(console_text(),
              "Railwright: Registering system Bra\nkes [brakes.lua]\n"
              "Railwright: System Bra\nkes not registered (name or file contains a newline)\n"
              "Railwright: Registering system Horn [horn\n.lua]\n"
              "Railwright: System Horn not registered (name or file contains a newline)\n"
              "Railwright: Registering system Doors [doors.lua]\n");
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_lists_test, full_system_list_stores_whole_pairs_only)
{
    // Two pairs of 60003 characters fit in the 131071 the list holds; a third does not.
    run(R"(local big = string.rep("n", 60000)
           for i = 1, 3 do Velocitrak.RegisterSystem(big, "f") end
           Velocitrak.RegisterSystem("Small", "small.lua"))");
    const std::string big(60000, 'n');
    const std::string pair = big + "\nf\n";
    // The two large pairs take 120006 characters and leave 11065, too few for a third but enough
    // for the 16 of the small one. A pair that does not fit is dropped whole, and the list stays
    // open for shorter ones.
    EXPECT_EQ(system_list(), pair + pair + "Small\nsmall.lua\n");
    // Five lines: three registrations of the large name, the refusal of the third, then the small
    // one.
    ASSERT_EQ(host->console.size(), 5u);
    // The refusal is cut to 8191 characters: 19 of prefix, 8171 of the name and the newline, so
    // the reason after the name is lost.
    EXPECT_EQ(host->console[3].text(), "Railwright: System " + big.substr(0, 8191 - 19 - 1) + "\n");
    EXPECT_EQ(host->console[4].text(), "Railwright: Registering system Small [small.lua]\n");
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_lists_test, registration_line_is_cut_to_the_buffer_and_keeps_its_newline)
{
    // The line is 36 characters and the name with file "f": 8191 fits exactly.
    const struct {
        size_t name_length;
        size_t line_length;
    } cases[] = {{8155, 8191}, {8156, 8191}, {20000, 8191}, {100, 136}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name_length);
        // The console is cleared so that index 0 is this case's line. The system list is not, so
        // its final size is the sum of all four pairs: 36411 characters of names plus 3 for each
        // pair, 36423.
        host->console.clear();
        run("Velocitrak.RegisterSystem(string.rep('n', " + std::to_string(c.name_length) + "), 'f')");
        ASSERT_EQ(host->console.size(), 1u);
        const std::string line = host->console[0].text();
        const std::string full = line_prefix + std::string(c.name_length, 'n') + " [f]\n";
        EXPECT_EQ(line.size(), c.line_length);
        // A line that is too long keeps its first 8190 characters and ends in a newline: with 8156
        // the full 8192 lose their closing bracket, and the line ends in " [f" and the newline.
        EXPECT_EQ(line, full.size() <= 8191 ? full : full.substr(0, 8190) + "\n");
    }
    // The pair itself is stored whole, whatever became of the line.
    EXPECT_EQ(system_list().size(), 8155 + 8156 + 20000 + 100 + 4 * 3u);
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_lists_test, msg_that_raises_records_nothing)
{
    // RegisterSystem prints before it stores, so an error from Msg leaves the function before the
    // pair reaches the list.
    run("Msg = function() error('console down') end");
    EXPECT_NE(run_error("Velocitrak.RegisterSystem('Brakes', 'brakes.lua')").find("console down"),
              std::string::npos);
    EXPECT_EQ(system_list(), "");
}

TEST_F(host_lists_test, next_open_after_close_starts_with_empty_lists_and_the_same_clock)
{
    run(R"(Velocitrak.RegisterSystem("Brakes", "brakes.lua")
           Velocitrak.LoadSystem("Horn", "1")
           Velocitrak.SetSimulationFPS(30)
           Velocitrak.SetTargetTime(12.5))");
    // Both lists must hold something before the close, or finding them empty afterwards would
    // prove nothing.
    ASSERT_EQ(system_list(), "Brakes\nbrakes.lua\n");
    ASSERT_EQ(load_list(), "Horn\n1\n");

    // Map change: the game closes the module in the old state and opens it in a new one;
    // our reference keeps the library mapped, as the game may.
    game_host_destroy(host);
    // The old host is gone by now, so nothing may use it until this call has set up the new one.
    open_host();
    EXPECT_EQ(system_list(), "");
    EXPECT_EQ(load_list(), "");
    // The clock lives as long as the library stays mapped, so it keeps 30 and 12.5 instead of the
    // defaults 100 and 0, unlike the lists, which are emptied.
    EXPECT_EQ(fps(), 30.0);
    EXPECT_EQ(target(), 12.5);

    // A new registration stands alone in the list, so the old pairs are really gone and the list
    // can be filled again.
    run(R"(Velocitrak.RegisterSystem("Doors", "doors.lua"))");
    EXPECT_EQ(system_list(), "Doors\ndoors.lua\n");
}
