// The game's end of a train's two rings: SendMessage fills to_sim, RecvMessage
// drains from_sim.  The record is found through the train's _sim_userdata and
// accepted only when it is one the game may still reach.
#include "host/host_functions.h"
#include "host/host_tick.h"
#include "host/train_set.h"
#include "support/ringbuffer.h"
#include "support/thread_msg.h"
#include "worker/train_figures.h"
#include "worker/train_sim.h"

static train_sim* find_record(ILuaBase* lua)
{
    host_get_field(lua, 1, "_sim_userdata");
    train_sim* sim = train_set_bound(lua->GetUserdata(-1));
    lua->Pop(1);
    return sim;
}

static int host_send_message(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    lua->CheckType(2, HOST_TYPE_NUMBER);
    lua->CheckType(3, HOST_TYPE_STRING);
    lua->CheckType(4, HOST_TYPE_STRING);
    lua->CheckType(5, HOST_TYPE_NUMBER);
    lua->CheckType(6, HOST_TYPE_NUMBER);
    train_sim* sim = find_record(lua);
    if (!sim) return train_figures_count_no_train(true), 0;
    thread_msg_send(sim->to_sim, lua->GetNumber(2), lua->GetString(3, nullptr), lua->GetString(4, nullptr),
                    lua->GetNumber(5), lua->GetNumber(6));
    return 0;
}

// The first RecvMessage after each SetTargetTime starts fetching what the reads and
// sends of every train will need, lines the workers touched on other cores since
// the last tick.
static void prefetch_once_per_tick(void)
{
    static uint32_t prefetched_at = 0;
    uint32_t tick = host_tick_count();
    if (tick == prefetched_at) return;
    prefetched_at = tick;
    train_set_prefetch_messages();
}

static int host_recv_message(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    prefetch_once_per_tick();
    train_sim* sim = find_record(lua);
    if (!sim) return train_figures_count_no_train(false), 0;
    thread_msg tmsg;
    if (!thread_msg_take(sim->from_sim, &tmsg)) return 0;
    lua->PushNumber(tmsg.id);
    lua->PushString(tmsg.name1, 0);
    lua->PushString(tmsg.name2, 0);
    lua->PushNumber(tmsg.value1);
    lua->PushNumber(tmsg.value2);
    return 5;
}

const table_function message_functions[] = {
    {"SendMessage", host_send_message},
    {"RecvMessage", host_recv_message},
    {nullptr, nullptr},
};
