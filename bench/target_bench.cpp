// The message path and the step loop on every target the module is built for
// (Windows ones under Wine), through the emulated game host and the testing build
// of that target's module: Lua to Lua round trips per second, and ns per empty step
// against a bare loop of the same calls on the module's own LuaJIT.  Portable C++
// only; nothing is pinned.  Prints one line per figure: name and value.
//
//   target_bench [--rounds=N]     (default 5; medians are printed)
#include "bench/bench_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

// The module loaded, one train started with the given system, stepping from clock 1.0.
game_host* train_host(const char* system)
{
    game_host* host = system ? module_host({system}) : module_host({});
    run(host, "trains = {{}}; Velocitrak.InitializeTrain(trains[1])");
    return host;
}

// Round trips per second over one second, the game keeping at most 16384 in flight.
double lua_to_lua_rate()
{
    game_host* host = train_host("echo");
    run(host, "Velocitrak.SetSimulationFPS(1e8); Velocitrak.SetTargetTime(1.9)");
    run(host, R"lua(
      local V, t = Velocitrak, trains[1]
      local function window(seconds)
        local sent, got = 0, 0
        local t0 = bench_now()
        while bench_now() < t0 + seconds do
          for _ = 1, 64 do
            if sent - got < 16384 then V.SendMessage(t, 7, "brake_pipe", "pressure", sent, 0.5); sent = sent + 1 end
          end
          while V.RecvMessage(t) do got = got + 1 end
        end
        return got / (bench_now() - t0)
      end
      window(0.2)
      rate = window(1.0)
    )lua");
    double rate = number(host, "rate");
    close_host(host);
    return rate;
}

constexpr double STEP_FPS = 1e7;

double bare_loop_ns(const module_lua& lua, long long steps)
{
    double ns = 0;
    std::thread worker([&] { ns = bare_steps_ns(lua, steps, STEP_FPS); });
    worker.join();
    return ns;
}

// One pass of span simulated seconds of empty steps, timed from the game's side
// between pass boundaries (one ~1 ms pass-end sleep taken off), against the bare
// loop of the same number of steps, round after round.
void step_overhead(void* library, int rounds, double* ours_ns, double* bare_ns, double* ratio)
{
    module_lua lua = open_module_lua(library);
    auto passes = module_function<long long (*)(void*)>(library, "velocitrak_test_train_passes");
    game_host* host = train_host(nullptr);
    run(host, "Velocitrak.SetSimulationFPS(1e7)");
    void* record = train_record(host, 1);
    std::vector<double> ours, bare, ratios;
    double clock = 1.0;
    const double span = 0.5;
    for (int r = 0; r < rounds; r++) {
        double target = clock + span, t = clock;
        long long steps = 0;
        for (double step = 1.0 / STEP_FPS; t < target; t += step) steps++;
        long long p0 = passes(record);
        while (passes(record) < p0 + 1) std::this_thread::sleep_for(std::chrono::microseconds(100));
        p0 = passes(record);
        double start = now_seconds();
        char code[100];
        snprintf(code, sizeof code, "Velocitrak.SetTargetTime(%.17g)", target);
        run(host, code);
        // A real sleep between looks: a poll that spins (as a sub-millisecond sleep
        // does on Windows) pulls the record's line from the stepping worker.
        while (passes(record) < p0 + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        double ns = ((now_seconds() - start) - 0.0011) * 1e9 / double(steps);
        clock = t;
        double b = bare_loop_ns(lua, steps);
        ours.push_back(ns);
        bare.push_back(b);
        ratios.push_back(ns / b);
    }
    *ours_ns = median(ours);
    *bare_ns = median(bare);
    *ratio = median(ratios);
    close_host(host);
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, atoi(argv[i] + 9));
        else {
            fprintf(stderr, "usage: target_bench [--rounds=N]\n");
            return 2;
        }
    }
    void* library = module_library();
    printf("target %d-bit %s\n", int(sizeof(void*) * 8),
#ifdef _WIN32
           "windows"
#else
           "linux"
#endif
    );
    std::vector<double> rates;
    for (int r = 0; r < rounds; r++) rates.push_back(lua_to_lua_rate());
    printf("lua_to_lua.round_trips_per_s %.6g\n", median(rates));
    double ours, bare, ratio;
    step_overhead(library, rounds, &ours, &bare, &ratio);
    printf("step_overhead.ours_ns_per_step %.4g\n", ours);
    printf("step_overhead.bare_ns_per_step %.4g\n", bare);
    printf("step_overhead.ratio %.4g\n", ratio);
    return 0;
}
