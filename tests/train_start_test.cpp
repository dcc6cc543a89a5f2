// Train start: script loading, LoadSystems, Initialize, and failures on the way.
#include "support/fault_inject.h"
#include "tests/train_fixture.h"

namespace {

TEST_F(train_test, scripts_load_in_order_fixed_ones_first)
{
    start("train", {"order_a", "order_b"});
    wait_output("sv_velocitrak sh_breakdown a b\n");
    output.clear();
    start("second", {});   // systems stay registered for every later train
    wait_output("sv_velocitrak sh_breakdown a b\n");
}

TEST_F(train_test, load_systems_pairs_reach_only_the_next_train_and_the_later_pair_wins)
{
    run("Velocitrak.LoadSystem('speed', 'slow'); Velocitrak.LoadSystem('speed', 'fast');"
        "Velocitrak.LoadSystem('mode', 7)");
    start("first", {"load_systems"});
    wait_output("speed=fast\tmode=7\n");
    output.clear();
    start("second", {});
    wait_output("speed=nil\tmode=nil\n");
}

TEST_F(train_test, load_problems_are_reported_and_the_train_still_starts)
{
    run("Velocitrak.LoadSystem('speed', 'fast')");
    run("Velocitrak.RegisterSystem('gone', 'worker/missing.lua')");
    start("train", {"broken_syntax", "runtime_error", "not_a_table", "clock"});
    std::vector<std::string> reports;
    for (const console_call& c : host->console)
        if (c.msgc) {
            EXPECT_EQ(c.parts.size(), 1u);
            EXPECT_EQ(c.parts[0].color.r, 255);
            EXPECT_EQ(c.parts[0].color.g, 0);
            EXPECT_EQ(c.parts[0].color.b, 127);
            reports.push_back(c.text());
        }
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], "File not found!");
    EXPECT_EQ(reports[1].rfind("[string \"worker/broken_syntax.lua\"]:1:", 0), 0u) << reports[1];
    EXPECT_EQ(reports[2], "[string \"worker/runtime_error.lua\"]:1: top level failure");
    EXPECT_NE(reports[3].find("attempt to index"), std::string::npos) << reports[3];
    target(10.25);
    EXPECT_EQ(recv("train").value1, 10.0);
}

TEST_F(train_test, nothing_is_bound_while_scripts_load_and_initialize)
{
    start("train", {"quiet_start"});
    wait_output("CurrentTime in Initialize: nil\tfirst:\n");
    target(10.25);
    message m = recv("train");
    EXPECT_EQ(m.id, 3);
    EXPECT_EQ(m.value1, 10.0);
}

TEST_F(train_test, a_second_start_of_a_bound_train_orphans_the_first_worker)
{
    run("Velocitrak.RegisterSystem('echo', 'worker/echo.lua'); train = {}");
    run("Velocitrak.InitializeTrain(train); first = train._sim_userdata; Velocitrak.InitializeTrain(train)");
    EXPECT_EQ(string("first ~= train._sim_userdata"), "true");
    EXPECT_EQ(live_trains(), 2);
    run("Velocitrak.SendMessage(train, 1, '', '', 0, 0)");
    target(10.25);
    recv("train");
    settle("train");
    message m;
    EXPECT_FALSE(try_recv("train", &m));   // only the second worker had it
    EXPECT_EQ(live_trains(), 2);           // the first runs on until unload
}

TEST_F(train_test, start_failures_leave_the_train_unbound)
{
    const struct {
        fault_site site;
        const char* report;
    } cases[] = {
        {FAULT_STATE_ALLOC, "Railwright: cannot start train (out of memory for its Lua state)\n"},
        {FAULT_RECORD_ALLOC, "Railwright: cannot start train (out of memory for its record and rings)\n"},
        {FAULT_RING_ALLOC, "Railwright: cannot start train (out of memory for its record and rings)\n"},
        {FAULT_THREAD_START, "Railwright: cannot start train (no thread)\n"},
        {FAULT_THREAD_ENTRY_ALLOC, "Railwright: cannot start train (no thread)\n"},
    };
    for (const auto& c : cases) {
        host->console.clear();
        fail_after(c.site, 1);
        start("train", {});
        ASSERT_FALSE(host->console.empty());
        EXPECT_EQ(host->console.back().text(), c.report);
        EXPECT_EQ(host->console.back().parts[0].color.b, 127);
        EXPECT_EQ(string("train._sim_userdata"), "nil");
        EXPECT_EQ(live_trains(), 0);
    }
    start("train", {"clock"});   // and the next start works
    target(10.25);
    recv("train");
}

TEST_F(train_test, a_host_error_part_way_through_a_start_leaks_nothing)
{
    EXPECT_NE(run_error("Velocitrak.InitializeTrain(5)").find("attempt to index"), std::string::npos);
    run("file = nil");
    EXPECT_FALSE(run_error("Velocitrak.InitializeTrain({})").empty());
    run("file = {Read = function() return nil end}");
    start("train", {});   // finishes what the failed starts left
    wait_live(1);
    unload();
    EXPECT_EQ(live_trains(), 0);
}

}  // namespace
