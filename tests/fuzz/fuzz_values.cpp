/*
 * Turns fuzzer bytes into one Lua value per call and keeps the train tables those values draw on.
 * A first byte picks the kind of value, and some kinds read further bytes to choose a slot, a
 * table entry or raw contents. State is shared through two Lua globals: fuzz_values_open must run
 * before a train is pushed because it creates __trains, while __stale stays nil until
 * remember_stale finds a bound train. Forged trains are made by wrapping a value in a new table,
 * under the same field that remember_stale reads.
 */
#include "tests/fuzz/fuzz_values.h"

#include <cfloat>
#include <cmath>
#include <lua.hpp>
#include <string>

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so the entry is stored as
// 9007199254740992.
static const double edge_numbers[] = {
    0.0, -0.0, 1, -1, 2.9, -2.9, 0.5, 4, 100, 1e-300, 5e-324, 1e20, 1e300, DBL_MAX, -DBL_MAX,
    INFINITY, -INFINITY, NAN, 2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0,
    4294967296.0, 9007199254740993.0, 10, 10.25, 11, 12.5,
};

static std::string edge_string(int which)
{
    switch (which % 10) {
    case 0: return "";
    case 1: return "a";
    case 2: return std::string(63, 'x');
    case 3: return std::string(64, 'y');
    case 4: return std::string(100000, 'z');
    // The explicit length keeps the zero byte and the 'b' after it.
    case 5: return std::string("a\0b", 3);
    case 6: return "line\nbreak";
    case 7: return "worker/echo.lua";
    case 8: return "/etc/passwd";
    default: return "../../../outside.lua";
    }
}

static void push_raw_string(lua_State* L, fuzz_input* in)
{
    char bytes[64];
    // n is 0 to 63, so the buffer cannot overflow: a byte of 200 gives 8.
    size_t n = input_byte(in) % sizeof bytes;
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(input_byte(in));
    lua_pushlstring(L, bytes, n);
}

static void push_number(lua_State* L, fuzz_input* in)
{
    lua_pushnumber(L, edge_numbers[input_byte(in) % (sizeof edge_numbers / sizeof *edge_numbers)]);
}

void push_train(lua_State* L, int slot)
{
    lua_getglobal(L, "__trains");
    // Slots wrap and the table counts from 1: slot 5 gives 5 % 4 + 1 = 2.
    lua_rawgeti(L, -1, slot % FUZZ_TRAIN_SLOTS + 1);
    lua_remove(L, -2);
}

void remember_stale(lua_State* L, int slot)
{
    push_train(L, slot);
    lua_getfield(L, -1, "_sim_userdata");
    // An unbound train leaves the previous __stale in place. lua_setglobal pops the pointer
    // itself, so this branch has one value left to pop and the other has two.
    if (lua_islightuserdata(L, -1)) {
        lua_setglobal(L, "__stale");
        lua_pop(L, 1);
    } else {
        lua_pop(L, 2);
    }
}

// A new table whose _sim_userdata is the value on top (popped).
static void wrap_as_train(lua_State* L)
{
    lua_newtable(L);
    // lua_setfield takes its value from the top, so the new table has to go below it.
    lua_insert(L, -2);
    lua_setfield(L, -2, "_sim_userdata");
}

// The result shares the train's binding but is a different table; for an unbound train it has no
// binding field, since storing nil adds nothing.
static void push_train_copy(lua_State* L, int slot)
{
    push_train(L, slot);
    lua_getfield(L, -1, "_sim_userdata");
    lua_remove(L, -2);
    wrap_as_train(L);
}

// A train whose every field access raises, as a strict object of another addon may.
static void push_hostile_train(lua_State* L)
{
    // The table stays empty, so each ordinary read or write misses and reaches a handler. Level 0
    // keeps position text out of the message.
    static const char code[] =
        "return setmetatable({}, {__index = function() error('hostile train', 0) end,"
        "                         __newindex = function() error('hostile train', 0) end})";
    luaL_loadstring(L, code);
    lua_call(L, 0, 1);
}

static void push_odd_object(lua_State* L, int which)
{
    switch (which % 5) {
    case 0: lua_pushcfunction(L, [](lua_State*) { return 0; }); break;
    case 1: lua_newuserdata(L, 16); break;
    case 2: lua_newthread(L); break;
    case 3: lua_getglobal(L, "Velocitrak"); break;
    default: push_hostile_train(L); break;
    }
}

void push_fuzz_value(lua_State* L, fuzz_input* in)
{
    uint8_t kind = input_byte(in);
    switch (kind % 14) {
    case 0: lua_pushnil(L); break;
    // Another bit of the same byte gives the boolean: kind 1 pushes false, kind 29 (16 + 13)
    // pushes true.
    case 1: lua_pushboolean(L, kind & 16); break;
    case 2: push_number(L, in); break;
    case 3: lua_pushnumber(L, input_double(in)); break;
    case 4: lua_pushnumber(L, static_cast<int8_t>(input_byte(in))); break;
    case 5: { std::string s = edge_string(input_byte(in)); lua_pushlstring(L, s.data(), s.size()); } break;
    case 6: push_raw_string(L, in); break;
    case 7: push_train(L, input_byte(in)); break;
    case 8: push_train_copy(L, input_byte(in)); break;
    case 9: lua_pushlightuserdata(L, reinterpret_cast<void*>(input_u64(in))); wrap_as_train(L); break;
    case 10: lua_getglobal(L, "__stale"); wrap_as_train(L); break;
    case 11: push_number(L, in); wrap_as_train(L); break;   // a binding that is no pointer
    case 12: lua_newtable(L); break;
    default: push_odd_object(L, input_byte(in)); break;
    }
}

void fuzz_values_open(lua_State* L)
{
    lua_newtable(L);
    for (int i = 1; i <= FUZZ_TRAIN_SLOTS; ++i) {
        lua_newtable(L);
        lua_rawseti(L, -2, i);
    }
    lua_setglobal(L, "__trains");
}
