// The memory budgets of the workers' Lua states: an allocator that counts what
// each state holds and refuses to let it grow past its own budget, past the budget
// of all trains together, or when the system itself refuses.
#pragma once

#include <cstddef>

struct lua_State;

// A 64-bit server has room for many states this size; a 32-bit one shares its
// 4 GiB of address space with the game.
constexpr unsigned WORKER_MEMORY_DEFAULT_MIB = sizeof(void*) == 8 ? 256 : 128;
constexpr unsigned WORKER_MEMORY_MAX_MIB = sizeof(void*) == 8 ? 1048576 : 4095;

// All trains together.  What the game needs beside them decides it: a 32-bit Linux
// server has 4 GiB of address space, a 32-bit Windows one may have only 2 GiB, a
// 64-bit one may run under an address-space limit, and each train's rings and stack
// take address space outside this budget.
#if defined(_WIN32) && !defined(_WIN64)
constexpr unsigned TRAINS_MEMORY_DEFAULT_MIB = 256;
#else
constexpr unsigned TRAINS_MEMORY_DEFAULT_MIB = 1536;
#endif

// Why a state was refused memory.
enum worker_memory_stop {
    WORKER_MEMORY_GOES_ON = 0,
    WORKER_MEMORY_OWN_BUDGET,      // the state's own budget
    WORKER_MEMORY_TRAINS_BUDGET,   // the budget of all trains together
    WORKER_MEMORY_SYSTEM,          // the system refused below both budgets
};

// The budgets of states made from now on, in MiB (1 to WORKER_MEMORY_MAX_MIB).
// Game thread.
void worker_memory_set_budget(unsigned mib);
void worker_memory_set_trains_budget(unsigned mib);
unsigned worker_memory_trains_budget(void);   // in MiB

// A new state under the current budgets; null when memory runs out (the trains'
// budget included).  Close it with worker_memory_close_state only: its finalizers
// run under the same budgets, and its memory goes back to the system whole.
lua_State* worker_memory_new_state(void);
void worker_memory_close_state(lua_State* L);
// Why the last worker_memory_new_state gave null: the trains' budget or the system.
worker_memory_stop worker_memory_new_state_refusal(void);

// True once the state has been refused memory: every later growth is refused and
// the interrupt's hook raises at every instruction (passing xpcall handlers), so its
// scripts cannot go on.
bool worker_memory_exhausted(lua_State* L);
worker_memory_stop worker_memory_why(lua_State* L);
unsigned worker_memory_state_budget(lua_State* L);   // the state's own, in MiB
size_t worker_memory_peak(lua_State* L);             // the most it held, in bytes

// Bytes the live states have taken from the trains' budget (in whole chunks).
size_t worker_memory_trains_reserved(void);
// Closes whose arena could not be freed whole (LuaJIT's close left more than its
// core block): 0 unless LuaJIT changed how it closes.
unsigned worker_memory_arenas_kept(void);
