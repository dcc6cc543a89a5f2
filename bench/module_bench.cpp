// The module's benchmarks, driven through the emulated game host as the tests do:
// the game thread's time per tick, Lua to Lua message rate, step overhead against a
// bare loop, message round trip, scaling with K busy trains, idle trains against
// bare sleeping threads, the per-call cost, trains at the tick rate (the paced wait
// against the 1 ms poll and bare sleepers), and InitializeTrain latency with
// resident memory per train; one file per section (module_sections.h).  Results go
// to stdout as text and, with --json=PATH, to a JSON file.  --only=NAME runs one
// section.
//
// Worker scripts are in bench/lua (the Lua root).  The module is the testing build
// (the same object code with the test seams exported): several sections read a
// train's figures or set its wait through a seam.
#include "bench/module_sections.h"

#include "bench/bench_host.h"
#include "bench/bench_process.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, double>> results;

}   // namespace

void result(const std::string& name, double value)
{
    results.emplace_back(name, value);
    printf("  %-44s %.6g\n", name.c_str(), value);
    fflush(stdout);
}

// JSON: a flat map from dotted names to numbers.
void write_results_json(const char* path)
{
    std::ofstream out(path);
    out << "{\n";
    for (size_t i = 0; i < results.size(); i++) {
        char v[64];
        snprintf(v, sizeof v, "%.9g", results[i].second);
        out << "  \"" << results[i].first << "\": " << (std::isfinite(results[i].second) ? v : "null")
            << (i + 1 < results.size() ? ",\n" : "\n");
    }
    out << "}\n";
}

int main(int argc, char** argv)
{
    const char* json = nullptr;
    const char* baseline = nullptr;
    std::string only;
    contention_choice contention;
    ticking_choice ticking;
    for (int i = 1; i < argc; i++) {
        int trains = 0, slot = 0;
        if (sscanf(argv[i], "--scaling-child=%d,%d", &trains, &slot) == 2 && i + 2 < argc &&
            strncmp(argv[i + 1], "--cpus=", 7) == 0 && strncmp(argv[i + 2], "--board=", 8) == 0)
            return scaling_child(trains, slot, parse_cpu_list(argv[i + 1] + 7), argv[i + 2] + 8);
        if (strncmp(argv[i], "--json=", 7) == 0) json = argv[i] + 7;
        else if (strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        else if (strncmp(argv[i], "--baseline=", 11) == 0) baseline = argv[i] + 11;
        else if (strncmp(argv[i], "--contention-ticks=", 19) == 0) contention.ticks = atoi(argv[i] + 19);
        else if (strncmp(argv[i], "--contention-level=", 19) == 0) contention.level = argv[i] + 19;
        else if (strncmp(argv[i], "--contention-trains=", 20) == 0) contention.trains = parse_cpu_list(argv[i] + 20);
        else if (strcmp(argv[i], "--contention-no-first-step") == 0) contention.first_step = false;
        else if (strncmp(argv[i], "--ticking-trains=", 17) == 0) ticking.trains = parse_cpu_list(argv[i] + 17);
        else if (strncmp(argv[i], "--ticking-jitter=", 17) == 0) ticking.jitter_ms = parse_cpu_list(argv[i] + 17);
        else if (strncmp(argv[i], "--ticking-rounds=", 17) == 0) ticking.rounds = std::max(1, atoi(argv[i] + 17));
        else {
            fprintf(stderr, "usage: module_bench [--json=PATH] [--only=game_thread|lua_to_lua|step_overhead|round_trip|"
                            "scaling|idle|per_call|tick_prefetch|ticking|start|contention] [--baseline=MODULE]\n"
                            "       [--contention-ticks=N] [--contention-level=same|low|lowest|batch|idle]\n"
                            "       [--contention-trains=K,K...] [--contention-no-first-step]\n"
                            "       [--ticking-trains=K,K...] [--ticking-jitter=MS,MS...] [--ticking-rounds=N]\n");
            return 2;
        }
    }
    void* lib = module_library();   // our own reference: the module stays mapped across hosts
    auto want = [&](const char* name) { return only.empty() || only == name; };
    if (want("game_thread")) bench_game_thread();
    if (want("lua_to_lua")) bench_lua_to_lua();
    if (want("step_overhead")) bench_step_overhead(lib);
    if (want("round_trip")) bench_round_trip();
    if (want("scaling")) bench_scaling();
    if (want("idle")) bench_idle();
    if (want("per_call")) bench_per_call();
    if (want("tick_prefetch")) bench_tick_prefetch(lib, baseline);
    if (want("ticking")) bench_ticking(lib, ticking);
    if (want("start")) bench_start(lib);
    if (want("contention")) bench_contention(contention);
    if (json) write_results_json(json);
    return 0;
}
