// Starting and stopping a train: InitializeTrain builds a whole worker on the game
// thread and hands it to a thread of its own; DeinitializeTrain asks it to stop.
#include "host/console.h"
#include "host/host_functions.h"
#include "host/host_lists.h"
#include "host/start_watch.h"
#include "host/train_set.h"
#include "support/fault_inject.h"
#include "support/fp_state.h"
#include "support/own_thread_state.h"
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
#include <new>

// How far a start got.  Each stage holds what the ones before it made, and the one
// undo path takes all of it back from the stage reached down.
enum start_reached {
    START_BEGUN,        // nothing made yet
    START_HAS_STATE,    // a worker state, its scripts loading
    START_HAS_RECORD,   // the record with its rings, owning the state
    START_IN_SET,       // the record in the bound set
    START_BOUND,        // the train's _sim_userdata holds the record
    START_RUNNING,      // its worker's thread runs: nothing to undo
};

// One start's half-built worker, on the frame of its InitializeTrain: a start made
// from inside it (an addon's detour of a host function it calls) has its own, and
// this one goes on with its own when that one returns.  Nothing in it needs a
// destructor, as a host error may unwind past it once the undo has run.
struct train_start {
    start_reached reached;
    lua_State* state;
    train_sim* sim;
    int32_t number;           // the id its worker's thread takes, reserved as it begins
    char* pairs;              // its LoadSystem pairs, taken as it begins; null for none
    unsigned begun_before;    // starts begun before it: more once one began inside it
    const char* problem;      // problem_line once the start has given up, else null
    char problem_line[CONSOLE_LINE_SIZE];
    start_watch watch;
};

static unsigned starts_begun;
// Starts holding a record and its rings whose worker's thread has not started: the
// registry counts the trains' threads, these are the rest of the trains at once.
static int starts_holding_rings;
// Starts storing their record in their train: one begun then (from the train's
// __newindex) would bind the same train, to be overwritten and never reached again.
static int binds_running;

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

static void load_script(ILuaBase* lua, train_start* start, const char* path)
{
    lua_State* L = start->state;
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    host_get_field(lua, -1, "file");
    host_get_field(lua, -1, "Read");
    lua->PushString(path, 0);
    lua->PushString("LUA", 0);
    start_note(&start->watch, START_STAGE_SCRIPTS);
    host_call(lua, 2, 1);
    start_note(&start->watch, START_STAGE_FILE_READ);
    const char* text = lua->GetString(-1, nullptr);
    if (!text) {
        start_note_script(&start->watch, START_SCRIPT_MISSING, path, L);
        report_load_problem(lua, CONSOLE_FILE_NOT_FOUND);
    } else {
        int base = lua_gettop(L);
        int status = luaL_loadbuffer(L, text, strlen(text), path);
        if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
        if (status != 0) {
            start_note_script(&start->watch, START_SCRIPT_FAILED, path, L);   // the error at the top
            report_error_value(lua, L);
        }
        lua_settop(L, base);
    }
    lua->Pop(1);
    lua->Pop(1);
    lua->Pop(1);
}

static void load_systems(ILuaBase* lua, train_start* start)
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
        load_script(lua, start, filename);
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
static void fill_load_systems(ILuaBase* lua, train_start* start)
{
    if (!start->pairs) return;
    lua_State* L = start->state;
    load_pair pair;
    for (const char* cursor = start->pairs; (cursor = pair_list_next(cursor, &pair.name, &pair.value));) {
        if (lua_cpcall(L, write_load_pair, &pair) != 0) {
            start_note(&start->watch, START_PAIR_FAILED);
            report_error_value(lua, L);
            lua_pop(L, 1);
        }
    }
}

