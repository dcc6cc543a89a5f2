// Step overhead: a train stepping an empty Think against a bare loop of the same LuaJIT
// calls on the same core.
#include "bench/module_sections.h"

#include "bench/bench_host.h"
#include "bench/bench_process.h"

#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double STEP_FPS = 1e7;
constexpr double STEP_SPAN = 0.99;   // seconds of simulated time per measured pass

long long steps_between(double from, double to)
{
    double step = 1.0 / STEP_FPS;
    long long n = 0;
    for (double t = from; t < to; t += step) n++;
    return n;
}

double bare_loop_ns(const module_lua& lua, long long steps, const cpu_set_t& core)
{
    double ns = 0;
    std::thread worker([&] {
        sched_setaffinity(0, sizeof core, &core);
        ns = bare_steps_ns(lua, steps, STEP_FPS);
    });
    worker.join();
    return ns;
}

}   // namespace

void bench_step_overhead(void* lib)
{
    printf("step_overhead: empty Think, our loop against a bare loop of the same LuaJIT calls\n");
    module_lua lua = open_module_lua(lib);
    auto passes = module_function<long long (*)(void*)>(lib, "velocitrak_test_train_passes");
    // Worker and bare loop on the same core: both inherit the process's affinity.
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &all)) core = c;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(0, sizeof one, &one);
    game_host* host = module_host({});
    run(host, "trains = {{}}; Velocitrak.InitializeTrain(trains[1])");
    run(host, "Velocitrak.SetSimulationFPS(" + std::to_string(STEP_FPS) + ")");
    cpu_set_t others = all;   // the game thread keeps off the measured core
    CPU_CLR(core, &others);
    if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof others, &others);
    void* record = train_record(host, 1);

    std::vector<double> ours, bare, ratio;
    double clock = 1.0;   // the train's clock, followed exactly
    for (int round = 0; round < 7; round++) {
        double target = clock + STEP_SPAN;
        long long steps = steps_between(clock, target);
        double step = 1.0 / STEP_FPS;
        double t = clock;
        for (long long i = 0; i < steps; i++) t += step;
        long long p0 = passes(record);
        while (passes(record) < p0 + 1) sleep_seconds(1e-4);   // start at a pass boundary
        p0 = passes(record);
        double start = now_seconds();
        char code[100];
        snprintf(code, sizeof code, "Velocitrak.SetTargetTime(%.17g)", target);
        run(host, code);
        while (passes(record) < p0 + 2) sleep_seconds(2e-4);
        // The pass ends with one sleep of ~1 ms that is not stepping.
        double ns = ((now_seconds() - start) - 0.0011) * 1e9 / double(steps);
        clock = t;
        double b = bare_loop_ns(lua, steps, one);
        ours.push_back(ns);
        bare.push_back(b);
        ratio.push_back(ns / b);
        printf("    round %d: %lld steps, ours %.1f ns, bare %.1f ns, ratio %.3f\n", round + 1, steps, ns, b, ns / b);
    }
    result("step_overhead.ours_ns_per_step", median(ours));
    result("step_overhead.bare_ns_per_step", median(bare));
    result("step_overhead.ratio", median(ratio));
    result("step_overhead.core", core);
    close_host(host);
    sched_setaffinity(0, sizeof all, &all);
}
