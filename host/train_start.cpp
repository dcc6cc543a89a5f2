// Starting and stopping a train: InitializeTrain builds a whole worker on the game
// thread and hands it to a thread of its own; DeinitializeTrain asks it to stop.
#include "host/console.h"
#include "host/host_functions.h"
#include "host/host_lists.h"
#include "host/start_stages.h"
#include "host/train_set.h"
#include "host/train_start.h"
#include "support/fault_inject.h"
#include "support/thread.h"
#include "worker/train_figures.h"
#include "worker/train_record.h"
#include "worker/train_sim.h"
#include "worker/worker_interrupt.h"
#include "worker/worker_library.h"
#include "worker/worker_memory.h"
#include "worker/worker_step.h"
#include "worker/worker_wait.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>

// A worker state no thread owns yet, while the host may still raise an error out
// of the start (file.Read, MsgC); the start closes it when one cuts it short.
static lua_State* pending_state;

// Set while a start runs: a start from inside it (an addon's detour of a host
// function it calls) is refused, as it would share the pending state and pairs.
static bool start_running;

static const char text_nested_start[] = "Velocitrak.InitializeTrain: called from inside another train's start";

// The LoadSystem pairs of the start that runs, taken from load_list as it begins: its
// own whether it succeeds or fails; pairs recorded meanwhile are the next start's.
static char start_pairs[TEXT_BUFFER_SIZE];

void train_start_recover(void)
{
    if (pending_state) worker_memory_close_state(pending_state);
    pending_state = nullptr;
}

// How start-up problems reach the console.
static void report_load_problem(ILuaBase* lua, const char* text)
{
    console_msgc(lua, COLOUR_START_PROBLEM, text);
}

// Past the budget every error is the stop: the start's one line says so instead.
static void report_error_value(ILuaBase* lua, lua_State* L)
{
    if (worker_memory_exhausted(L)) return;
    char text[WORKER_REPORT_TEXT_SIZE];
    report_load_problem(lua, worker_value_text(L, -1, text, sizeof text));
}

static void load_script(ILuaBase* lua, lua_State* L, const char* path)
{
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    host_get_field(lua, -1, "file");
    host_get_field(lua, -1, "Read");
    lua->PushString(path, 0);
    lua->PushString("LUA", 0);
    start_stages_lap(START_STAGE_SCRIPTS);
    host_call(lua, 2, 1);
    start_stages_lap(START_STAGE_FILE_READ);
    const char* text = lua->GetString(-1, nullptr);
    if (!text) {
        train_figures_count_missing(L);
        report_load_problem(lua, CONSOLE_FILE_NOT_FOUND);
    } else {
        int base = lua_gettop(L);
        int status = luaL_loadbuffer(L, text, strlen(text), path);
        if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
        if (status != 0) {
            train_figures_count_failed(L);
            report_error_value(lua, L);
        }
        lua_settop(L, base);
    }
    lua->Pop(1);
    lua->Pop(1);
    lua->Pop(1);
}

static void load_systems(ILuaBase* lua, lua_State* L)
{
    char filename[CONSOLE_LINE_SIZE];
    pair_field name, file;
    for (const char* cursor = system_list; (cursor = pair_list_next(cursor, &name, &file));) {
        if (file.length >= sizeof filename) {
            report_load_problem(lua, CONSOLE_NAME_TOO_LONG);
            continue;
        }
        memcpy(filename, file.text, file.length);
        filename[file.length] = '\0';
        load_script(lua, L, filename);
    }
}

struct load_pair {
    pair_field name, value;
};

// LoadSystems[name] = value, metamethods included; run in protected mode.
static int write_load_pair(lua_State* L)
{
    const load_pair* pair = static_cast<const load_pair*>(lua_touserdata(L, 1));
    lua_getglobal(L, "LoadSystems");
    lua_pushlstring(L, pair->name.text, pair->name.length);
    lua_pushlstring(L, pair->value.text, pair->value.length);
    lua_settable(L, -3);
    return 0;
}

