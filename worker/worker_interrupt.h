// Interrupting a worker that is stuck in a script, for unload.
//
// A count hook of 1 whose function raises an error, left installed, stops compiled
// and interpreted endless loops alike (LuaJIT is built with LUAJIT_ENABLE_CHECKHOOK,
// so traces honour it).  The hook is set by the worker thread itself, from a
// signal the game thread sends it; only when the signal is not taken does the game
// thread set it directly.  What no hook stops: a loop inside a __gc finalizer
// (hooks are off there), and one long C call.
//
// LuaJIT runs an xpcall message handler for an error raised by a hook with the hook
// still marked active, so no hook fires inside it: the worker state's xpcall runs a
// script's handler for every error but the interrupt's own, which passes through
// untouched.  pcall and coroutine.resume need nothing: the hook fires again at the
// first instruction after they return.
#pragma once

struct lua_State;
struct train_sim;

// Replaces the state's xpcall with the one that lets the interrupt pass.  Run in
// protected mode on a new state, before its scripts.
int worker_interrupt_guard_handlers(lua_State* L);
bool worker_interrupt_is_stop(lua_State* L, int index);   // the value the interrupt raises
extern const char worker_interrupt_text[];                 // how that value is reported

// Hooks the state on its own thread, as the interrupt does: every instruction from
// now on raises the stop value.  Allocates nothing.
void worker_interrupt_stop_state(lua_State* L);

void worker_interrupt_attach(train_sim* sim);   // on the worker thread, at its start
void worker_interrupt_detach(train_sim* sim);   // on the worker thread, before closing its state

bool worker_interrupt_install(void);   // game thread: ready the signal
void worker_interrupt_uninstall(void);
void worker_interrupt_signal(train_sim* sim);   // game thread: ask the worker to hook itself
// Game thread: hooks the worker's state directly and ends a blocking I/O call the
// worker is in, where the OS can (Windows).
void worker_interrupt_hook(train_sim* sim);
