// print, SendMessage and RecvMessage of a worker state.
#include "worker/worker_library.h"

#include "support/output_buffer.h"
#include "support/thread.h"
#include "support/output_line.h"
#include "support/thread_msg.h"
#include "worker/train_figures.h"
#include "worker/train_sim.h"
#include "worker/worker_interrupt.h"
#include "worker/worker_step.h"

#include <cstring>

// The registry key under which a bound state keeps its own record.
static char record_key;
// The registry key of the state's own error-value renderer.
static char render_key;

static int render_value(lua_State* L);

// How deep print may run inside a __tostring that print called: each level holds C
// stack, and a worker's stack (or the game's, under Initialize) is not the Lua stack.
constexpr int PRINT_NESTING_MAX = 64;

// Replaces each argument with its text through tostring, which may print or raise.
static int texts_of_arguments(lua_State* L)
{
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_isstring(L, -1)) {   // where print was called, two levels up
            luaL_where(L, 2);
            lua_pushliteral(L, "'tostring' must return a string to 'print'");
            lua_concat(L, 2);
            return lua_error(L);
        }
        lua_replace(L, i);
    }
    lua_pop(L, 1);
    return n;
}

// The line of n texts, built outside the frames a nested print stacks up.
[[gnu::noinline]] static void print_texts(lua_State* L, int n)
{
    output_line line;
    output_line_begin(&line);
    for (int i = 1; i <= n; ++i) {
        size_t text_length = 0;
        const char* text = lua_tolstring(L, i, &text_length);
        if (i > 1) output_line_add(&line, "\t", 1);
        output_line_add(&line, text, text_length);
    }
    output_line_end(&line);
    output_append_counted(line.text, train_figures_tally(L), line.cut);
}

// Upvalues: texts_of_arguments, run protected so that the depth is counted back
// however tostring ends, and how many calls of this print are running (a state's
// coroutines share its C stack).
static int worker_print(lua_State* L)
{
    int n = lua_gettop(L);
    if (n == 0) return 0;
    int depth = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    if (depth >= PRINT_NESTING_MAX) return luaL_error(L, "print nested too deep (a __tostring that prints)");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_pushinteger(L, depth + 1);
    lua_replace(L, lua_upvalueindex(2));
    int status = lua_pcall(L, n, n, 0);
    lua_pushinteger(L, depth);
    lua_replace(L, lua_upvalueindex(2));
    if (status != 0) return lua_error(L);
    print_texts(L, n);
    return 0;
}

// The state's record, when _userdata still holds it; null otherwise.
static train_sim* bound_record(lua_State* L)
{
    // A script can assign this global, so its value is only compared with the registry's copy.
    // Anything but a userdata reads as null, and the null test below keeps an unbound state, where
    // both are null, from matching.
    lua_getglobal(L, "_userdata");
    void* claimed = lua_touserdata(L, -1);
    lua_pushlightuserdata(L, &record_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* own = lua_touserdata(L, -1);
    lua_pop(L, 2);
    return claimed && claimed == own ? static_cast<train_sim*>(own) : nullptr;
}

// Stricter than luaL_checknumber and luaL_checkstring, which convert between the two types: "5" is
// refused as a number. luaL_typerror raises and does not return.
static void check_exact(lua_State* L, int i, int type)
{
    if (lua_type(L, i) != type) luaL_typerror(L, i, lua_typename(L, type));
}

int worker_send_message(lua_State* L)
{
    check_exact(L, 1, LUA_TNUMBER);
    check_exact(L, 2, LUA_TSTRING);
    check_exact(L, 3, LUA_TSTRING);
    check_exact(L, 4, LUA_TNUMBER);
    check_exact(L, 5, LUA_TNUMBER);
    train_sim* sim = bound_record(L);
    if (!sim) return 0;
    thread_msg_send(sim->from_sim, lua_tonumber(L, 1), lua_tostring(L, 2), lua_tostring(L, 3), lua_tonumber(L, 4),
                    lua_tonumber(L, 5));
    return 0;
}

int worker_recv_message(lua_State* L)
{
    train_sim* sim = bound_record(L);
    if (!sim) return 0;
    thread_msg tmsg;
    if (!thread_msg_take(sim->to_sim, &tmsg)) return 0;
    lua_pushnumber(L, tmsg.id);
    lua_pushstring(L, tmsg.name1);
    lua_pushstring(L, tmsg.name2);
    lua_pushnumber(L, tmsg.value1);
    lua_pushnumber(L, tmsg.value2);
    return 5;
}

int worker_count_error(lua_State* L)
{
    train_figures_count_error(L);
    return 0;
}

int worker_set_train_number(lua_State* L)
{
    int32_t number = *static_cast<const int32_t*>(lua_touserdata(L, 1));
    if (number < 0) return 0;   // the registry took no starts: this one gets no thread either
    lua_pushliteral(L, "TrainNumber");
    lua_pushnumber(L, number);
    lua_rawset(L, LUA_GLOBALSINDEX);
    return 0;
}

static int report_finalizer_error(lua_State* L);

int worker_open_library(lua_State* L)
{
    luaL_openlibs(L);
    // LuaJIT writes a finalizer's error to stderr from whatever thread runs it, past
    // the console and the budget of lines: the state reports it as a step's error.
    lua_getglobal(L, "jit");
    lua_getfield(L, -1, "attach");
    lua_pushcfunction(L, report_finalizer_error);
    lua_pushliteral(L, "errfin");
    lua_call(L, 2, 0);
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
    lua_setglobal(L, "VELOCITRAK");
    lua_pushcfunction(L, texts_of_arguments);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, worker_print, 2);
    lua_setglobal(L, "print");
    lua_pushcfunction(L, worker_send_message);
    lua_setglobal(L, "SendMessage");
    lua_pushcfunction(L, worker_recv_message);
    lua_setglobal(L, "RecvMessage");
    lua_pushcfunction(L, worker_count_error);
    lua_setglobal(L, "CountError");
    lua_pushlightuserdata(L, &render_key);
    lua_pushcfunction(L, render_value);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

int worker_bind_record(lua_State* L)
{
    train_sim* record = static_cast<train_sim*>(lua_touserdata(L, 1));
    lua_pushliteral(L, "CurrentTime");
    lua_pushliteral(L, "Think");
    lua_pushcclosure(L, worker_step, 2);
    record->step_function = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &record_key);
    lua_pushlightuserdata(L, record);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "_userdata");
    lua_pushlightuserdata(L, record);
    // A raw set, so a metatable on the globals cannot redirect or refuse it.
    lua_rawset(L, LUA_GLOBALSINDEX);
    return 0;
}