// Each pair on its own: a write that raises is reported like a load error, and the
// other pairs are still written.
static void fill_load_systems(ILuaBase* lua, lua_State* L)
{
    load_pair pair;
    for (const char* cursor = start_pairs; (cursor = pair_list_next(cursor, &pair.name, &pair.value));) {
        if (lua_cpcall(L, write_load_pair, &pair) != 0) {
            train_figures_count_error(L);
            report_error_value(lua, L);
            lua_pop(L, 1);
        }
    }
}

static void take_load_pairs(void)
{
    memcpy(start_pairs, load_list, strlen(load_list) + 1);
    pair_list_clear(load_list);
}

// Fetching Initialize is protected too: a script may have given _G a raising __index.
static int call_initialize(lua_State* L)
{
    lua_getglobal(L, "Initialize");
    lua_call(L, 0, 0);
    return 0;
}

static void run_initialize(lua_State* L)
{
    if (lua_cpcall(L, call_initialize, nullptr) != 0) {
        if (!worker_memory_exhausted(L)) worker_report_value(L, -1);
        lua_pop(L, 1);
    }
}

// The start's scripts took the whole budget: the state could run nothing more.
static void refuse_over_budget(ILuaBase* lua, lua_State* L)
{
    char line[CONSOLE_LINE_SIZE];
    snprintf(line, sizeof line, CONSOLE_OVER_BUDGET, static_cast<int>(worker_memory_state_budget(L)));
    worker_memory_close_state(L);
    report_load_problem(lua, line);
}

static lua_State* new_worker_state(void)
{
    lua_State* L = fault_fires(FAULT_STATE_ALLOC) ? nullptr : worker_memory_new_state();
    if (!L) return nullptr;
    bool ready = lua_cpcall(L, worker_open_library, nullptr) == 0;
    start_stages_lap(START_STAGE_STATE);
    ready = ready && lua_cpcall(L, worker_interrupt_guard_handlers, nullptr) == 0 &&
            lua_cpcall(L, worker_prepare_steps, nullptr) == 0;
    start_stages_lap(START_STAGE_CHUNKS);
    if (!ready) {
        worker_memory_close_state(L);
        return nullptr;
    }
    return L;
}

// The record with both rings, owning the worker state; null (and the state closed)
// when memory runs out.
static train_sim* make_record(lua_State* L, double start_time)
{
    train_sim* sim = train_record_make(L, start_time);
    if (!sim) worker_memory_close_state(L);
    return sim;
}

static double read_game_time(ILuaBase* lua)
{
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    host_get_field(lua, -1, "CurTime");
    host_call(lua, 0, 1);
    double now = lua->GetNumber(-1);
    lua->Pop(2);
    return now;
}

// Sets argument 1's _sim_userdata to argument 2; called through PCall.
static int set_sim_userdata(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    lua->Push(2);
    host_set_field(lua, 1, "_sim_userdata");
    return 0;
}

// Binds the train (argument 1) to record, or unbinds it for null.  False when the
// store raised (a train object whose __newindex errors): the error value is then
// on top of the host stack.
static bool bind_train(ILuaBase* lua, train_sim* record)
{
    lua->PushCFunction(set_sim_userdata);
    lua->Push(1);
    if (record) {
        lua->PushUserdata(record);
    } else {
        lua->PushNil();
    }
    return host_pcall(lua, 2, 0, 0) == 0;
}

// Undoes a start whose record the train may already hold.
static void unbind_and_discard(ILuaBase* lua, train_sim* sim)
{
    if (!bind_train(lua, nullptr)) lua->Pop(1);   // the record is gone either way
    train_set_unbind(sim);
    train_record_discard(sim);
}

