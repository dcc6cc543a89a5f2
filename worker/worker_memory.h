// The memory budget of a worker's Lua state: an allocator that counts what the
// state holds and refuses to let it grow past the budget set when it was made.
#pragma once

#include <cstddef>

struct lua_State;

// A 64-bit server has room for many states this size; a 32-bit one shares its
// 4 GiB of address space with the game.
constexpr unsigned WORKER_MEMORY_DEFAULT_MIB = sizeof(void*) == 8 ? 256 : 128;
constexpr unsigned WORKER_MEMORY_MAX_MIB = sizeof(void*) == 8 ? 1048576 : 4095;

// The budget of states made from now on, in MiB (1 to WORKER_MEMORY_MAX_MIB).
void worker_memory_set_budget(unsigned mib);

// A new state under the current budget; null when memory runs out.  Close it with
// worker_memory_close_state only.
lua_State* worker_memory_new_state(void);
void worker_memory_close_state(lua_State* L);

// True once the state has been refused memory for its budget: every later growth
// is refused and the interrupt's hook raises at every instruction (passing xpcall
// handlers), so its scripts cannot go on.
bool worker_memory_exhausted(lua_State* L);
unsigned worker_memory_state_budget(lua_State* L);   // the state's own, in MiB