// Shown when tostring cannot give an error value's text.
static const char* fallback_description(int type)
{
    // Indexed by lua_type, so the order is that of Lua's type numbers: nil is 0, table is 5.
    // Userdata appears twice, for light (2) and full (7). LUA_TNONE is -1 and takes the text after
    // the table.
    static const char* const described[] = {
        "(error object is a nil value; tostring failed)",      "(error object is a boolean value; tostring failed)",
        "(error object is a userdata value; tostring failed)", "(error object is a number value; tostring failed)",
        "(error object is a string value; tostring failed)",   "(error object is a table value; tostring failed)",
        "(error object is a function value; tostring failed)", "(error object is a userdata value; tostring failed)",
        "(error object is a thread value; tostring failed)",   "(error object is a proto value; tostring failed)",
        "(error object is a cdata value; tostring failed)",
    };
    if (type >= 0 && type < static_cast<int>(sizeof described / sizeof *described)) return described[type];
    return "(error object of an unknown type; tostring failed)";
}

struct rendered_text {
    char* text;
    size_t size;
    size_t cut;   // characters left out
};

// Arguments: a value and the rendered_text to fill.  Does what print does with one
// argument; run in protected mode, as tostring and __tostring may raise.
static int render_value(lua_State* L)
{
    rendered_text* out = static_cast<rendered_text*>(lua_touserdata(L, 2));
    lua_getglobal(L, "tostring");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    size_t text_length = 0;
    const char* text = lua_tolstring(L, -1, &text_length);
    if (!text) return luaL_error(L, "'tostring' gave no text");
    output_line line;
    output_line_begin(&line);
    output_line_add(&line, text, text_length);
    output_line_end(&line);
    size_t length = line.length < out->size - 1 ? line.length : out->size - 1;
    memcpy(out->text, line.text, length);
    out->text[length] = '\0';
    out->cut = line.cut + (line.length - length);
    return 0;
}

static void report_cut(lua_State* L, const char* text, size_t cut)
{
    output_line line;
    output_line_begin(&line);
    output_line_add(&line, text, strlen(text));
    output_line_end(&line);
    output_append_counted(line.text, train_figures_tally(L), line.cut + cut);
}

void worker_report(lua_State* L, const char* text)
{
    report_cut(L, text, 0);
}

static const char* value_text(lua_State* L, int index, char* buffer, size_t size, size_t* cut)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + 1 + index;
    int top = lua_gettop(L);
    rendered_text out{buffer, size, 0};
    // The function was made with the state: nothing here allocates outside the pcall.
    lua_pushlightuserdata(L, &render_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, index);
    lua_pushlightuserdata(L, &out);
    bool rendered = size > 0 && lua_pcall(L, 2, 0, 0) == 0;
    lua_settop(L, top);
    *cut = rendered ? out.cut : 0;
    if (rendered) return buffer;
    if (lua_type(L, index) == LUA_TSTRING) return lua_tostring(L, index);
    return fallback_description(lua_type(L, index));
}

const char* worker_value_text(lua_State* L, int index, char* buffer, size_t size)
{
    size_t cut;
    return value_text(L, index, buffer, size, &cut);
}

void worker_report_value(lua_State* L, int index)
{
    char text[WORKER_REPORT_TEXT_SIZE];
    size_t cut;
    train_figures_count_error(L);
    const char* shown = value_text(L, index, text, sizeof text, &cut);
    report_cut(L, shown, cut);
}

// Argument: the error a __gc finalizer raised.  LuaJIT runs it protected, with the
// state's hooks and events off.
static int report_finalizer_error(lua_State* L)
{
    static const char prefix[] = "ERROR in finalizer: ";
    char text[WORKER_REPORT_TEXT_SIZE];
    size_t cut;
    train_figures_count_error(L);
    const char* shown = value_text(L, 1, text, sizeof text, &cut);
    output_line line;
    output_line_begin(&line);
    output_line_add(&line, prefix, sizeof prefix - 1);
    output_line_add(&line, shown, strlen(shown));
    output_line_end(&line);
    output_append_counted(line.text, train_figures_tally(L), line.cut + cut);
    return 0;
}
