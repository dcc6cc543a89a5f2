// The module's two entry points: load checks where it runs, starts the thread
// registry and the output lock and publishes the Velocitrak table; unload undoes it.
#include "host/build_info.h"
#include "host/host_functions.h"
#include "host/host_lists.h"
#include "host/lua_base.h"
#include "host/train_start.h"
#include "support/os_stream.h"
#include "support/output_buffer.h"
#include "support/thread.h"
#include "worker/train_set.h"

#include <cstdio>
#include <cstring>

static const char text_not_server[] =
    "Railwright: DLL failed to initialize (gm_velocitrak.dll can only be used on server)\n";
static const char text_no_addon[] =
    "Railwright: DLL failed to initialize (cannot be used standalone without railwright addon)\n";
static const char text_no_lock[] =
    "Railwright: DLL failed to initialize (cannot create the output lock)\n";
static const char text_initialized[] = "Railwright: DLL initialized (built " VELOCITRAK_BUILD_DATE ")\n";

// Not used by the code: lets `strings` tell which version a module file is.  The
// leading zero ends whatever printable bytes precede it, so the text stands alone.
[[gnu::used]] static const char module_version[] = "\0velocitrak " VELOCITRAK_VERSION;

static bool module_open;

static const struct {
    const char* name;
    host_function fn;
} table_fields[] = {
    {"InitializeTrain", host_initialize_train},
    {"DeinitializeTrain", host_deinitialize_train},
    {"Think", host_think},
    {"SendMessage", host_send_message},
    {"RecvMessage", host_recv_message},
    {"LoadSystem", host_load_system},
    {"RegisterSystem", host_register_system},
    {"SetSimulationFPS", host_set_simulation_fps},
    {"SetTargetTime", host_set_target_time},
};

// Calls Msg, a field of the table at position globals, with one text.
static void print_line(ILuaBase* lua, int globals, const char* text)
{
    lua->GetField(globals, "Msg");
    lua->PushString(text, 0);
    lua->Call(1, 0);
}

static bool global_is_nil(ILuaBase* lua, const char* name)
{
    lua->GetField(-1, name);
    return lua->IsType(-1, HOST_TYPE_NIL);
}

MODULE_EXPORT int gmod13_open(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    // A refusal leaves the globals table and the nil global on the stack, as the game's
    // own modules do.
    if (global_is_nil(lua, "SERVER")) {
        print_line(lua, -2, text_not_server);
        return 0;
    }
    lua->Pop(1);
    if (global_is_nil(lua, "Railwright")) {
        print_line(lua, -2, text_no_addon);
        return 0;
    }
    lua->Pop(1);

    thread_init();
    if (!output_open()) {
        // Workers would share the output buffer without mutual exclusion: refuse.
        thread_deinit();
        print_line(lua, -1, text_no_lock);
        lua->Pop(1);
        return 0;
    }
    module_open = true;

    lua->CreateTable();
    for (const auto& field : table_fields) {
        lua->PushCFunction(field.fn);
        lua->SetField(-2, field.name);
    }
    lua->SetField(-2, "Velocitrak");

    lua->GetField(-1, "Msg");
    lua->Push(-1);
    lua->PushString(text_initialized, 0);
    lua->Call(1, 0);
    char msg[8192];
    memset(msg, 0, sizeof msg);
    snprintf(msg, sizeof msg, "Railwright: Running with %d processors/cores\n", thread_cpu_count());
    lua->PushString(msg, 0);
    lua->Call(1, 0);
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
    train_start_recover();
    int stuck = train_set_stop_all();
    thread_set_stop_wait(STOP_WAIT_THREADS);   // the workers have been asked and waited for already
    int abandoned = thread_deinit();
    int forced = thread_deinit_forced();
    if (stuck > abandoned + forced) abandoned = stuck - forced;
    if (abandoned > 0) {
        // A running thread may still take the lock: keep it and the code mapped.
        output_close(OUTPUT_CLOSE_KEEP);
        report_unload("velocitrak: %d worker thread(s) did not stop at unload; module kept in memory\n", abandoned);
        return 0;
    }
    if (forced > 0) {
        // A thread stopped by force may have died holding the lock: leave it, never
        // to be used again; the next load creates a fresh one.
        report_unload("velocitrak: %d worker thread(s) did not stop at unload; stopped by force\n", forced);
        output_close(OUTPUT_CLOSE_ABANDON);
        return 0;
    }
    output_close(OUTPUT_CLOSE_DESTROY);
    return 0;
}
