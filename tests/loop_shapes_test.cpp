// Ordinary Lua loops in worker scripts, wherever a script runs: each finite shape
// gives its result in Think, in Initialize, at a script's top level and in code that
// LoadSystems' writes drive (all compiled by the JIT: every loop runs 1000 times);
// each endless shape, in Think or at the top level of a chunk that Think runs, is
// stopped at unload by the module's hook.
#include "tests/served_fixture.h"

namespace {

// One loop that ends, with its expected result. The name also goes into the printed line, so a
// result can be matched to its shape.
struct finite_shape {
    const char* name;
    const char* body;     // a Lua function body that returns the result
    const char* result;   // the result as tostring gives it
};

// Most results are the sum 1 + ... + 1000 = 1000 * 1001 / 2 = 500500. The nested pairs adds 1 + 2
// + 3 a thousand times for 6000, and gmatch adds a thousand sevens. In pcall_in_a_loop the even
// numbers raise, which leaves the odd ones: 500 * 500 = 250000. The gsub shape reports its
// callback count, the length of the result and its first four characters.
const finite_shape finite_shapes[] = {
    {"numeric_for", "local s = 0 for i = 1, 1000 do s = s + i end return s", "500500"},
    {"while", "local i, s = 0, 0 while i < 1000 do i = i + 1 s = s + i end return s", "500500"},
    {"repeat", "local i, s = 0, 0 repeat i = i + 1 s = s + i until i >= 1000 return s", "500500"},
    {"pairs_hash",
     "local t = {} for i = 1, 1000 do t['k' .. i] = i end "
     "local s = 0 for _, v in pairs(t) do s = s + v end return s",
     "500500"},
    {"pairs_array",
     "local t = {} for i = 1, 1000 do t[i] = i end local s = 0 for _, v in pairs(t) do s = s + v end return s",
     "500500"},
    {"pairs_in_a_loop",
     "local t = {a = 1, b = 2, c = 3} local s = 0 for _ = 1, 1000 do for _, v in pairs(t) do s = s + v end end "
     "return s",
     "6000"},
    {"ipairs",
     "local t = {} for i = 1, 1000 do t[i] = i end local s = 0 for _, v in ipairs(t) do s = s + v end return s",
     "500500"},
    {"next_calls",
     "local t = {} for i = 1, 1000 do t['k' .. i] = i end "
     "local s, k, v = 0, next(t) while k do s = s + v k, v = next(t, k) end return s",
     "500500"},
    {"next_in_for",
     "local t = {} for i = 1, 1000 do t['k' .. i] = i end "
     "local s = 0 for _, v in next, t do s = s + v end return s",
     "500500"},
    {"gmatch", "local s = 0 for n in string.gmatch(string.rep('7 ', 1000), '%d+') do s = s + n end return s",
     "7000"},
    {"gsub_function",
     "local n = 0 local r = string.gsub(string.rep('ab', 1000), 'a', function() n = n + 1 return 'c' end) "
     "return n .. ':' .. #r .. ':' .. r:sub(1, 4)",
     "1000:2000:cbcb"},
    {"recursion",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(20)",
     "6765"},
    {"coroutine",
     "local co = coroutine.wrap(function() for i = 1, 1000 do coroutine.yield(i) end end) "
     "local s = 0 for _ = 1, 1000 do s = s + co() end return s",
     "500500"},
    {"pcall_in_a_loop",
     "local s = 0 for i = 1, 1000 do "
     "local ok, v = pcall(function() if i % 2 == 0 then error(i) end return i end) "
     "if ok then s = s + v end end return s",
     "250000"},
};

// One loop that never returns by itself. The name keeps the trains apart, because all these shapes
// run at the same time.
struct endless_shape {
    const char* name;
    const char* body;   // Lua statements that never end
};

// The numeric loop can't end: doubles stop growing at 2^53, where adding 1 rounds back, far below
// math.huge. Tail calls reuse their frame, so that recursion never overflows the stack.
// xpcall(error, ...) raises at once and puts the loop in the handler, while the __tostring shape
// loops only when something converts the error to text. A debug.sethook() without arguments
// removes the current hook.
const endless_shape endless_shapes[] = {
    {"numeric_for", "local x = 0 for i = 1, math.huge do x = x + i end"},
    {"while", "local x = 0 while true do x = x + 1 end"},
    {"repeat", "local x = 0 repeat x = x + 1 until false"},
    {"pairs", "local t, x = {a = 1, b = 2}, 0 while true do for _, v in pairs(t) do x = x + v end end"},
    {"ipairs", "local t, x = {1, 2, 3}, 0 while true do for _, v in ipairs(t) do x = x + v end end"},
    {"next", "local t, x = {a = 1}, 0 while true do local k, v = next(t) while k do x = x + v k, v = next(t, k) end end"},
    {"gmatch", "local x = 0 while true do for w in string.gmatch('a b c', '%a') do x = x + #w end end"},
    {"gsub_function", "local x = 0 while true do string.gsub('abc', '%a', function() x = x + 1 end) end"},
    {"tail_recursion", "local function f(n) return f(n + 1) end f(0)"},
    {"coroutine", "local co = coroutine.wrap(function() while true do coroutine.yield() end end) while true do co() end"},
    {"inside_a_coroutine", "coroutine.wrap(function() local x = 0 while true do x = x + 1 end end)()"},
    {"pcall_in_a_loop", "while true do pcall(function() local x = 0 while true do x = x + 1 end end) end"},
    {"xpcall_handler", "xpcall(error, function() local x = 0 while true do x = x + 1 end end)"},
    {"tostring_of_the_error", "error(setmetatable({}, {__tostring = function() while true do end end}))"},
    // The module's own stop error landing where a script gets control back: hooks
    // are off in a message handler run for an error the hook raised.
    {"xpcall_handler_of_the_stop",
     "xpcall(function() local x = 0 while true do x = x + 1 end end, function() local y = 0 while true do y = y + 1 end end)"},
    {"xpcall_handler_clearing_the_hook",
     "while true do xpcall(function() local x = 0 while true do x = x + 1 end end, function() debug.sethook() end) end"},
    {"xpcall_handler_of_the_stop_in_a_coroutine",
     "coroutine.wrap(function() xpcall(function() while true do end end, function() while true do end end) end)()"},
    {"pcall_then_clearing_the_hook",
     "while true do pcall(function() local x = 0 while true do x = x + 1 end end) debug.sethook() end"},
    {"resume_then_clearing_the_hook",
     "while true do coroutine.resume(coroutine.create(function() while true do end end)) debug.sethook() end"},
};

// The order must match placement_names, which is indexed by the enumerator's value.
enum class placement { top_level, initialize, think, load_systems };

const char* placement_names[] = {"top_level", "initialize", "think", "load_systems"};

// Wrapped as a chunk of its own, so the shape's code is what it is at any placement.
std::string as_function(const char* body)
{
    // The level-two long brackets carry quotes and "]]" through unescaped; a body must not contain
    // "]==]". The assert turns a syntax error in a shape into a script error, and the local is
    // visible to whatever follows in the script.
    return std::string("local shape = assert(loadstring([==[") + body + "]==], 'shape'))\n";
}

// Builds a whole worker script in which only the place of the shape's call differs. Initialize and
// Think are defined in every variant, even where they do nothing.
std::string finite_script(placement where, const finite_shape& s)
{
    // For the first shape this prints "numeric_for=500500", the form the test compares with.
    std::string show = std::string("print('") + s.name + "=' .. tostring(shape()))";
    std::string script = as_function(s.body);
    switch (where) {
    case placement::top_level: return script + show + "\nfunction Initialize() end function Think() end";
    case placement::initialize: return script + "function Initialize() " + show + " end function Think() end";
    // Think can run many times, so the flag is set before the shape is called and limits it to one
    // printed line.
    case placement::think:
        return script + "function Initialize() end local done\n"
                        "function Think() if not done then done = true " + show + " end end";
    // __newindex fires only for keys the table lacks. The rawset stores the key, so another write
    // to the same key doesn't run the shape again.
    case placement::load_systems:
        return script + "LoadSystems = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v) " + show +
               " end}) function Initialize() end function Think() end";
    }
    // Not reached for the four enumerators; it gives the function a result on every path.
    return "";
}

class finite_loop : public served_train_test, public ::testing::WithParamInterface<placement> {
};

// Each shape gets a fresh train under the same system name and script path, so the new script has
// to be served before InitializeTrain.
TEST_P(finite_loop, completes_with_the_right_result)
{
    run("Velocitrak.RegisterSystem('served', 'worker/served.lua')");
    double t = 10.0;
    for (const finite_shape& s : finite_shapes) {
        SCOPED_TRACE(s.name);
        serve("worker/served.lua", finite_script(GetParam(), s));
        // In this placement the shape runs only when a key is written to LoadSystems, so a system
        // is loaded ahead of the train's start to cause that write.
        if (GetParam() == placement::load_systems) run("Velocitrak.LoadSystem('trigger', '1')");
        // Drops the previous shape's output, so that the first report line below belongs to this
        // one.
        output.clear();
        run("train = {}; Velocitrak.InitializeTrain(train)");
        target(t + 0.25);
        std::vector<std::string> lines = wait_report_lines(1);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], std::string(s.name) + "=" + s.result);
        run("Velocitrak.DeinitializeTrain(train)");
        // The assignment runs right to left: t grows first, then the game clock follows. The first
        // target is therefore 10.25 and the second 11.25, and no shape reuses an earlier time.
        host->now = t += 1.0;
    }
}

