// libFuzzer harness: each input is one game run in the emulated host, a run of
// calls into the Velocitrak table decoded from the bytes, with Think and time
// between, host functions that fail on cue, and a fixed set of worker scripts.
// After every step: the host stack is balanced, and any Lua error is one the module
// documents.  After the run (unload): no thread and no train left behind.
#include "gamehost/game_host.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_values.h"
#include "tests/sabotage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <lua.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int MAX_STEPS = 96;
constexpr int MAX_STARTS = 12;

// Every function of the loaded Velocitrak table, sorted by name: read at run time,
// so a new function is fuzzed with the others.
std::vector<std::string> table_functions;

const char* const worker_scripts[] = {"echo", "print_storm", "error", "endless"};
const char* const host_functions[] = {"Msg", "MsgC", "Color", "CurTime", "Read"};

struct fuzz_run {
    game_host* host;
    lua_State* L;
    fuzz_input in;
    int starts;
};

int (*live_trains)(void);

[[noreturn]] void finding(const char* what, const char* detail)
{
    fprintf(stderr, "velocitrak_fuzz: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    abort();
}

int thread_count(void)
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

bool contains(const char* text, const char* part)
{
    return text && strstr(text, part);
}

bool is(const char* fn, const char* name)
{
    return strcmp(fn, name) == 0;
}

// The errors a table call may raise: argument errors of the three functions that
// test types, the host's own errors (a train that cannot hold fields, a host
// function that failed on cue, a train object whose fields raise).
bool documented_error(const char* fn, const char* message, bool first_is_table)
{
    if (contains(message, "injected ") || contains(message, "hostile train")) return true;
    if (contains(message, "bad argument #"))
        return is(fn, "SendMessage") ? !contains(message, "#1 ")
                                     : (is(fn, "SetSimulationFPS") || is(fn, "SetTargetTime")) && contains(message, "#1 ");
    bool reads_train = is(fn, "InitializeTrain") || is(fn, "DeinitializeTrain") || is(fn, "SendMessage") ||
                       is(fn, "RecvMessage");
    return reads_train && !first_is_table && contains(message, "attempt to index");
}

void check_message(lua_State* L, int base)
{
    static const int types[] = {LUA_TNUMBER, LUA_TSTRING, LUA_TSTRING, LUA_TNUMBER, LUA_TNUMBER};
    for (int i = 0; i < 5; ++i)
        if (lua_type(L, base + 1 + i) != types[i]) finding("RecvMessage result of the wrong type", nullptr);
    double id = lua_tonumber(L, base + 1);
    if (id != std::trunc(id) || id < -2147483648.0 || id > 2147483647.0) finding("message id out of int32", nullptr);
    for (int i = 2; i <= 3; ++i) {
        size_t n = 0;
        const char* s = lua_tolstring(L, base + i, &n);
        if (n > 63 || strlen(s) != n) finding("message text longer than 63 or with a zero byte", s);
    }
}

// Calls Velocitrak[fn] with the nargs values on top of the stack.
void call_table(fuzz_run* s, const char* fn, int nargs)
{
    lua_State* L = s->L;
    int base = lua_gettop(L) - nargs;
    bool first_is_table = nargs > 0 && lua_istable(L, base + 1);
    lua_getglobal(L, "Velocitrak");
    lua_getfield(L, -1, fn);
    lua_replace(L, -2);
    lua_insert(L, base + 1);
    if (lua_pcall(L, nargs, LUA_MULTRET, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        if (!documented_error(fn, message, first_is_table)) finding(fn, message);
    } else {
        int results = lua_gettop(L) - base;
        if (is(fn, "RecvMessage") && results == 5) check_message(L, base);
        else if (results != 0) finding("unexpected results from", fn);
    }
    lua_settop(L, base);
    if (s->host->unbalanced_calls != 0) finding("host stack unbalanced by", fn);
    s->host->console.clear();
}

bool may_start(fuzz_run* s)
{
    return s->starts++ < MAX_STARTS;
}

void fuzzed_call(fuzz_run* s)
{
    const char* fn = table_functions[input_byte(&s->in) % table_functions.size()].c_str();
    int nargs = input_byte(&s->in) % 7;
    if (is(fn, "InitializeTrain") && !may_start(s)) return;
    if (is(fn, "DeinitializeTrain") && nargs > 0) remember_stale(s->L, 0);
    for (int i = 0; i < nargs; ++i) push_fuzz_value(s->L, &s->in);
    call_table(s, fn, nargs);
}

void start_train(fuzz_run* s, int slot)
{
    if (!may_start(s)) return;
    push_train(s->L, slot);
    call_table(s, "InitializeTrain", 1);
}

void stop_train(fuzz_run* s, int slot)
{
    remember_stale(s->L, slot);
    push_train(s->L, slot);
    call_table(s, "DeinitializeTrain", 1);
}

void register_script(fuzz_run* s, int which)
{
    const char* name = worker_scripts[which % 4];
    lua_pushstring(s->L, name);
    lua_pushfstring(s->L, "worker/%s.lua", name);
    call_table(s, "RegisterSystem", 2);
}

void send_to_train(fuzz_run* s, int slot, int id)
{
    push_train(s->L, slot);
    lua_pushnumber(s->L, id);
    lua_pushstring(s->L, "fuzz");
    lua_pushstring(s->L, "");
    lua_pushnumber(s->L, s->host->now);
    lua_pushnumber(s->L, 0);
    call_table(s, "SendMessage", 6);
}

// One game tick: CurTime moves on, timers and hooks run, the table's Think flushes.
void tick(fuzz_run* s, int ticks)
{
    for (int i = 0; i <= ticks; ++i) {
        if (!game_host_tick(s->host) && !contains(s->host->error.c_str(), "injected "))
            finding("game tick", s->host->error.c_str());
        call_table(s, "Think", 0);
    }
}

void set_target_ahead(fuzz_run* s, int sixteenths)
{
    lua_pushnumber(s->L, s->host->now + sixteenths / 16.0);
    call_table(s, "SetTargetTime", 1);
}

// A host function that raises or returns nothing at its nth next call, or (which
// from 128 on) the interface raising at one of the next 32 allocations it makes for
// the module, as the game's Lua does when out of memory.
void sabotage(fuzz_run* s, int which)
{
    if (which & 128) {
        s->host->lua.raise_at_allocation = 1 + (which & 31);
        return;
    }
    lua_getglobal(s->L, "sabotage");
    lua_pushstring(s->L, host_functions[which % 5]);
    lua_pushinteger(s->L, 1 + (which >> 3) % 3);
    lua_pushboolean(s->L, (which & 64) != 0);   // silent
    lua_call(s->L, 3, 0);
}

// Gives the workers real time, then drains every train's messages.
void let_workers_run(fuzz_run* s, int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms % 4));
    for (int slot = 0; slot < FUZZ_TRAIN_SLOTS; ++slot) {
        push_train(s->L, slot);
        call_table(s, "RecvMessage", 1);
    }
}

