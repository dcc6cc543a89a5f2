#include "worker/worker_memory.h"

#include "worker/worker_interrupt.h"

#include <cstdlib>
#include <lua.hpp>

constexpr int MIB_SHIFT = 20;

// What one state holds.  Only the thread running the state allocates, and the
// state passes from the game thread to its worker at thread start, so no field
// needs to be atomic.
struct state_memory {
    size_t used;
    size_t budget;
    unsigned budget_mib;
    bool exhausted;
    lua_State* state;
    lua_Alloc inner;    // LuaJIT's own allocator, whose arena the state's close frees
    void* inner_data;
};

static unsigned budget_mib = WORKER_MEMORY_DEFAULT_MIB;   // game thread only

void worker_memory_set_budget(unsigned mib)
{
    budget_mib = mib;
}

static void* refuse(state_memory* memory)
{
    if (!memory->exhausted && memory->state) worker_interrupt_stop_state(memory->state);
    memory->exhausted = true;
    return nullptr;
}

static void* counting_alloc(void* data, void* block, size_t old_size, size_t new_size)
{
    state_memory* memory = static_cast<state_memory*>(data);
    if (!block) old_size = 0;
    if (new_size == 0) {
        memory->inner(memory->inner_data, block, old_size, 0);
        memory->used -= old_size;
        return nullptr;
    }
    if (new_size > old_size &&
        (memory->exhausted || memory->used > memory->budget || new_size - old_size > memory->budget - memory->used))
        return refuse(memory);
    void* moved = memory->inner(memory->inner_data, block, old_size, new_size);
    if (moved) memory->used = memory->used - old_size + new_size;
    return moved;
}

// The state keeps LuaJIT's own allocator, an arena of its own that its close gives
// back whole, with the count wrapped around it: the C library's allocator would keep
// what thousands of short-lived trains freed in its per-thread arenas.
lua_State* worker_memory_new_state(void)
{
    state_memory* memory = static_cast<state_memory*>(malloc(sizeof(state_memory)));
    if (!memory) return nullptr;
    lua_State* L = luaL_newstate();
    if (!L) {
        free(memory);
        return nullptr;
    }
    size_t held = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    *memory = state_memory{held, static_cast<size_t>(budget_mib) << MIB_SHIFT, budget_mib, false, L, nullptr, nullptr};
    memory->inner = lua_getallocf(L, &memory->inner_data);
    lua_setallocf(L, counting_alloc, memory);
    return L;
}

static state_memory* memory_of(lua_State* L)
{
    void* data = nullptr;
    lua_getallocf(L, &data);
    return static_cast<state_memory*>(data);
}

void worker_memory_close_state(lua_State* L)
{
    state_memory* memory = memory_of(L);
    lua_setallocf(L, memory->inner, memory->inner_data);   // so the close frees the arena
    lua_close(L);
    free(memory);
}

bool worker_memory_exhausted(lua_State* L)
{
    return memory_of(L)->exhausted;
}

unsigned worker_memory_state_budget(lua_State* L)
{
    return memory_of(L)->budget_mib;
}
