// One step of a worker's loop: sets CurrentTime to its argument and calls Think.
#pragma once

struct lua_State;

// The step run in protected mode, so nothing a script did to its globals raises
// outside it.  A closure with the two names as upvalues (worker_bind_record makes it).
int worker_step(lua_State* L);

// Makes the direct step that the loop uses while the globals have no metatable.
// Run in protected mode on a new state, before its scripts.
int worker_prepare_steps(lua_State* L);

// Pushes the direct step; a pass keeps it in WORKER_DIRECT_STEP_SLOT throughout,
// called with the globals and the time.
void worker_push_direct_step(lua_State* L);
constexpr int WORKER_DIRECT_STEP_SLOT = 1;
