// The module's two entry points: load checks where it runs, starts the thread
// registry and the output lock and publishes the Velocitrak table; unload undoes it.
#include "host/build_info.h"
#include "host/console.h"
#include "host/host_functions.h"
#include "host/host_lists.h"
#include "host/host_tick.h"
#include "host/lua_base.h"
#include "host/train_set.h"
#include "support/os_stream.h"
#include "support/output_buffer.h"
#include "support/thread.h"
#include "worker/catch_up.h"
#include "worker/train_figures.h"
#include "worker/worker_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Not used by the code: lets `strings` tell which version a module file is.  The
// leading zero ends whatever printable bytes precede it, so the text stands alone.
[[gnu::used]] static const char module_version[] = "\0velocitrak " VELOCITRAK_VERSION;

static bool module_open;

// The table is built from each file's list, in this order.
static const table_function* const table_lists[] = {
    train_start_functions, think_functions, message_functions, list_functions, clock_functions,
};

// A whole number of MiB from 1 to the target's maximum, in decimal digits only.
static bool read_mib(const char* text, unsigned* mib)
{
    unsigned long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > WORKER_MEMORY_MAX_MIB) return false;
    }
    if (value == 0) return false;
    *mib = static_cast<unsigned>(value);
    return true;
}

// One budget read from the server's environment (the README says why there).
struct memory_setting {
    const char* variable;
    const char* set_line;       // %d: MiB
    const char* ignored_line;   // %s: the value, %d: the maximum, %d: the budget kept
    unsigned default_mib;
    void (*apply)(unsigned mib);
};

static const memory_setting memory_settings[] = {
    {"VELOCITRAK_TRAIN_MEMORY_MB", CONSOLE_BUDGET_SET, CONSOLE_BUDGET_IGNORED, WORKER_MEMORY_DEFAULT_MIB,
     worker_memory_set_budget},
    {"VELOCITRAK_TRAINS_MEMORY_MB", CONSOLE_TRAINS_BUDGET_SET, CONSOLE_TRAINS_BUDGET_IGNORED,
     TRAINS_MEMORY_DEFAULT_MIB, worker_memory_set_trains_budget},
};

// The budgets of the trains this load starts, applied before any line is shown: a
// Msg that raises (an addon's detour) ends the load's lines, not its settings.  A
// load with a variable set says what it gave, so a mistyped value does not pass
// unnoticed: its lines, "" where the variable is unset.
static void apply_memory_settings(char (*lines)[CONSOLE_LINE_SIZE])
{
    for (const memory_setting& setting : memory_settings) {
        char* line = *lines++;
        line[0] = 0;
        unsigned mib = setting.default_mib;
        if (const char* text = getenv(setting.variable)) {
            char shown[CONSOLE_VALUE_SHOWN_SIZE];
            console_show_value(shown, text);
            if (read_mib(text, &mib)) {
                snprintf(line, CONSOLE_LINE_SIZE, setting.set_line, static_cast<int>(mib));
            } else {
                snprintf(line, CONSOLE_LINE_SIZE, setting.ignored_line, shown, static_cast<int>(WORKER_MEMORY_MAX_MIB),
                         static_cast<int>(mib));
            }
        }
        setting.apply(mib);
    }
}

struct priority_name {
    const char* name;
    thread_level level;
};

static const priority_name priority_names[] = {
    {"same", THREAD_LEVEL_SAME}, {"low", THREAD_LEVEL_LOW},   {"lowest", THREAD_LEVEL_LOWEST},
    {"batch", THREAD_LEVEL_BATCH}, {"idle", THREAD_LEVEL_IDLE},
};

// The level the workers run at unless the operator chose another.
static const char WORKER_PRIORITY_DEFAULT[] = "lowest";

static const priority_name* find_priority(const char* text)
{
    for (const priority_name& p : priority_names)
        if (strcmp(text, p.name) == 0) return &p;
    return nullptr;
}

// The workers' level for this load, from the server's environment, set before any
// worker thread starts; the line to show once the load has printed its own when the
// value names no level, else none (a level taken is seen in ps or top).
static void apply_priority_setting(char* line, size_t size)
{
    const priority_name* chosen = find_priority(WORKER_PRIORITY_DEFAULT);
    line[0] = 0;
    if (const char* text = getenv("VELOCITRAK_WORKER_PRIORITY")) {
        char shown[CONSOLE_VALUE_SHOWN_SIZE];
        console_show_value(shown, text);
        if (const priority_name* asked = find_priority(text)) {
            chosen = asked;
        } else {
            snprintf(line, size, CONSOLE_PRIORITY_IGNORED, shown, chosen->name);
        }
    }
    thread_set_appearance("velocitrak", chosen->level);
}

