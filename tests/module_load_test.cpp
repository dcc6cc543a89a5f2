// Module load and unload through the emulated game host.
#include "support/fault_inject.h"
#include "tests/host_fixture.h"
#include "tests/platform.h"

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The table's functions as the editor annotations declare them, as a Lua list.
std::string annotated_functions()
{
    std::ifstream in(VELOCITRAK_ANNOTATIONS);
    const std::string prefix = "function Velocitrak.";
    std::string line, names;
    // A name runs from the end of the prefix to the first parenthesis: in "function
    // Velocitrak.Think()" the prefix takes 20 characters and the parenthesis is at 25, which gives
    // the 5 characters of Think. A file that cannot be opened yields no lines and so an empty
    // list.
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            names += "\"" + line.substr(prefix.size(), line.find('(') - prefix.size()) + "\", ";
    return "{" + names + "}";
}

// The module's entry points called directly, so the host stack can be inspected.
class module_entry : public host_test {
protected:
    void* library = nullptr;
    int (*open)(host_state*) = nullptr;
    int (*close)(host_state*) = nullptr;

    void load(const char* path = VELOCITRAK_MODULE_PATH)
    {
        library = library_open(path);
        ASSERT_NE(library, nullptr) << library_error();
        open = reinterpret_cast<int (*)(host_state*)>(library_symbol(library, "gmod13_open"));
        close = reinterpret_cast<int (*)(host_state*)>(library_symbol(library, "gmod13_close"));
        ASSERT_TRUE(open && close);
    }
    void TearDown() override
    {
        // The host goes first, while the module's code is still mapped, so whatever it still holds
        // from the module stays valid until it is gone.
        host_test::TearDown();
        if (library) library_close(library);
    }

    // Calls gmod13_open; returns how many values it left on the host stack.
    int open_module()
    {
        // Clearing here lets a test index the console from 0 and count only the lines of this
        // load.
        host->console.clear();
        int before = top();
        // A refused load is expected to return 0 too, so callers tell the outcomes apart by the
        // console lines and the Velocitrak global. EXPECT, because gtest's fatal assertions need a
        // void function.
        EXPECT_EQ(open(host->state), 0);
        return top() - before;
    }

    // Calls gmod13_open in protected mode, as the game's require does; true when it
    // raised (the error popped).
    bool open_raises()
    {
        lua_pushlightuserdata(L(), reinterpret_cast<void*>(open));
        lua_pushlightuserdata(L(), host->state);
        lua_pushcclosure(L(), call_open, 2);
        bool raised = lua_pcall(L(), 0, 0, 0) != 0;
        if (raised) lua_pop(L(), 1);
        return raised;
    }
    static int call_open(lua_State* L)
    {
        auto entry = reinterpret_cast<int (*)(host_state*)>(lua_touserdata(L, lua_upvalueindex(1)));
        entry(static_cast<host_state*>(lua_touserdata(L, lua_upvalueindex(2))));
        return 0;
    }

    std::string global_type(const char* name) { return string("type(" + std::string(name) + ")"); }
};

const char not_server[] =
    "Railwright: DLL failed to initialize (gm_velocitrak.dll can only be used on server)\n";
const char no_addon[] =
    "Railwright: DLL failed to initialize (cannot be used standalone without railwright addon)\n";

// "Railwright: DLL initialized (built Mmm dd yyyy)\n", the day padded with a space.
bool is_build_line(const std::string& line)
{
    const std::string head = "Railwright: DLL initialized (built ", tail = ")\n";
    // 11 is the length of "Mmm dd yyyy". The length test comes first, so neither the subtraction
    // below nor the fixed indexes into date can run out of range.
    if (line.size() != head.size() + 11 + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string date = line.substr(head.size(), 11);
    // The month must start at a multiple of 3: "Feb" is found at 3 and passes, while "anF" is
    // found at 1 and fails.
    size_t month_at = std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(date.substr(0, 3));
    bool month = month_at != std::string::npos && month_at % 3 == 0;
    // Indexes 4 and 5 hold the day: " 5" and "15" pass, "05" does not. Only the shape is checked,
    // not the calendar.
    bool day = (date[4] == ' ' || (date[4] >= '1' && date[4] <= '3')) && isdigit(date[5]);
    bool year = isdigit(date[7]) && isdigit(date[8]) && isdigit(date[9]) && isdigit(date[10]);
    return month && date[3] == ' ' && day && date[6] == ' ' && year;
}

std::string processor_line()
{
    return "Railwright: Running with " + std::to_string(os_processor_count()) + " processors/cores\n";
}

TEST_F(module_entry, environment_checks)
{
    // A refusal depends on a global being nil, not on its truth: false and 0 pass. With both nil
    // the server message wins, which fixes the order of the two checks.
    const struct {
        const char* globals;
        const char* refusal;   // null: the load succeeds
    } cases[] = {
        {"SERVER = nil; Railwright = {}", not_server},
        {"SERVER = true; Railwright = nil", no_addon},
        {"SERVER = nil; Railwright = nil", not_server},
        {"SERVER = false; Railwright = {}", nullptr},
        {"SERVER = 0; Railwright = false", nullptr},
    };
    load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.globals);
        // One library serves all the cases, so the table of an earlier load is removed, or it
        // could pass for this one's.
        run(std::string(c.globals) + "; Velocitrak = nil");
        int left = open_module();
        if (c.refusal) {
            ASSERT_EQ(host->console.size(), 1u);
            EXPECT_EQ(host->console[0].text(), c.refusal);
            EXPECT_EQ(left, 2);   // the globals table under the nil value
            lua_pop(L(), left);
            EXPECT_EQ(global_type("Velocitrak"), "nil");
        } else {
            ASSERT_EQ(host->console.size(), 2u);
            EXPECT_EQ(left, 0);
            EXPECT_EQ(global_type("Velocitrak"), "table");
        }
        // Close runs after refused loads as well and has to succeed there.
        EXPECT_EQ(close(host->state), 0);
        EXPECT_FALSE(host->console[0].msgc);
    }
}

