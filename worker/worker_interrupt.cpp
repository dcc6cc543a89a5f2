#include "worker/worker_interrupt.h"

#include "support/os_thread.h"
#include "support/thread.h"
#include "worker/train_sim.h"

#include <atomic>
#include <lua.hpp>

static thread_local std::atomic<lua_State*> interruptible_state{nullptr};

static void raise_interrupt(lua_State* L, lua_Debug*)
{
    lua_pushliteral(L, "interrupted: the module is unloading");
    lua_error(L);
}

static void hook_state(lua_State* L)
{
    lua_sethook(L, raise_interrupt, LUA_MASKCOUNT, 1);
}

// Runs on the worker thread inside the signal handler: lua_sethook is safe there.
static void interrupt_self(void)
{
    if (lua_State* L = interruptible_state.load(std::memory_order_relaxed)) hook_state(L);
}

static void guard_enter(train_sim* sim)
{
    int32_t free_guard = 0;
    while (!sim->state_guard.compare_exchange_weak(free_guard, 1, std::memory_order_acquire)) {
        free_guard = 0;
        thread_pause_1ms();
    }
}

static void guard_leave(train_sim* sim)
{
    sim->state_guard.store(0, std::memory_order_release);
}

void worker_interrupt_attach(train_sim* sim)
{
    interruptible_state.store(sim->state, std::memory_order_relaxed);
}

void worker_interrupt_detach(train_sim* sim)
{
    interruptible_state.store(nullptr, std::memory_order_relaxed);
    guard_enter(sim);
    sim->state_open = false;
    guard_leave(sim);
    lua_sethook(sim->state, nullptr, 0, 0);
}

bool worker_interrupt_install(void)
{
    return os_interrupt_install(interrupt_self);
}

void worker_interrupt_uninstall(void)
{
    os_interrupt_restore();
}

void worker_interrupt_signal(train_sim* sim)
{
    sim->interrupt.store(1, std::memory_order_relaxed);
    thread_interrupt(sim->worker_id);
}

void worker_interrupt_hook(train_sim* sim)
{
    sim->interrupt.store(1, std::memory_order_relaxed);
    guard_enter(sim);
    if (sim->state_open) hook_state(sim->state);
    guard_leave(sim);
    thread_cancel_io(sim->worker_id);   // a write blocked on a full console returns to the hook
}
