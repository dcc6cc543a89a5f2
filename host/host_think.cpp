// Think: shows what workers have printed since the last call, in one MsgC call.
#include "host/host_functions.h"
#include "support/output_buffer.h"

static const char text_dropped[] = "Railwright: %llu line(s) of worker output dropped\n";

// MsgC(Color(255, 0, 255), text).  Runs after the lock is released, so a host error
// here leaves no lock held; the text then counts as dropped (output_flush).
static void show_in_magenta(const char* text, void* context)
{
    ILuaBase* lua = static_cast<ILuaBase*>(context);
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    lua->GetField(-1, "MsgC");
    lua->GetField(-2, "Color");
    lua->PushNumber(255);
    lua->PushNumber(0);
    lua->PushNumber(255);
    lua->Call(3, 1);
    lua->PushString(text, 0);
    lua->Call(2, 0);
    lua->Pop(1);
}

int host_think(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    output_flush(text_dropped, show_in_magenta, lua);
    return 0;
}
