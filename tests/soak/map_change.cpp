// Map changes under load: round after round, a fresh game host loads the module,
// starts trains that flood messages and output (one in four stuck in an endless
// Think), ticks a little, and unloads while every worker still runs.  Checks that
// each unload ends within a generous multiple of its bound, that no record is left
// and that the process's thread count comes back; prints the unload times.
//
//   velocitrak-map-change [ROUNDS [TRAINS]]     (default 20 rounds, 16 trains)
#include "gamehost/game_host.h"
#include "host/train_set.h"
#include "support/os_stream.h"
#include "tests/soak/soak_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

constexpr int TICKS_PER_ROUND = 20;
constexpr double UNLOAD_BOUND = STOP_WAIT_ALL + STOP_WAIT_THREADS + ERROR_STREAM_WAIT_MS / 1000.0;

struct seams {
    int (*live_trains)(void);
    int (*records_held)(void);
};

bool run(game_host* host, const std::string& code)
{
    if (game_host_run_string(host, code)) return true;
    fprintf(stderr, "map change: FAIL %s\n", host->error.c_str());
    return false;
}

// The thread count settles once every worker and registry thread has been joined.
bool threads_return_to(int count)
{
    for (auto until = steady::now() + std::chrono::seconds(60); steady::now() < until;) {
        if (sample_process().threads == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// One round; returns the unload's time in seconds, or -1 on a failure.
double round_trip(int trains, const seams& seam, double* now)
{
    game_host* host = game_host_create(
        game_host_quiet_options(VELOCITRAK_SOAK_LUA_DIR, VELOCITRAK_TESTING_MODULE_PATH, false));
    host->now = *now;
    std::string setup = "Railwright = {}; require('velocitrak'); __trains = {}\n"
                        "Velocitrak.RegisterSystem('map_change', 'worker/map_change.lua')\n"
                        "for i = 1, " + std::to_string(trains) + " do\n"
                        "  Velocitrak.LoadSystem('uid', tostring(i)); __trains[i] = {}\n"
                        "  Velocitrak.InitializeTrain(__trains[i])\n"
                        "end";
    std::string tick = "Velocitrak.SetTargetTime(CurTime())\n"
                       "for _, t in ipairs(__trains) do\n"
                       "  for i = 1, 8 do Velocitrak.SendMessage(t, i, 'g', '', 0, 0) end\n"
                       "  while Velocitrak.RecvMessage(t) do end\n"
                       "end\n"
                       "Velocitrak.Think()";
    bool ok = run(host, setup);
    for (int i = 0; ok && i < TICKS_PER_ROUND; ++i) {
        ok = game_host_tick(host) && run(host, tick);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    *now = host->now;
    // The module's unload alone is timed: the host's shutdown first watches a step
    // still running for up to half a second for its summary, which is not the module's.
    auto began = steady::now();
    game_modules_close(host);
    double took = std::chrono::duration<double>(steady::now() - began).count();
    ok = game_host_shutdown(host) && ok;   // the ShutDown hooks; no module is left to close
    game_host_destroy(host);
    if (seam.live_trains() != 0 || seam.records_held() != 0) {
        fprintf(stderr, "map change: FAIL records left after unload\n");
        ok = false;
    }
    return ok ? took : -1.0;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 20;
    int trains = argc > 2 ? atoi(argv[2]) : 16;
    if (rounds < 1 || trains < 1) {
        fprintf(stderr, "usage: velocitrak-map-change [ROUNDS [TRAINS]]\n");
        return 2;
    }
    std::thread([] {}).join();   // a sanitizer's helper thread, started with the first one
    void* module = dlopen(VELOCITRAK_TESTING_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    seams seam = {};
    if (module) {
        seam.live_trains = reinterpret_cast<int (*)(void)>(dlsym(module, "velocitrak_test_live_trains"));
        seam.records_held = reinterpret_cast<int (*)(void)>(dlsym(module, "velocitrak_test_records_held"));
    }
    if (!seam.live_trains || !seam.records_held) {
        fprintf(stderr, "map change: cannot load the testing module: %s\n", dlerror());
        return 1;
    }
    int threads = sample_process().threads;
    std::vector<double> times;
    int failures = 0;
    double now = 10.0;
    for (int r = 0; r < rounds; ++r) {
        double took = round_trip(trains, seam, &now);
        if (took < 0) ++failures;
        else times.push_back(took);
        if (took > 4 * UNLOAD_BOUND) {
            fprintf(stderr, "map change: FAIL unload took %.2f s, bound %.2f s\n", took, UNLOAD_BOUND);
            ++failures;
        }
        if (!threads_return_to(threads)) {
            fprintf(stderr, "map change: FAIL threads left after round %d\n", r + 1);
            ++failures;
        }
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
        printf("map change: %d rounds of %d trains; unload min %.3f s, median %.3f s, max %.3f s (bound %.2f s)\n",
               rounds, trains, times.front(), times[times.size() / 2], times.back(), UNLOAD_BOUND);
    printf("map change: %s\n", failures == 0 ? "ok" : "FAILED");
    dlclose(module);
    return failures == 0 ? 0 : 1;
}
