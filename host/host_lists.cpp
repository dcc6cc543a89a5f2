// RegisterSystem and LoadSystem: record text pairs for the trains started next.
#include "host/host_lists.h"

#include "host/host_functions.h"

#include <cstdio>
#include <cstring>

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
    return result == PAIR_HAS_NEWLINE ? "name or file contains a newline" : "system list is full";
}

// Formats into msg, zeroed first; a line too long for it is cut but keeps its newline.
static void format_line(char (&msg)[8192], const char* format, const char* a, const char* b)
{
    memset(msg, 0, sizeof msg);
    if (snprintf(msg, sizeof msg, format, a, b) >= static_cast<int>(sizeof msg))
        msg[sizeof msg - 2] = '\n';
}

static void print_msg(ILuaBase* lua, const char* text)
{
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    lua->GetField(-1, "Msg");
    lua->PushString(text, 0);
    lua->Call(1, 0);
    lua->Pop(1);
}

int host_register_system(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    const char *name, *file;
    if (!text_arguments(lua, &name, &file)) return 0;

    char msg[8192];
    format_line(msg, "Railwright: Registering system %s [%s]\n", name, file);
    print_msg(lua, msg);
    // Recorded only once the line is out: a Msg that raises records nothing.
    pair_append_result result = pair_list_append(system_list, name, file);
    if (result != PAIR_STORED) {
        // Every later train would lack this system: say so.
        format_line(msg, "Railwright: System %s not registered (%s)\n", name, refusal_reason(result));
        print_msg(lua, msg);
    }
    return 0;
}

int host_load_system(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    const char *name, *value;
    if (!text_arguments(lua, &name, &value)) return 0;
    // Never prints: a refused entry is simply not recorded.
    pair_list_append(load_list, name, value);
    return 0;
}
