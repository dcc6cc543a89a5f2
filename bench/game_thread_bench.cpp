// The game thread's time per tick with the demo addon's systems inline, through the
// module, and the driver alone; and the 64-train tick with and without the prefetch of
// every train's next message.
#include "bench/module_sections.h"

#include "bench/bench_host.h"
#include "bench/bench_process.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct tick_figures {
    double median_us, p99_us, received_per_train;
};

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One mode at one train count: the demo addon's systems for n trains, ticked at the
// game's tick rate in real time (so the workers do their share as they would),
// timing the game thread's part of each tick.  The first ticks warm the JIT.
// The game thread gets a core of its own, as a server's main thread would: the
// trains' workers are started while it keeps off that core (they inherit that
// mask), and then it moves onto it.  Both modes run that way.
tick_figures game_thread_ticks(const char* mode, int n, int telemetry_every, int ticks,
                               const char* module_path = VELOCITRAK_TESTING_MODULE_PATH)
{
    cpu_set_t all, own, rest;
    sched_getaffinity(0, sizeof all, &all);
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &all)) core = c;
    CPU_ZERO(&own);
    CPU_SET(core, &own);
    rest = all;
    CPU_CLR(core, &rest);
    if (CPU_COUNT(&rest) > 0) sched_setaffinity(0, sizeof rest, &rest);
    game_host_options options = game_host_quiet_options(VELOCITRAK_DEMO_LUA_DIR, module_path, false);
    options.lua_roots.push_back(VELOCITRAK_FRAMEWORK_LUA_DIR);   // the demo's train addon stand-in
    options.figures = false;   // the module as the game runs it, without the summary's counts
    game_host* host = game_host_create(options);
    host->now = 1.0;
    lua_pushcfunction(host->L, lua_bench_now);
    lua_setglobal(host->L, "bench_now");
    bool with_module = strcmp(mode, "module") == 0;
    if (with_module) run(host, "Railwright = {}; require('velocitrak'); assert(Velocitrak, 'module refused to start')");
    char setup[200];
    snprintf(setup, sizeof setup, "GT_MODE, GT_TRAINS, GT_TELEMETRY_EVERY, GT_FPS = '%s', %d, %d, 100", mode, n,
             telemetry_every);
    run(host, setup);
    run(host, read_text(std::string(VELOCITRAK_BENCH_LUA_DIR) + "/game/game_thread.lua"));
    sched_setaffinity(0, sizeof own, &own);
    const int warm_up = 30;
    double interval = 1.0 / host->options.tickrate;
    auto next = bench_clock::now();
    for (int i = 0; i < warm_up + ticks; i++) {
        host->now += interval;
        run(host, "gt_tick()");
        next += std::chrono::duration_cast<bench_clock::duration>(std::chrono::duration<double>(interval));
        std::this_thread::sleep_until(next);
    }
    std::vector<double> times = numbers(host, "gt_times");
    times.erase(times.begin(), times.begin() + warm_up);
    tick_figures f{median(times), percentile(times, 0.99), number(host, "gt_received()")};
    if (with_module) run(host, "for _, t in ipairs(trains or {}) do Velocitrak.DeinitializeTrain(t.object) end");
    game_host_destroy(host);
    sched_setaffinity(0, sizeof all, &all);
    return f;
}

// Least squares line through (x, y): y = a + b x.
void fit_line(const std::vector<double>& x, const std::vector<double>& y, double* a, double* b)
{
    double n = double(x.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); i++) sx += x[i], sy += y[i], sxx += x[i] * x[i], sxy += x[i] * y[i];
    *b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    *a = (sy - *b * sx) / n;
}

}   // namespace

void bench_game_thread()
{
    printf("game_thread: the demo addon's systems for N trains, game-thread time per tick, inline against the module\n");
    const int counts[] = {1, 4, 16, 64};
    const int ticks = 300;
    for (int every : {1, 10}) {
        std::string p = "game_thread.telemetry_every_" + std::to_string(every);
        std::vector<double> ns, inline_us, module_us, received;
        for (int n : counts) {
            tick_figures in = game_thread_ticks("inline", n, every, ticks);
            tick_figures mod = game_thread_ticks("module", n, every, ticks);
            tick_figures floor = game_thread_ticks("floor", n, every, ticks);
            std::string q = p + ".n" + std::to_string(n);
            result(q + ".inline_median_us", in.median_us);
            result(q + ".inline_p99_us", in.p99_us);
            result(q + ".module_median_us", mod.median_us);
            result(q + ".module_p99_us", mod.p99_us);
            result(q + ".floor_median_us", floor.median_us);
            result(q + ".ratio", in.median_us / mod.median_us);
            result(q + ".received_per_train_per_tick", mod.received_per_train / (30 + ticks));
            ns.push_back(n);
            inline_us.push_back(in.median_us);
            module_us.push_back(mod.median_us);
        }
        // Where the lines cross: below it the module's fixed cost per tick is more
        // than the inline systems of that many trains.
        double ai, bi, am, bm;
        fit_line(ns, inline_us, &ai, &bi);
        fit_line(ns, module_us, &am, &bm);
        result(p + ".inline_us_per_train", bi);
        result(p + ".module_us_per_train", bm);
        result(p + ".module_us_fixed", am);
        result(p + ".break_even_trains", bi > bm ? std::max(0.0, (am - ai) / (bi - bm)) : INFINITY);
    }
}

// The 64-train tick with telemetry every step, with and without the prefetch of every
// train's next message at the tick's first RecvMessage, and the driver alone (the
// game's own share); with a baseline module (another build's), its tick too, under
// this same emulated host.  Rounds alternate; each ratio is taken within its round.
void bench_tick_prefetch(void* lib, const char* baseline)
{
    printf("tick_prefetch: 64 trains, telemetry every step, game-thread time per tick with and without the prefetch\n");
    auto prefetch = module_function<void (*)(int)>(lib, "velocitrak_test_prefetch_messages");
    const int rounds = baseline ? 5 : 3;
    std::vector<double> with, without, ratio, driver, before, of_before;
    for (int round = 0; round < rounds; round++) {
        double old = baseline ? game_thread_ticks("module", 64, 1, 300, baseline).median_us : NAN;
        prefetch(0);
        double off = game_thread_ticks("module", 64, 1, 300).median_us;
        prefetch(1);
        double on = game_thread_ticks("module", 64, 1, 300).median_us;
        without.push_back(off);
        with.push_back(on);
        ratio.push_back(on / off);
        driver.push_back(game_thread_ticks("floor", 64, 1, 300).median_us);
        before.push_back(old);
        of_before.push_back(on / old);
    }
    result("tick_prefetch.n64.median_us", median(with));
    result("tick_prefetch.n64.without_prefetch_median_us", median(without));
    result("tick_prefetch.n64.ratio", median(ratio));
    result("tick_prefetch.n64.driver_alone_median_us", median(driver));
    if (baseline) {
        result("tick_prefetch.n64.baseline_median_us", median(before));
        result("tick_prefetch.n64.of_baseline", median(of_before));
    }
}