// Stops the worker argument 1 is bound to; false when it is bound to none.
static bool stop_bound_worker(ILuaBase* lua)
{
    host_get_field(lua, 1, "_sim_userdata");
    train_sim* sim = train_set_bound(lua->GetUserdata(-1));
    if (sim) {
        sim->terminate.store(1, std::memory_order_release);
        worker_wake(sim);
        train_set_unbind(sim);
    }
    lua->Pop(1);
    return sim != nullptr;
}

static void clear_binding(ILuaBase* lua)
{
    lua->PushNil();
    host_set_field(lua, 1, "_sim_userdata");
}

// Binds the train, then the worker state, then starts the thread; false (and the
// record freed) on failure.  A train object that refuses the binding raises its
// error again once nothing of the start is left.
static bool start_worker(ILuaBase* lua, train_sim* sim)
{
    if (!train_set_bind(sim)) {
        train_record_discard(sim);
        report_load_problem(lua, CONSOLE_NO_MEMORY);
        return false;
    }
    if (!bind_train(lua, sim)) {
        train_set_unbind(sim);
        train_record_discard(sim);
        host_raise_again(lua);
        return false;
    }
    if (lua_cpcall(sim->state, worker_bind_record, sim) != 0) {
        unbind_and_discard(lua, sim);
        report_load_problem(lua, CONSOLE_NO_MEMORY);
        return false;
    }
    start_stages_lap(START_STAGE_BIND);
    sim->worker_id = thread_create(simulation_thread, sim);
    start_stages_lap(START_STAGE_THREAD);
    if (sim->worker_id < 0) {
        unbind_and_discard(lua, sim);
        report_load_problem(lua, CONSOLE_NO_THREAD);
        return false;
    }
    train_set_track(sim);
    return true;
}

// The whole start, with the train as argument 1; run through PCall, so that the
// start ends in host_initialize_train whatever the host raises.
static int build_and_start(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    start_stages_begin();
    if (stop_bound_worker(lua)) clear_binding(lua);   // started again: one worker, the new one
    train_set_reap();
    double start_time = read_game_time(lua);
    start_stages_lap(START_STAGE_HOST);

    lua_State* L = new_worker_state();
    train_figures* figures = train_figures_begin(L, start_time);
    if (!L) {
        report_load_problem(lua, CONSOLE_NO_MEMORY_FOR_STATE);
        return 0;
    }
    pending_state = L;
    load_script(lua, L, "railwright/sv_velocitrak.lua");
    load_script(lua, L, "railwright/sh_breakdown.lua");
    load_systems(lua, L);
    fill_load_systems(lua, L);
    run_initialize(L);
    start_stages_lap(START_STAGE_SCRIPTS);
    pending_state = nullptr;
    if (worker_memory_exhausted(L)) {
        refuse_over_budget(lua, L);
        return 0;
    }

    train_sim* sim = make_record(L, start_time);
    start_stages_lap(START_STAGE_RECORD);
    if (!sim) {
        report_load_problem(lua, CONSOLE_NO_MEMORY_FOR_RECORD);
        return 0;
    }
    sim->figures = figures;
    if (start_worker(lua, sim) && figures) figures->started = true;
    return 0;
}

static int host_initialize_train(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    if (start_running) {
        lua->ThrowError(text_nested_start);
        return 0;
    }
    start_running = true;
    take_load_pairs();
    lua->PushCFunction(build_and_start);
    lua->Push(1);
    bool raised = host_pcall(lua, 1, 0, 0) != 0;
    train_start_recover();   // the state a host error left half built
    start_running = false;
    if (raised) host_raise_again(lua);
    return 0;
}

static int host_deinitialize_train(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    stop_bound_worker(lua);
    clear_binding(lua);
    train_set_reap();
    return 0;
}

const table_function train_start_functions[] = {
    {"InitializeTrain", host_initialize_train},
    {"DeinitializeTrain", host_deinitialize_train},
    {nullptr, nullptr},
};