TEST_F(module_entry, startup_lines_and_table)
{
    load();
    run("SERVER = true; Railwright = {}");
    EXPECT_EQ(open_module(), 0);
    ASSERT_EQ(host->console.size(), 2u);
    EXPECT_TRUE(is_build_line(host->console[0].text())) << host->console[0].text();
    EXPECT_EQ(host->console[1].text(), processor_line());

    // The two checks together make the sets equal: the count catches a field the annotations lack,
    // the loop a declared name that is missing or not a function. An empty list fails first, with
    // its own message.
    run("local expected = " + annotated_functions() + R"(
        assert(#expected > 0, "no functions in the annotations")
        local n = 0
        for k, v in pairs(Velocitrak) do n = n + 1 end
        assert(n == #expected, "fields: " .. n)
        for _, name in ipairs(expected) do
            assert(type(Velocitrak[name]) == "function", name)
        end
        assert(getmetatable(Velocitrak) == nil)
    )");
    close(host->state);
}

TEST_F(module_entry, unload_after_a_refusal_then_a_normal_load)
{
    load();
    run("SERVER = nil; Railwright = {}");
    lua_pop(L(), open_module());
    EXPECT_EQ(close(host->state), 0);
    // A second close in a row has to succeed as well, here with no successful load before it.
    EXPECT_EQ(close(host->state), 0);
    run("SERVER = true");
    EXPECT_EQ(open_module(), 0);
    EXPECT_EQ(host->console.size(), 2u);
    EXPECT_EQ(close(host->state), 0);
}

TEST_F(module_entry, reopen_after_close_works_like_a_first_load)
{
    load();
    run("SERVER = true; Railwright = {}");
    EXPECT_EQ(open_module(), 0);
    // Keeping the first table in a global lets the identity test below compare it with the new
    // one.
    run("first = Velocitrak");
    close(host->state);
    EXPECT_EQ(open_module(), 0);
    ASSERT_EQ(host->console.size(), 2u);
    EXPECT_EQ(host->console[1].text(), processor_line());
    EXPECT_EQ(string("Velocitrak ~= first and type(Velocitrak)"), "table");
    close(host->state);
}

// The game's require run a second time opens the module again without closing it:
// still one load, which the one close the game makes ends whole (its pool and ready
// threads too, or they would run on in a module the game may unmap).
TEST_F(module_entry, a_second_open_without_a_close_is_the_same_load)
{
    load(VELOCITRAK_TESTING_MODULE_PATH);
    auto ready_threads = reinterpret_cast<int (*)()>(library_symbol(library, "velocitrak_test_ready_threads"));
    auto live_trains = reinterpret_cast<int (*)()>(library_symbol(library, "velocitrak_test_live_trains"));
    ASSERT_TRUE(ready_threads && live_trains);
    run("SERVER = true; Railwright = {}");
    EXPECT_EQ(open_module(), 0);
    run("train = {}; Velocitrak.InitializeTrain(train); first = Velocitrak; Velocitrak = nil");
    EXPECT_EQ(open_module(), 0);
    ASSERT_EQ(host->console.size(), 2u);
    EXPECT_TRUE(is_build_line(host->console[0].text())) << host->console[0].text();
    EXPECT_EQ(host->console[1].text(), processor_line());
    EXPECT_EQ(string("type(Velocitrak.InitializeTrain)"), "function");
    EXPECT_EQ(live_trains(), 1);   // the first open's train runs on
    EXPECT_EQ(close(host->state), 0);
    EXPECT_EQ(live_trains(), 0);
    EXPECT_EQ(ready_threads(), 0);
    EXPECT_EQ(close(host->state), 0);
    EXPECT_EQ(open_module(), 0);   // a first load again
    EXPECT_EQ(close(host->state), 0);
    EXPECT_EQ(ready_threads(), 0);
    EXPECT_EQ(host->unbalanced_calls, 0);
}

// The game's Lua may raise at any allocation of the load (out of memory): require
// raises, and a require made again afterwards publishes the table, whose close ends
// the load whole, so the next load's registry numbers trains from 1 again.
TEST_F(module_entry, a_load_cut_short_by_the_game_is_finished_by_the_next_open)
{
    load(VELOCITRAK_TESTING_MODULE_PATH);
    auto fail_after = reinterpret_cast<void (*)(int, int)>(library_symbol(library, "velocitrak_test_fail_after"));
    ASSERT_NE(fail_after, nullptr);
    run("SERVER = true; Railwright = {}");
    for (int n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_LT(n, 100) << "the load never completed";
        run("Velocitrak = nil");
        host->lua.raise_at_allocation = n;
        bool raised = open_raises();
        bool reached = host->lua.raise_at_allocation == 0;
        host->lua.raise_at_allocation = 0;
        EXPECT_EQ(raised, reached);
        if (raised) {
            EXPECT_EQ(open_module(), 0);
        }
        fail_after(FAULT_THREAD_START, 1);   // the start's line names the number it took
        run("Velocitrak.InitializeTrain({})");
        ASSERT_FALSE(host->console.empty());
        EXPECT_EQ(host->console.back().text(), "Railwright: cannot start train 1 (no thread)\n");
        EXPECT_EQ(close(host->state), 0);
        if (!reached) break;
    }
}

TEST_F(module_entry, output_lock_failure_refuses_the_load)
{
    // The release module does not export the fault switch, so this test needs the testing one.
    load(VELOCITRAK_TESTING_MODULE_PATH);
    auto fail_after = reinterpret_cast<void (*)(int, int)>(library_symbol(library, "velocitrak_test_fail_after"));
    ASSERT_NE(fail_after, nullptr);
    run("SERVER = true; Railwright = {}");
    fail_after(FAULT_MUTEX_ALLOC, 1);
    EXPECT_EQ(open_module(), 0);
    ASSERT_EQ(host->console.size(), 1u);
    EXPECT_EQ(host->console[0].text(), "Railwright: DLL failed to initialize (cannot create the output lock)\n");
    EXPECT_EQ(global_type("Velocitrak"), "nil");
    EXPECT_EQ(close(host->state), 0);
    // The fault is spent by the failed load, so the same library can open without being reset.
    EXPECT_EQ(open_module(), 0);   // nothing was left half started
    EXPECT_EQ(global_type("Velocitrak"), "table");
    close(host->state);
}

TEST_F(host_test, require_loads_the_release_module_beside_the_hosts_own_lua)
{
    run("Railwright = {}");
    ASSERT_TRUE(game_host_require(host, "velocitrak")) << host->error;
    EXPECT_EQ(console_text().substr(0, 32), "Railwright: DLL initialized (bui");
    EXPECT_EQ(string("type(Velocitrak.Think)"), "function");
    run("Velocitrak.Think(); Velocitrak.DeinitializeTrain({})");
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST(module_artifact, test_seams_stay_out_of_the_release_module)
{
    void* release = library_open(VELOCITRAK_MODULE_PATH);
    ASSERT_NE(release, nullptr) << library_error();
    EXPECT_EQ(library_symbol(release, "velocitrak_test_fail_after"), nullptr);
    EXPECT_NE(library_symbol(release, "luaL_newstate"), nullptr);
    library_close(release);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The game may map and unmap the module at every map change: whatever the module or
// its statically linked runtime sets up when mapped goes when unmapped, so the
// process stays flat over many cycles (a bound of 1 KiB a cycle on each figure).
TEST(module_mapping, a_thousand_maps_and_unmaps_leave_the_process_as_it_was)
{
    auto cycle = [](int times) {
        for (int i = 0; i < times; ++i) {
            void* library = library_open(VELOCITRAK_MODULE_PATH);
            ASSERT_NE(library, nullptr) << library_error();
            library_close(library);
        }
    };
    cycle(10);   // what the first maps leave for good: the loader's own caches
    long long space_before = 0, resident_before = 0, space_after = 0, resident_after = 0;
    ASSERT_TRUE(process_memory(&space_before, &resident_before));
    const int cycles = 1000;
    cycle(cycles);
    ASSERT_TRUE(process_memory(&space_after, &resident_after));
    EXPECT_LE(space_after - space_before, cycles) << "address space, KiB: " << space_before << " -> " << space_after;
    EXPECT_LE(resident_after - resident_before, cycles)
        << "resident memory, KiB: " << resident_before << " -> " << resident_after;
}
#endif

}  // namespace
