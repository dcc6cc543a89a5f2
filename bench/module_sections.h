// The sections of module_bench, one file each (NAME_bench.cpp); each prints its
// figures through result().  `lib` is the testing module, mapped for the program's life.
#pragma once

#include <string>
#include <vector>

// A figure: printed now, and kept for the JSON file written at the end.
void result(const std::string& name, double value);
void write_results_json(const char* path);

void bench_game_thread();
void bench_tick_prefetch(void* lib, const char* baseline);   // baseline: another build's module, or null
void bench_lua_to_lua();
void bench_step_overhead(void* lib);
void bench_round_trip();
void bench_scaling();
void bench_idle();
void bench_per_call();
// Which runs of the ticking section: trains and spins (ms) to run, rounds of each.
struct ticking_choice {
    std::vector<int> trains{1, 16, 64};
    std::vector<int> jitter_ms{0, 2, 4};
    int rounds = 3;
};
void bench_ticking(void* lib, const ticking_choice& choice);
void bench_start(void* lib);
// Which runs of the contention section: game ticks a run, one worker priority level
// (every one when empty), the busy train counts beside K = 0, and whether the idle
// train's first step is measured.
struct contention_choice {
    int ticks = 667;
    std::string level;
    std::vector<int> trains{4, 16, 32};
    bool first_step = true;
};
void bench_contention(const contention_choice& choice);

// A side of the scaling section: a copy of this program started with --scaling-child.
int scaling_child(int trains, int slot, const std::vector<int>& cpus, const char* board_path);
