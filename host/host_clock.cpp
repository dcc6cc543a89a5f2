// SetSimulationFPS and SetTargetTime: store one number each, no range test.
#include "host/host_functions.h"
#include "host/host_tick.h"
#include "worker/shared_clock.h"

// CheckType raises the host's argument error before anything is stored.
static int store_number_argument(host_state* state, std::atomic<double>* value)
{
    ILuaBase* lua = host_lua(state);
    if (!lua) return 0;
    lua->CheckType(1, HOST_TYPE_NUMBER);
    value->store(lua->GetNumber(1), std::memory_order_relaxed);
    return 0;
}

static int host_set_simulation_fps(host_state* state)
{
    return store_number_argument(state, &simulation_fps);
}

// Each call is also a tick the waiting workers learn the game's rhythm from.
static int host_set_target_time(host_state* state)
{
    int results = store_number_argument(state, &target_time);
    host_tick_note_call();
    return results;
}

const table_function clock_functions[] = {
    {"SetSimulationFPS", host_set_simulation_fps},
    {"SetTargetTime", host_set_target_time},
    {nullptr, nullptr},
};
