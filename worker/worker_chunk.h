// The module's own Lua chunks that every new worker state runs: compiled once, on
// the first state, and loaded from that bytecode by every state after it, so a start
// does not parse them again.
#pragma once

#include <cstddef>

struct lua_State;

constexpr size_t WORKER_CHUNK_BYTECODE_SIZE = 2048;

struct worker_chunk {
    const char* source;
    size_t source_size;
    const char* name;   // the chunk name, as luaL_loadbuffer takes it
    char bytecode[WORKER_CHUNK_BYTECODE_SIZE];
    size_t bytecode_size;   // 0 until compiled, or when the bytecode does not fit
    bool compiled;
};

// What luaL_loadbuffer does with the chunk's source, its result included.  Starts
// only (the game thread): the cache is not shared with other threads.
int worker_chunk_load(lua_State* L, worker_chunk* chunk);
