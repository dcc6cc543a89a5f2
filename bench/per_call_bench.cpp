// Per call: the module's functions against C functions of the same interface, called
// the same way.
#include "bench/module_sections.h"

#include "bench/bench_host.h"

#include <string>

namespace {

// Floors, called by the game exactly as the module's functions are (the same host
// interface, the same trampoline): nothing, five values pushed, five arguments read.
int floor_nothing(host_state*)
{
    return 0;
}

// The floor for a RecvMessage that takes a message: returning 5 hands Lua the five pushed values,
// of the same kinds and order as fill() sends.
int floor_push_five(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    lua->PushNumber(7);
    lua->PushString("brake_pipe");
    lua->PushString("pressure");
    lua->PushNumber(1.5);
    lua->PushNumber(0.5);
    return 5;
}

// Reads its arguments in SendMessage's layout: the train table at 1, a number at 2, texts at 3 and
// 4, numbers at 5 and 6.
int floor_read_five(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    lua->CheckType(1, HOST_TYPE_TABLE);
    double sum = lua->CheckNumber(2) + lua->CheckNumber(5) + lua->CheckNumber(6);
    unsigned int n1 = 0, n2 = 0;
    lua->GetString(3, &n1);
    lua->GetString(4, &n2);
    // Ties every read to the return value. The bench's arguments give 7 + 1.5 + 0.5 + 10 + 8 = 27,
    // so no results are returned.
    return sum + n1 + n2 < 0 ? 1 : 0;
}

// The interface must point at the host's state before the push; lua_setglobal then pops the
// function, leaving the stack as it was.
void register_floor(game_host* host, const char* name, host_function fn)
{
    host->lua.SetState(game_state_handle(host, host->L));
    host->lua.PushCFunction(fn);
    lua_setglobal(host->L, name);
}

}   // namespace

// Nanoseconds per call, warm, medians of 7 runs of 200000 calls; one train whose
// worker sends nothing back, its from_sim ring filled by echoes beforehand.
void bench_per_call()
{
    printf("per_call: the module's functions against C functions of the same interface, warm\n");
    game_host* host = module_host({"echo"});
    register_floor(host, "floor_nothing", floor_nothing);
    register_floor(host, "floor_push_five", floor_push_five);
    register_floor(host, "floor_read_five", floor_read_five);
    run(host, "trains = {{}}; Velocitrak.InitializeTrain(trains[1]); Velocitrak.SetSimulationFPS(1e8);"
              "Velocitrak.SetTargetTime(1.9)");
    // Order matters in each round: fill() leaves echoes for the first timing, and the drain after
    // it makes the next one time empty receives. A figure is one batch of N = 20000 calls, so a
    // batch of 2 ms gives 100 ns per call.
    run(host, R"lua(
      local V, t, now = Velocitrak, trains[1], bench_now
      local N = 20000
      local function per_call(f, ...)
        local t0 = now()
        for _ = 1, N do f(...) end
        return (now() - t0) / N * 1e9
      end
      -- A ring of N echoes for the RecvMessage runs that take a message.
      local function fill()
        for i = 1, N do V.SendMessage(t, i, "brake_pipe", "pressure", 1.5, 0.5) end
        local until_ = now() + 5
        while V.RecvMessage(t) == nil and now() < until_ do end   -- the first echo is back
        local t0 = now()
        while now() - t0 < 0.05 do end   -- and the rest behind it
      end
      figures = {recv_message = {}, recv_empty = {}, send_message = {}, push_five = {}, nothing = {}, read_five = {}}
      for _ = 1, 7 do
        fill()
        figures.recv_message[#figures.recv_message + 1] = per_call(V.RecvMessage, t)
        while V.RecvMessage(t) do end
        figures.recv_empty[#figures.recv_empty + 1] = per_call(V.RecvMessage, t)
        figures.push_five[#figures.push_five + 1] = per_call(floor_push_five, t)
        figures.nothing[#figures.nothing + 1] = per_call(floor_nothing, t)
        figures.read_five[#figures.read_five + 1] = per_call(floor_read_five, t, 7, "brake_pipe", "pressure", 1.5, 0.5)
      end
    )lua");
    // numbers() is given a global's name, so each list becomes one: figures.push_five turns into
    // per_call_push_five.
    run(host, "for name, v in pairs(figures) do _G['per_call_' .. name] = v end");
    auto fig = [&](const char* name) { return median(numbers(host, ("per_call_" + std::string(name)).c_str())); };
    double recv = fig("recv_message"), empty = fig("recv_empty"), push = fig("push_five"), nothing = fig("nothing"),
           read = fig("read_five");
    result("per_call.recv_message_ns", recv);
    result("per_call.floor_push_five_ns", push);
    // Cost relative to the floor: 150 ns against 100 ns would give 1.5.
    result("per_call.recv_message_ratio", recv / push);
    result("per_call.recv_empty_ns", empty);
    result("per_call.floor_nothing_ns", nothing);
    // An empty receive delivers no message, so it is held against the bare call rather than the
    // five pushes.
    result("per_call.recv_empty_ratio", empty / nothing);
    result("per_call.floor_read_five_ns", read);
    close_host(host);
}
