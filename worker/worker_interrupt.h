// Interrupting a worker that is stuck in a script, for unload.
//
// A count hook of 1 whose function raises an error, left installed, stops compiled
// and interpreted endless loops alike (LuaJIT is built with LUAJIT_ENABLE_CHECKHOOK,
// so traces honour it).  The hook is set by the worker thread itself, from a
// signal the game thread sends it; only when the signal is not taken does the game
// thread set it directly.  It reaches xpcall message handlers too.  What no hook
// stops: a loop inside a __gc finalizer (hooks are off there), and one long C call.
#pragma once

struct train_sim;

void worker_interrupt_attach(train_sim* sim);   // on the worker thread, at its start
void worker_interrupt_detach(train_sim* sim);   // on the worker thread, before closing its state

bool worker_interrupt_install(void);   // game thread: ready the signal
void worker_interrupt_uninstall(void);
void worker_interrupt_signal(train_sim* sim);   // game thread: ask the worker to hook itself
// Game thread: hooks the worker's state directly and ends a blocking I/O call the
// worker is in, where the OS can (Windows).
void worker_interrupt_hook(train_sim* sim);
