// Lua values for the arguments of table calls, decoded from the fuzzer's bytes:
// every Lua type, edge numbers and strings, and train objects used as the game
// uses them, copied, forged, stale or hostile.
#pragma once

#include "tests/fuzz/fuzz_input.h"

struct lua_State;

constexpr int FUZZ_TRAIN_SLOTS = 4;

// Globals the values refer to: __trains (the game's train objects) and __stale.
void fuzz_values_open(lua_State* L);

// Pushes one value decoded from in.
void push_fuzz_value(lua_State* L, fuzz_input* in);

// Pushes the train object in slot (a table that the game reuses across starts).
void push_train(lua_State* L, int slot);

// Remembers the binding of the train in slot as the stale pointer forged later.
void remember_stale(lua_State* L, int slot);
