// Think: shows what workers have printed since the last call, in one MsgC call.
#include "host/console.h"
#include "host/host_functions.h"
#include "support/output_buffer.h"
#include "worker/catch_up.h"
#include "worker/shared_clock.h"

#include <cstdio>

// MsgC(Color(255, 0, 255), text), text being argument 1 as a light userdata; run
// through PCall.
static int console_step(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    console_msgc(lua, COLOUR_WORKER_OUTPUT, static_cast<const char*>(lua->GetUserdata(1)));
    return 0;
}

struct think_call {
    ILuaBase* lua;
    bool showed;   // console_step was called, and so taken off the stack
    bool raised;   // the host's error value is on top of the stack
};

// Runs after the lock is released, with console_step already pushed, and raises
// nothing itself (a light userdata takes no memory): the flush always ends, so a
// Think from inside the console step (an addon's detour) does nothing, and the
// host's error reaches Think's caller once the flush is done.
static bool show_in_magenta(const char* text, void* context)
{
    think_call* call = static_cast<think_call*>(context);
    call->lua->PushUserdata(const_cast<char*>(text));
    call->showed = true;
    call->raised = host_pcall(call->lua, 1, 0, 0) != 0;
    return !call->raised;
}

// The trains' jumps since the last report, when one is due: shown with their lines.
static void report_jumps(void)
{
    catch_up_report jumped;
    if (!catch_up_take_report(target_time.load(std::memory_order_relaxed), &jumped)) return;
    char seconds[32], line[CONSOLE_LINE_SIZE];
    snprintf(seconds, sizeof seconds, "%.1f", jumped.seconds);
    snprintf(line, sizeof line, CONSOLE_JUMPED, static_cast<int>(jumped.trains), seconds);
    output_append(line);
}

static int host_think(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    report_jumps();
    if (!output_flush_due()) return 0;
    // Pushed before the flush takes the text: the host may raise here (its Lua out of
    // memory), and then nothing has been taken yet.
    lua->PushCFunction(console_step);
    think_call call{lua, false, false};
    output_flush({CONSOLE_DROPPED, CONSOLE_CUT}, show_in_magenta, &call);
    // A Think that a finalizer ran during the push may have shown everything.
    if (!call.showed) lua->Pop(1);
    if (call.raised) host_raise_again(lua);
    return 0;
}

const table_function think_functions[] = {
    {"Think", host_think},
    {nullptr, nullptr},
};
