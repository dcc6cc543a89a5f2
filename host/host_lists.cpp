// RegisterSystem and LoadSystem: record text pairs for the trains started next.
#include "host/host_lists.h"

#include "host/console.h"
#include "host/host_functions.h"

char system_list[TEXT_BUFFER_SIZE];
char load_list[TEXT_BUFFER_SIZE];

// Both arguments as text, or false when either has none.
static bool text_arguments(ILuaBase* lua, const char** first, const char** second)
{
    *first = lua->GetString(1, nullptr);
    if (!*first) return false;
    *second = lua->GetString(2, nullptr);
    return *second != nullptr;
}

static const char* refusal_reason(pair_append_result result)
{
    return result == PAIR_HAS_NEWLINE ? CONSOLE_REASON_NEWLINE : CONSOLE_REASON_FULL;
}

static int host_register_system(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    const char *name, *file;
    if (!text_arguments(lua, &name, &file)) return 0;

    char msg[CONSOLE_LINE_SIZE];
    console_format(msg, CONSOLE_REGISTERING, name, file);
    console_msg(lua, msg);
    // Recorded only once the line is out: a Msg that raises records nothing.
    pair_append_result result = pair_list_append(system_list, name, file);
    if (result != PAIR_STORED) {
        // Every later train would lack this system: say so.
        console_format(msg, CONSOLE_NOT_REGISTERED, name, refusal_reason(result));
        console_msg(lua, msg);
    }
    return 0;
}

static int host_load_system(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    const char *name, *value;
    if (!text_arguments(lua, &name, &value)) return 0;
    // Never prints: a refused entry is simply not recorded.
    pair_list_append(load_list, name, value);
    return 0;
}

const table_function list_functions[] = {
    {"LoadSystem", host_load_system},
    {"RegisterSystem", host_register_system},
    {nullptr, nullptr},
};
