// Start latency against its floor, the module's own account of a start's stages, and
// resident memory per idle train.
#include "bench/module_sections.h"

#include "bench/bench_host.h"
#include "bench/bench_process.h"
#include "support/ringbuffer.h"
#include "support/thread.h"
#include "support/thread_msg.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// The module's own account of each start's stages, kept by bench_start_stages().
using start_stages_seam = int (*)(int, double*);
start_stages_seam start_stages;
std::vector<std::vector<double>> start_stage_us;
const char* const start_stage_names[] = {"host", "state", "chunks", "file_read", "scripts", "record", "bind", "thread"};
constexpr int start_stage_count = int(sizeof start_stage_names / sizeof *start_stage_names);

int lua_bench_start_stages(lua_State*)
{
    double seconds[start_stage_count];
    if (start_stages(1, seconds) != start_stage_count) {
        fprintf(stderr, "module_bench: the module times other start stages\n");
        exit(1);
    }
    start_stage_us.resize(start_stage_count);
    for (int i = 0; i < start_stage_count; i++) start_stage_us[i].push_back(seconds[i] * 1e6);
    return 0;
}

// Waits until as many fresh threads are ready as the argument says (at most a
// second): the start that follows takes one.
using ready_threads_seam = int (*)(void);
ready_threads_seam ready_threads;

int lua_bench_wait_ready(lua_State* L)
{
    int wanted = int(luaL_checkinteger(L, 1));
    double deadline = now_seconds() + 1.0;
    while (ready_threads() < wanted && now_seconds() < deadline) sleep_seconds(5e-5);
    lua_pushinteger(L, ready_threads());
    return 1;
}

// Medians of each start's stages, under prefix.
void report_start_stages(const std::string& prefix, const std::vector<std::vector<double>>& stage_us)
{
    for (int i = 0; i < start_stage_count; i++)
        result(prefix + "stage_" + start_stage_names[i] + "_median_us", median(stage_us[i]));
}

// The floor of a start, sampled between the starts so both see the same load on
// the machine: a bare state with its libraries made and closed, one thread started
// (its join not timed), two rings made and freed.
struct start_floor {
    module_lua* lua = nullptr;
    std::vector<double> state_us, thread_us, rings_us;
};
start_floor floor_samples;

void sample_start_floor()
{
    double s = now_seconds();
    lua_State* L = floor_samples.lua->newstate();
    floor_samples.lua->openlibs(L);
    floor_samples.lua->close(L);
    floor_samples.state_us.push_back((now_seconds() - s) * 1e6);
    s = now_seconds();
    std::thread started([] {});
    floor_samples.thread_us.push_back((now_seconds() - s) * 1e6);
    started.join();
    s = now_seconds();
    ringbuffer *a = nullptr, *b = nullptr;
    if (!ringbuffer_init(&a, 32768, sizeof(thread_msg)) || !ringbuffer_init(&b, 32768, sizeof(thread_msg))) {
        fprintf(stderr, "module_bench: ring init\n");
        exit(1);
    }
    ringbuffer_free(a);
    ringbuffer_free(b);
    floor_samples.rings_us.push_back((now_seconds() - s) * 1e6);
}

double floor_median()
{
    return median(floor_samples.state_us) + median(floor_samples.thread_us) + median(floor_samples.rings_us);
}

int lua_bench_start_floor(lua_State* L)
{
    for (int i = int(luaL_checkinteger(L, 1)); i > 0; i--) sample_start_floor();
    return 0;
}

// A start that follows a wait finds the game thread's cpu idle and its caches cold:
// the floor it is measured against is sampled after the same pause.
constexpr double SPACED_PAUSE_SECONDS = 0.001;

int lua_bench_pause(lua_State*)
{
    sleep_seconds(SPACED_PAUSE_SECONDS);
    return 0;
}

// A thread started while the earlier ones still run: each needs a stack the C
// library has not kept from an ended thread, as a start beside running trains does
// when no thread is ready.
double thread_beside_running_ones_us()
{
    std::vector<double> us;
    std::atomic<bool> go{false};
    std::vector<std::thread> running;
    for (int i = 0; i < 64; i++) {
        double s = now_seconds();
        running.emplace_back([&go] {
            while (!go.load()) sleep_seconds(1e-3);
        });
        us.push_back((now_seconds() - s) * 1e6);
    }
    go = true;
    for (std::thread& t : running) t.join();
    return median(us);
}

