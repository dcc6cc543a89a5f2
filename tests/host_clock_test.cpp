// SetSimulationFPS and SetTargetTime through the emulated game host.
#include "tests/testing_module_fixture.h"

#include <cmath>
#include <string>

using host_clock_test = testing_module_test;

TEST_F(host_clock_test, starts_at_100_steps_and_time_0)
{
    // These values are also the starting point of the argument-error test below, so a change of
    // the defaults has to be made there too.
    EXPECT_EQ(fps(), 100.0);
    EXPECT_EQ(target(), 0.0);
}

TEST_F(host_clock_test, setters_store_the_number)
{
    // The stack height is compared around the calls, because a setter that left a value behind
    // would still store the right number.
    int before = top();
    run("Velocitrak.SetSimulationFPS(33.5) Velocitrak.SetTargetTime(1234.0625)");
    EXPECT_EQ(fps(), 33.5);
    EXPECT_EQ(target(), 1234.0625);
    EXPECT_EQ(top(), before);
    EXPECT_EQ(host->unbalanced_calls, 0);
    EXPECT_TRUE(host->console.empty());
}

// No range test: the worker loop is the one that must cope with such rates.
TEST_F(host_clock_test, any_number_is_stored_as_given)
{
    for (const char* value : {"0", "-5", "math.huge", "-1e300"}) {
        SCOPED_TRACE(value);
        // Lua evaluates the same text for the expected value, so math.huge becomes infinity, which
        // compares equal to itself. NaN would not, and could not be tested this way.
        double expected = number(value);
        run(std::string("Velocitrak.SetSimulationFPS(") + value + ") Velocitrak.SetTargetTime(" + value + ")");
        EXPECT_EQ(fps(), expected);
        EXPECT_EQ(target(), expected);
    }
}

TEST_F(host_clock_test, non_number_raises_argument_error_and_keeps_the_value)
{
    // '5' is refused although Lua can convert it to a number: the check is on the type, not on the
    // content.
    const char* const bad_arguments[] = {"", "nil", "{}", "'5'", "true"};
    // The unset round must come first, while the defaults still hold. The second, with 60 and 7.5,
    // shows that a failed call keeps the stored value and does not go back to the default.
    for (bool set_before : {false, true}) {
        if (set_before) run("Velocitrak.SetSimulationFPS(60) Velocitrak.SetTargetTime(7.5)");
        const double fps_before = set_before ? 60.0 : 100.0, target_before = set_before ? 7.5 : 0.0;
        for (const char* function : {"SetSimulationFPS", "SetTargetTime"}) {
            for (const char* arguments : bad_arguments) {
                SCOPED_TRACE(std::string(function) + "(" + arguments + ")");
                std::string error = run_error(std::string("Velocitrak.") + function + "(" + arguments + ")");
                EXPECT_NE(error.find("bad argument #1"), std::string::npos) << error;
                EXPECT_NE(error.find("number expected"), std::string::npos) << error;
                // Both values are checked after each call, so a failing setter may not disturb the
                // other one either.
                EXPECT_EQ(fps(), fps_before);
                EXPECT_EQ(target(), target_before);
            }
        }
    }
}