// Gives the test instance a readable suffix: placement::think has the value 2 and picks "think".
std::string placement_name(const ::testing::TestParamInfo<placement>& info)
{
    return placement_names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(loop_shapes, finite_loop,
                         ::testing::Values(placement::top_level, placement::initialize, placement::think,
                                           placement::load_systems),
                         placement_name);

// Think runs the shape, or a chunk whose top level is the shape.
class endless_loop : public served_train_test, public ::testing::WithParamInterface<bool> {
};

// Starts one train per shape and leaves them all looping, so a single unload has to stop every one
// of them.
TEST_P(endless_loop, is_stopped_at_unload)
{
    run("Velocitrak.RegisterSystem('served', 'worker/served.lua')");
    for (const endless_shape& s : endless_shapes) {
        // With the parameter true, Think compiles the body and calls it at once, which puts the
        // loop at a chunk's top level instead of in Think's own code.
        std::string body = GetParam() ? std::string("assert(loadstring([==[") + s.body + "]==]))()" : s.body;
        // The message goes out before the loop starts, as the loop never lets Think get further.
        // The path is shared, so each train is started before the next pass replaces the script.
        serve("worker/served.lua",
              "function Initialize() end\nfunction Think() SendMessage(1, 'looping', '', 0, 0) " + body + " end");
        start(std::string("train_") + s.name, {});
    }
    target(10.25);
    // Waits for every train in turn, so that unload begins only after each Think has got as far as
    // its loop.
    for (const endless_shape& s : endless_shapes) EXPECT_EQ(recv(std::string("train_") + s.name).name1, "looping");
    unload();
    // A worker unload gave up on would still hold its record.
    EXPECT_EQ(seam<int (*)(void)>("velocitrak_test_records_held")(), 0);
}

INSTANTIATE_TEST_SUITE_P(loop_shapes, endless_loop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "in_a_chunk_run_by_think" : "in_think"; });

}  // namespace
