// xpcall in a worker: the module passes its own stop error through message
// handlers, and every ordinary error reaches them as LuaJIT's own xpcall gives it
// (the emulated game's Lua, stock LuaJIT, is the reference): the handler's
// argument and result, its stack, argument errors, nesting and yields.
#include "tests/served_fixture.h"

namespace {

// No expected result is stored: the game's Lua works it out when the test runs, and the worker
// must print the same.
struct handler_case {
    const char* name;
    const char* body;   // a Lua function body whose results are compared
};

// A body must give the same text in both Lua states. That is why the traceback cases cut at the
// first 'xpcall': the frames after it belong to the caller, which differs. In yield_across the
// first resume yields 1 and the second passes in 41, so the line reads "yield_across=3|1|true|42",
// the leading 3 being the number of results. The last case runs a full collection between two uses
// of one handler.
const handler_case handler_cases[] = {
    {"runtime_error", "return xpcall(function() local t = nil return t.x end, function(m) return 'handled ' .. m end)"},
    {"error_value_kept", "return xpcall(function() error({}) end, function(m) return type(m) end)"},
    {"error_at_level_2", "return xpcall(function() error('up', 2) end, function(m) return m end)"},
    {"arguments_and_results", "return xpcall(function(a, b) return a + b, a * b end, print, 3, 4)"},
    {"nil_arguments_kept", "return xpcall(function(...) return select('#', ...) end, print, nil, nil)"},
    {"first_result_of_the_handler", "return xpcall(error, function() return 1, 2 end)"},
    {"handler_raises", "return xpcall(error, function() error('again') end)"},
    {"handler_raises_a_table", "return xpcall(error, function() error({}) end)"},
    {"no_handler", "return pcall(xpcall, print)"},
    {"nil_handler", "return pcall(xpcall, print, nil)"},
    {"number_handler", "return pcall(xpcall, print, 5)"},
    {"callable_table_handler", "return pcall(xpcall, error, setmetatable({}, {__call = print}))"},
    {"named_in_its_argument_error", "return pcall(function() return xpcall(print) end)"},
    {"nested", "return xpcall(function() return xpcall(error, function(m) error('inner ' .. tostring(m), 0) end) end,"
               " function(m) return 'outer ' .. m end)"},
    {"rethrown_to_the_outer_handler",
     "return xpcall(function() xpcall(error, function(m) return m end) error('second', 0) end,"
     " function(m) return 'outer ' .. m end)"},
    {"handler_sees_the_stack",
     "return xpcall(function() local t = nil return t.x end, function(m) local i = debug.getinfo(2, 'Sl') "
     "return i.short_src .. ':' .. i.currentline .. ' ' .. debug.getinfo(1, 'S').what end)"},
    {"traceback_as_the_handler",
     "local ok, t = xpcall(function() error('deep') end, debug.traceback) return ok, t:match(\"^(.-'xpcall')\")"},
    {"traceback_in_a_handler",
     "local ok, t = xpcall(function() local t = nil return t.x end, function(m) return debug.traceback(m, 1) end) "
     "return ok, t:match(\"^(.-'xpcall')\")"},
    {"yield_across",
     "local co = coroutine.wrap(function() return xpcall(function() return coroutine.yield(1) + 1 end, print) end)"
     " return co(), co(41)"},
    {"yield_across_then_error",
     "local co = coroutine.wrap(function() return xpcall(function() coroutine.yield(1) error('late', 0) end,"
     " function(m) return 'handled ' .. m end) end) return co(), co()"},
    {"same_handler_twice",
     "local h = function(m) return 'h ' .. m end return select(2, xpcall(error, h, 'a')) .. select(2, "
     "xpcall(error, h, 'b'))"},
    {"after_a_collection",
     "local h = function(m) return 'h ' .. m end xpcall(error, h, 'a') collectgarbage() "
     "return xpcall(error, h, 'b')"},
};

// Runs a case's body and shows its results on one line.
const char shown_results[] = R"lua(
local function show(...)
  local parts = {tostring(select('#', ...))}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  return (table.concat(parts, '|'):gsub('\n', '/'))
end
function RUN_CASE(name, body) return name .. '=' .. show(assert(loadstring(body, '=case'))()) end
)lua";

// Quotes a body as a Lua long string, needed because the bodies contain both kinds of quote. The
// text must not contain "]==]".
std::string lua_quoted(const std::string& text)
{
    return "[==[" + text + "]==]";
}

class message_handler : public served_train_test {
};

// Evaluates every case in the game's Lua first, then has one worker print them all from a single
// Think, and compares line by line.
TEST_F(message_handler, gets_every_ordinary_error_as_luajit_gives_it)
{
    // Defines RUN_CASE in the game's Lua. The worker script starts with the same text, so both
    // sides format alike: the count keeps trailing nils visible, and newlines become slashes so
    // that a case stays on one line.
    run(shown_results);
    // The flag is set before the cases run, so a later Think adds no further lines.
    std::string script = std::string(shown_results) + "function Initialize() end\nlocal done\nfunction Think()\n"
                                                      "  if done then return end\n  done = true\n";
    std::vector<std::string> expected;
    for (const handler_case& c : handler_cases) {
        std::string call = std::string("RUN_CASE('") + c.name + "', " + lua_quoted(c.body) + ")";
        // The same call text is evaluated here and printed by the worker, so the two can differ
        // only in how each Lua behaves.
        expected.push_back(string(call));
        script += "  print(" + call + ")\n";
    }
    script += "end\n";
    run("Velocitrak.RegisterSystem('served', 'worker/served.lua')");
    // The script must be in place before the train starts, and it is complete only once the loop
    // has added every case.
    serve("worker/served.lua", script);
    start("train", {});
    target(10.25);
    std::vector<std::string> lines = wait_report_lines(expected.size());
    // Stops the test on a missing or extra line, which would otherwise make the loop read past the
    // end or compare the wrong cases.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}

}  // namespace