// Starts n trains, timing each, in blocks of 64 with floor_per_block floor samples
// before each block, so the floor and the starts share the machine's load; after is
// Lua run after each start (its train is `train`).
std::vector<double> time_starts(game_host* host, int n, const std::string& after, int floor_per_block = 50)
{
    run(host, "starts = {}; ready = 0; for i = 1, " + std::to_string(n) + " do if i % 64 == 1 then bench_start_floor(" +
                  std::to_string(floor_per_block) + ") end; local train = {};"
                  " if bench_wait_ready(0) > 0 then ready = ready + 1 end; local s = bench_now();"
                  " Velocitrak.InitializeTrain(train); starts[i] = (bench_now() - s) * 1e6; bench_start_stages(); " +
                  after + " end");
    return numbers(host, "starts");
}

}   // namespace

void bench_start(void* lib)
{
    printf("start: InitializeTrain with empty scripts, and resident memory per idle train\n");
    module_lua lua = open_module_lua(lib);
    floor_samples.lua = &lua;
    for (int i = 0; i < 20; i++) sample_start_floor();   // warm
    floor_samples = start_floor{&lua, {}, {}, {}};
    double beside = thread_beside_running_ones_us();
    const int n = 256;
    game_host* host = module_host({});
    start_stages = module_function<start_stages_seam>(lib, "velocitrak_test_start_stages");
    ready_threads = module_function<ready_threads_seam>(lib, "velocitrak_test_ready_threads");
    start_stages(1, nullptr);
    set_functions(host, {{"bench_start_stages", lua_bench_start_stages},
                         {"bench_wait_ready", lua_bench_wait_ready},
                         {"bench_start_floor", lua_bench_start_floor},
                         {"bench_pause", lua_bench_pause}});
    run(host, "trains = {}");
    sleep_seconds(0.1);
    double rss0 = resident_bytes();
    std::vector<double> fresh = time_starts(host, n, "trains[i] = train");
    run(host, "ready = {ready}");
    double fresh_ready = numbers(host, "ready")[0] / n;
    sleep_seconds(0.5);
    double rss1 = resident_bytes();
    std::vector<std::vector<double>> fresh_stages = std::move(start_stage_us);
    start_stage_us.clear();
    double fresh_floor = floor_median();
    floor_samples = start_floor{&lua, {}, {}, {}};
    // Each start once the pool is full again, beside those trains, as a server
    // starting its trains over a few ticks does: the pool has made the next thread.
    const std::string full = std::to_string(THREAD_READY_COUNT);
    const std::string paused_floor = "bench_pause(); bench_start_floor(1); bench_pause()";
    run(host, "assert(bench_wait_ready(" + full + ") > 0, 'no thread ready'); " + paused_floor);
    std::vector<double> spaced =
        time_starts(host, 64, "trains[#trains + 1] = train; bench_wait_ready(" + full + "); " + paused_floor, 0);
    std::vector<std::vector<double>> spaced_stages = std::move(start_stage_us);
    start_stage_us.clear();
    double spaced_floor = floor_median();
    floor_samples = start_floor{&lua, {}, {}, {}};
    // Then each start follows a stop, once the pool is full again: the start takes a
    // ready thread, as a server replacing trains does.
    run(host, "for _, t in ipairs(trains) do Velocitrak.DeinitializeTrain(t) end; trains = {}");
    run(host, "assert(bench_wait_ready(" + full + ") > 0, 'no thread ready')");
    std::vector<double> after_stop =
        time_starts(host, n, "Velocitrak.DeinitializeTrain(train); bench_wait_ready(" + full + ")");
    double floor = floor_median();
    result("start.bare_newstate_openlibs_close_median_us", median(floor_samples.state_us));
    result("start.floor_thread_median_us", median(floor_samples.thread_us));
    result("start.floor_two_rings_median_us", median(floor_samples.rings_us));
    result("start.floor_median_us", floor);
    result("start.initialize_train_median_us", median(after_stop));
    result("start.initialize_train_p99_us", percentile(after_stop, 0.99));
    result("start.initialize_train_of_floor", median(after_stop) / floor);
    report_start_stages("start.", start_stage_us);
    result("start.new_thread_initialize_train_median_us", median(fresh));
    result("start.new_thread_initialize_train_p99_us", percentile(fresh, 0.99));
    result("start.new_thread_floor_median_us", fresh_floor);
    result("start.new_thread_initialize_train_of_floor", median(fresh) / fresh_floor);
    report_start_stages("start.new_thread_", fresh_stages);
    result("start.new_thread_found_one_ready_share", fresh_ready);
    result("start.after_a_start_initialize_train_median_us", median(spaced));
    result("start.after_a_start_floor_median_us", spaced_floor);
    result("start.after_a_start_initialize_train_of_floor", median(spaced) / spaced_floor);
    report_start_stages("start.after_a_start_", spaced_stages);
    result("start.thread_beside_running_ones_median_us", beside);
    result("start.trains", n);
    result("start.resident_kib_per_train", (rss1 - rss0) / n / 1024);
    close_host(host);
}
