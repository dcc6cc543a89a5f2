// Think: shows what workers have printed since the last call, in one MsgC call.
#include "host/console.h"
#include "host/host_functions.h"
#include "support/output_buffer.h"

// Runs after the lock is released, so a host error here leaves no lock held; the
// text then counts as dropped (output_flush).
static void show_in_magenta(const char* text, void* context)
{
    console_msgc(static_cast<ILuaBase*>(context), COLOUR_WORKER_OUTPUT, text);
}

static int host_think(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    output_flush(CONSOLE_DROPPED, show_in_magenta, lua);
    return 0;
}

const table_function think_functions[] = {
    {"Think", host_think},
    {nullptr, nullptr},
};
