#include "worker/worker_interrupt.h"

#include "support/os_thread.h"
#include "support/thread.h"
#include "worker/train_sim.h"
#include "worker/worker_chunk.h"

#include <atomic>
#include <lua.hpp>

static thread_local std::atomic<lua_State*> interruptible_state{nullptr};

const char worker_interrupt_text[] = "interrupted: the module is unloading";

// The interrupt raises this address as a light userdata: no script can raise it.
static const char stop_value = 0;

static void push_stop(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&stop_value));
}

bool worker_interrupt_is_stop(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TLIGHTUSERDATA && lua_touserdata(L, index) == &stop_value;
}

static void raise_interrupt(lua_State* L, lua_Debug*)
{
    push_stop(L);
    lua_error(L);
}

// xpcall with a script's handler called through a pass-through made once per
// handler (kept while both live): a tail call, so the handler sees the stack and
// gives the results it gave before.  Anything but a function as the handler goes to
// xpcall as it came, for its own argument error.  No closure is made on the hot
// path, so traces through xpcall still compile.
static const char guarded_xpcall_source[] =
    "local xpcall, type, select, rawequal, setmetatable, stop = ...\n"
    "local passes = setmetatable({}, {__mode = 'kv'})\n"
    "local function pass_of(handler)\n"
    "  local pass = function(e)\n"
    "    if rawequal(e, stop) then return e end\n"
    "    return handler(e)\n"
    "  end\n"
    "  passes[handler] = pass\n"
    "  return pass\n"
    "end\n"
    "return function(f, ...)\n"
    "  local handler = ...\n"
    "  if type(handler) ~= 'function' then return xpcall(f, ...) end\n"
    "  return xpcall(f, passes[handler] or pass_of(handler), select(2, ...))\n"
    "end\n";

static worker_chunk guarded_xpcall_chunk = {guarded_xpcall_source, sizeof guarded_xpcall_source - 1, "=xpcall", {}, 0,
                                            false};

int worker_interrupt_guard_handlers(lua_State* L)
{
    if (worker_chunk_load(L, &guarded_xpcall_chunk) != 0) lua_error(L);
    static const char* const captured[] = {"xpcall", "type", "select", "rawequal", "setmetatable"};
    for (const char* name : captured) lua_getglobal(L, name);
    push_stop(L);
    lua_call(L, 6, 1);
    lua_setglobal(L, "xpcall");
    return 0;
}

static void hook_state(lua_State* L)
{
    lua_sethook(L, raise_interrupt, LUA_MASKCOUNT, 1);
}

void worker_interrupt_stop_state(lua_State* L)
{
    hook_state(L);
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
