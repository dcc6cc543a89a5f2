#include "worker/worker_chunk.h"

#include <cstring>
#include <lua.hpp>

static int append_bytecode(lua_State*, const void* part, size_t size, void* data)
{
    worker_chunk* chunk = static_cast<worker_chunk*>(data);
    if (size > sizeof chunk->bytecode - chunk->bytecode_size) return 1;   // stops the dump
    memcpy(chunk->bytecode + chunk->bytecode_size, part, size);
    chunk->bytecode_size += size;
    return 0;
}

// The function on top of the stack, dumped with its debug information, so its
// errors and tracebacks read as the source's would.
static void keep_bytecode(lua_State* L, worker_chunk* chunk)
{
    chunk->compiled = true;
    chunk->bytecode_size = 0;
    if (lua_dump(L, append_bytecode, chunk) != 0) chunk->bytecode_size = 0;
}

int worker_chunk_load(lua_State* L, worker_chunk* chunk)
{
    if (chunk->bytecode_size > 0) return luaL_loadbuffer(L, chunk->bytecode, chunk->bytecode_size, chunk->name);
    int status = luaL_loadbuffer(L, chunk->source, chunk->source_size, chunk->name);
    if (status == 0 && !chunk->compiled) keep_bytecode(L, chunk);
    return status;
}