void step(fuzz_run* s)
{
    uint8_t op = input_byte(&s->in);
    uint8_t arg = input_byte(&s->in);
    switch (op % 11) {
    case 0: case 1: case 2: fuzzed_call(s); break;
    case 3: start_train(s, arg); break;
    case 4: stop_train(s, arg); break;
    case 5: tick(s, arg % 4); break;
    case 6: register_script(s, arg); break;
    case 7: sabotage(s, arg); break;
    case 8: let_workers_run(s, arg); break;
    case 9: set_target_ahead(s, arg); break;
    default: send_to_train(s, arg, op); break;
    }
}

void read_table_functions(lua_State* L)
{
    lua_getglobal(L, "Velocitrak");
    for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1))
        if (lua_type(L, -2) == LUA_TSTRING) table_functions.emplace_back(lua_tostring(L, -2));
    lua_pop(L, 1);
    if (table_functions.empty()) finding("no functions in the Velocitrak table", nullptr);
    std::sort(table_functions.begin(), table_functions.end());
}

game_host* open_run_host(void)
{
    game_host* host = game_host_create(game_host_quiet_options(VELOCITRAK_FUZZ_LUA_DIR, VELOCITRAK_TESTING_MODULE_PATH));
    // The rate and target outlive an unload, as in the game: each run starts alike.
    const char setup[] = "Railwright = {}; require('velocitrak');"
                         "Velocitrak.SetSimulationFPS(100); Velocitrak.SetTargetTime(0)";
    if (!game_host_run_string(host, setup) || !game_host_run_string(host, sabotage_source))
        finding("run setup", host->error.c_str());
    fuzz_values_open(host->L);
    host->console.clear();
    if (table_functions.empty()) read_table_functions(host->L);
    return host;
}

// After unload every worker has ended and every record is freed.
void check_nothing_left(int threads_before)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() > threads_before) {
        if (std::chrono::steady_clock::now() > deadline) finding("worker threads left after unload", nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (live_trains() != 0) finding("train records left after unload", nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Our own reference keeps the module mapped across runs, as the game does.
    void* module = dlopen(VELOCITRAK_TESTING_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) finding("cannot load the module", dlerror());
    live_trains = reinterpret_cast<int (*)(void)>(dlsym(module, "velocitrak_test_live_trains"));
    if (!live_trains) finding("the module has no test seams", nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int threads_before = thread_count();
    fuzz_run s{open_run_host(), nullptr, {data, size, 0}, 0};
    s.L = s.host->L;
    for (int i = 0; i < MAX_STEPS && !input_done(&s.in); ++i) step(&s);
    s.host->lua.raise_at_allocation = 0;
    if (!game_host_shutdown(s.host) && !contains(s.host->error.c_str(), "injected "))
        finding("unload", s.host->error.c_str());
    game_host_destroy(s.host);
    check_nothing_left(threads_before);
    return 0;
}