static bool global_is_nil(ILuaBase* lua, const char* name)
{
    host_get_field(lua, -1, name);
    return lua->IsType(-1, HOST_TYPE_NIL);
}

// Velocitrak in the globals table on top of the host stack.
static void publish_table(ILuaBase* lua)
{
    lua->CreateTable();
    for (const table_function* list : table_lists) {
        for (const table_function* field = list; field->name; field++) {
            lua->PushCFunction(field->fn);
            host_set_field(lua, -2, field->name);
        }
    }
    host_set_field(lua, -2, "Velocitrak");
}

static void print_start_lines(ILuaBase* lua)
{
    char msg[CONSOLE_LINE_SIZE];
    memset(msg, 0, sizeof msg);
    snprintf(msg, sizeof msg, CONSOLE_PROCESSORS, thread_cpu_count());
    const char* lines[] = {CONSOLE_INITIALIZED, msg};
    console_msg_from(lua, -1, lines, 2);
}

MODULE_EXPORT int gmod13_open(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    // A refusal leaves the globals table and the nil global on the stack, as the game's
    // own modules do.
    if (global_is_nil(lua, "SERVER")) {
        console_msg_from(lua, -2, CONSOLE_NOT_SERVER);
        return 0;
    }
    lua->Pop(1);
    if (global_is_nil(lua, "Railwright")) {
        console_msg_from(lua, -2, CONSOLE_NO_ADDON);
        return 0;
    }
    lua->Pop(1);
    if (module_open) {
        // Loaded again without an unload (the game's require run a second time): the
        // same load goes on, its trains, lists, lock and registry reference
        // included, so that the one gmod13_close the game makes still ends it all.
        publish_table(lua);
        print_start_lines(lua);
        lua->Pop(1);
        return 0;
    }

    thread_init();
    if (!output_open()) {
        // Workers would share the output buffer without mutual exclusion: refuse.
        thread_deinit();
        console_msg_from(lua, -1, CONSOLE_NO_LOCK);
        lua->Pop(1);
        return 0;
    }
    module_open = true;
    catch_up_reset_report();
    host_tick_reset();
    char priority_line[CONSOLE_LINE_SIZE];
    apply_priority_setting(priority_line, sizeof priority_line);
    char memory_lines[sizeof memory_settings / sizeof memory_settings[0]][CONSOLE_LINE_SIZE];
    apply_memory_settings(memory_lines);
    thread_pool_start();   // on the game thread: the threads it makes start as its own would

    publish_table(lua);
    // The load is whole from here: an error a line raises reaches the caller of
    // require, and the trains started afterwards run as this load set them.
    print_start_lines(lua);
    for (const char* line : memory_lines)
        if (line[0]) console_msg_from(lua, -1, line);
    if (priority_line[0]) console_msg_from(lua, -1, priority_line);
    lua->Pop(1);
    return 0;
}

// A worker may hold stderr (stdio's lock, a full pipe): the report is formatted
// first and written without waiting, or dropped.
static void report_unload(const char* format, int count)
{
    char text[ERROR_STREAM_TEXT_MAX];
    int size = snprintf(text, sizeof text, format, count);
    if (size > 0) os_write_error_stream(text, static_cast<size_t>(size) < sizeof text ? size : sizeof text - 1);
}

MODULE_EXPORT int gmod13_close(host_state* state)
{
    host_lua(state);   // the convention for every entry, though unload needs no Lua
    if (!module_open) return 0;
    module_open = false;
    // The Lua state that registered these is gone; the next open starts afresh.
    pair_list_clear(system_list);
    pair_list_clear(load_list);
    train_set_stop_all();
    thread_set_stop_wait(STOP_WAIT_THREADS);   // the workers have been asked and waited for already
    // The registry's count is the truth: a worker the trains' wait gave up on may
    // still end within this last wait, and then nothing is kept.
    int abandoned = thread_deinit();
    int forced = thread_deinit_forced();
    train_figures_release();
    if (abandoned > 0) {
        // A running thread may still take the lock: keep it and the code mapped.
        output_close(OUTPUT_CLOSE_KEEP);
        report_unload(CONSOLE_UNLOAD_KEPT, abandoned);
        return 0;
    }
    if (thread_abandoned_running() > 0) {
        // One left behind at an earlier unload still runs and may take the lock.
        output_close(OUTPUT_CLOSE_KEEP);
        return 0;
    }
    if (forced > 0) {
        // A thread stopped by force may have died holding the lock: leave it, never
        // to be used again; the next load creates a fresh one.
        report_unload(CONSOLE_UNLOAD_FORCED, forced);
        output_close(OUTPUT_CLOSE_ABANDON);
        return 0;
    }
    output_close(OUTPUT_CLOSE_DESTROY);
    return 0;
}