// The pairs recorded so far are this start's, whether it succeeds or fails; those
// recorded from now on are the next start's.  False when there is no memory to
// keep them.
static bool take_load_pairs(train_start* start)
{
    size_t size = strlen(load_list) + 1;
    if (size > 1) {
        start->pairs = fault_fires(FAULT_PAIRS_ALLOC) ? nullptr : new (std::nothrow) char[size];
        if (start->pairs) memcpy(start->pairs, load_list, size);
    }
    pair_list_clear(load_list);
    return size == 1 || start->pairs;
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

// A new worker state with the module's library and chunks; false when memory runs out.
static bool make_worker_state(train_start* start)
{
    lua_State* L = fault_fires(FAULT_STATE_ALLOC) ? nullptr : worker_memory_new_state();
    if (!L) return false;
    start->state = L;
    start->reached = START_HAS_STATE;
    bool ready = lua_cpcall(L, worker_open_library, nullptr) == 0 &&
                 lua_cpcall(L, worker_set_train_number, &start->number) == 0;
    start_note(&start->watch, START_STAGE_STATE);
    ready = ready && lua_cpcall(L, worker_interrupt_guard_handlers, nullptr) == 0 &&
            lua_cpcall(L, worker_prepare_steps, nullptr) == 0;
    start_note(&start->watch, START_STAGE_CHUNKS);
    return ready;
}

// The start ends with its one line: line names the train (%s), then the figure, if
// it has one (%d).
static void give_up(train_start* start, const char* line, int figure = 0)
{
    char train[32];
    if (start->number > 0) {
        snprintf(train, sizeof train, CONSOLE_PART_TRAIN_NUMBERED, static_cast<int>(start->number));
    } else {
        snprintf(train, sizeof train, "%s", CONSOLE_PART_TRAIN_UNNUMBERED);
    }
    snprintf(start->problem_line, sizeof start->problem_line, line, train, figure);
    start->problem = start->problem_line;
}

// A start that memory refused: its own budget, the trains' budget, or the system
// (state null: the state itself could not be made).
static void give_up_for_memory(train_start* start, lua_State* L)
{
    worker_memory_stop why = L ? worker_memory_why(L) : worker_memory_new_state_refusal();
    if (why == WORKER_MEMORY_TRAINS_BUDGET) {
        give_up(start, CONSOLE_OVER_TRAINS_BUDGET, static_cast<int>(worker_memory_trains_budget()));
    } else if (why == WORKER_MEMORY_OWN_BUDGET) {
        give_up(start, CONSOLE_OVER_BUDGET, static_cast<int>(worker_memory_state_budget(L)));
    } else {
        give_up(start, CONSOLE_NO_MEMORY_FOR_STATE);
    }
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
// on top of the host stack.  Only the push of the function may raise past it (the
// host's Lua out of memory), before anything is counted.
static bool bind_train(ILuaBase* lua, train_sim* record)
{
    lua->PushCFunction(set_sim_userdata);
    lua->Push(1);
    if (record) {
        lua->PushUserdata(record);
    } else {
        lua->PushNil();
    }
    ++binds_running;
    bool stored = host_pcall(lua, 2, 0, 0) == 0;
    --binds_running;
    return stored;
}

// True when argument 1 gives back the record it was given: a train whose
// __newindex drops or changes the store could never reach or stop its worker.
static bool train_keeps(ILuaBase* lua, train_sim* record)
{
    host_get_field(lua, 1, "_sim_userdata");
    bool kept = lua->GetUserdata(-1) == record;
    lua->Pop(1);
    return kept;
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

// A train more would pass the bound of trains at once (their rings and stacks).
static bool trains_at_once_full(void)
{
    int max = train_set_at_once_max();
    return max > 0 && thread_held_count() + starts_holding_rings >= max;
}

// The record, bound to the train and the worker state, and its thread.  A train
// object that refuses the binding has its error raised again.
static void start_worker(ILuaBase* lua, train_start* start)
{
    train_sim* sim = start->sim;
    // A start made inside this one may have bound this same train: one worker, this one's.
    if (starts_begun != start->begun_before + 1) stop_bound_worker(lua);
    if (!train_set_bind(sim)) return give_up(start, CONSOLE_NO_MEMORY);
    start->reached = START_IN_SET;
    if (!bind_train(lua, sim)) host_raise_again(lua);
    start->reached = START_BOUND;
    // A stop from inside the store (DeinitializeTrain from __newindex) cleared the
    // field itself: the worker starts and ends at once.
    if (train_set_bound(sim) && !train_keeps(lua, sim)) return give_up(start, CONSOLE_NOT_KEPT);
    if (lua_cpcall(sim->state, worker_bind_record, sim) != 0) return give_up(start, CONSOLE_NO_MEMORY);
    start_note(&start->watch, START_STAGE_BIND);
    sim->worker_id = thread_create_reserved(start->number, simulation_thread, sim);
    start_note(&start->watch, START_STAGE_THREAD);
    if (sim->worker_id < 0) return give_up(start, CONSOLE_NO_THREAD);
    start->reached = START_RUNNING;
    --starts_holding_rings;   // its thread counts it from now on
    train_set_track(sim);
    start_note(&start->watch, START_STARTED);
}

// The whole start of the train at argument 1.  It returns as soon as it gives up:
// the undo takes back the rest.
static void build(ILuaBase* lua, train_start* start)
{
    if (stop_bound_worker(lua)) clear_binding(lua);   // started again: one worker, the new one
    train_set_reap();
    // Full already: the game thread runs none of its scripts.  Checked again before
    // the rings, as a start from inside this one's scripts may have taken the room.
    if (trains_at_once_full()) return give_up(start, CONSOLE_TRAINS_AT_ONCE, train_set_at_once_max());
    double start_time = read_game_time(lua);
    start_note(&start->watch, START_STAGE_HOST);

    bool ready = make_worker_state(start);
    start_note_figures(&start->watch, ready ? start->state : nullptr, start_time);
    if (!ready) return give_up_for_memory(start, start->state);
    load_script(lua, start, "railwright/sv_velocitrak.lua");
    load_script(lua, start, "railwright/sh_breakdown.lua");
    load_systems(lua, start);
    fill_load_systems(lua, start);
    run_initialize(start->state);
    start_note(&start->watch, START_STAGE_SCRIPTS);
    if (worker_memory_exhausted(start->state))   // the state could run nothing more
        return give_up_for_memory(start, start->state);

    if (trains_at_once_full()) return give_up(start, CONSOLE_TRAINS_AT_ONCE, train_set_at_once_max());
    start->sim = train_record_make(start->state, start_time);
    start_note(&start->watch, START_STAGE_RECORD);
    if (!start->sim) return give_up(start, CONSOLE_NO_MEMORY_FOR_RECORD);
    start->reached = START_HAS_RECORD;
    ++starts_holding_rings;
    start->sim->figures = start->watch.figures;
    start_worker(lua, start);
}

// Arguments: the train and the start.  Run through PCall, so that the start ends in
// host_initialize_train whatever the host raises.
static int build_and_start(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    build(lua, static_cast<train_start*>(lua->GetUserdata(2)));
    return 0;
}

// The one undo path: takes back what the start had made, from the stage it reached
// down; true when the train still holds the record in _sim_userdata, which the
// caller clears last, since the host may raise there.
static bool undo_start(train_start* start)
{
    if (start->reached != START_RUNNING) thread_drop_reserved(start->number);
    switch (start->reached) {
    case START_RUNNING:
        break;
    case START_BOUND:
    case START_IN_SET:
        train_set_unbind(start->sim);
        [[fallthrough]];
    case START_HAS_RECORD:
        train_record_discard(start->sim);   // with the state it owns
        --starts_holding_rings;
        break;
    case START_HAS_STATE:
        worker_memory_close_state(start->state);
        break;
    case START_BEGUN:
        break;
    }
    delete[] start->pairs;
    start_note_end(&start->watch);
    return start->reached == START_BOUND;
}

// Starts inside one another (an addon's detour that starts a train): each holds its
// half-built worker and a frame of the game thread's stack, so a detour that starts
// a train at every call would otherwise recurse until that stack overflows.
constexpr int START_NESTING_MAX = 16;
static int starts_running;

static int host_initialize_train(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    if (starts_running >= START_NESTING_MAX)
        lua->ThrowError("InitializeTrain called from inside 16 starts (a detour that starts a train at every call?)");
    if (binds_running > 0)
        lua->ThrowError("InitializeTrain called while a start stores _sim_userdata (from a train's __newindex?)");
    // First, as the host may raise here (its Lua out of memory): nothing is taken yet.
    lua->PushCFunction(build_and_start);
    // The scripts load and start on the game thread: a rounding mode, exception mask,
    // cpu set, name or signal mask one of them sets (ffi reaches the C library and
    // the OS) stays with that start.
    fp_state game_fp;
    fp_state_save(&game_fp);
    own_thread_state game_thread;
    own_thread_state_save(&game_thread);
    train_start start{};
    start.begun_before = starts_begun++;
    start_watch_begin(&start.watch);
    start.number = thread_reserve_id();   // its lines and its scripts' errors carry it from the first
    start.watch.worker_id = start.number;
    bool raised = false;
    if (!take_load_pairs(&start)) {
        lua->Pop(1);
        give_up(&start, CONSOLE_NO_MEMORY);
    } else {
        lua->Push(1);
        lua->PushUserdata(&start);
        ++starts_running;
        raised = host_pcall(lua, 2, 0, 0) != 0;
        --starts_running;
    }
    bool still_bound = undo_start(&start);
    fp_state_restore(&game_fp);
    own_thread_state_restore(&game_thread);
    if (still_bound && !bind_train(lua, nullptr)) lua->Pop(1);   // the record is gone either way
    if (raised) {
        host_raise_again(lua);
    } else if (start.problem) {
        report_load_problem(lua, start.problem);
    }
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
