// Contention: the game's tick rate with K busy trains on the cpus the process may
// use (run it under taskset on 2 cpus), as a ratio to no train in the same run; the
// trains' steps against the cpu the game leaves them and their spread; the game
// thread's calls' p99 under contention against the same trains idle; and an idle
// train's first-step delay, for each worker priority level against "same".
//
// The game burns GAME_BURN_SECONDS of its own thread's cpu per tick at the game's
// tick rate, each busy train BUSY_MS of its thread's cpu per step at 100 steps/s.
// A tick the game could not fit in its interval makes the next come at once, so a
// game that falls behind shows as fewer ticks per second of wall time.
#include "bench/module_sections.h"

#include "bench/bench_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <lua.hpp>
#include <sched.h>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr double GAME_BURN_SECONDS = 0.004;
constexpr int BUSY_MS = 3;
const char* const levels[] = {"same", "low", "lowest", "batch", "idle"};

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// bench_burn(seconds): spends that much of the calling thread's cpu.
int lua_bench_burn(lua_State* L)
{
    double stop = thread_cpu_seconds() + lua_tonumber(L, 1);
    volatile double x = 1.0;
    while (thread_cpu_seconds() < stop)
        for (int i = 0; i < 256; i++) x = x * 1.0000001 + 1e-9;
    return 0;
}

// bench_append(text): the module's own append to the console text, on the game
// thread, as Think appends the jump line and a start's Initialize prints.
void (*module_append)(const char*);

int lua_bench_append(lua_State* L)
{
    module_append(lua_tostring(L, 1));
    return 0;
}

game_host* level_host(const char* level, const char* system)
{
    setenv("VELOCITRAK_WORKER_PRIORITY", level, 1);
    game_host* host = open_host(true);
    set_functions(host, {{"bench_burn", lua_bench_burn}, {"bench_append", lua_bench_append}});
    load_module(host, {system});
    return host;
}

void end_host(game_host* host)
{
    run(host, "Velocitrak.SetTargetTime(0); for _, t in ipairs(ct_trains or {}) do Velocitrak.DeinitializeTrain(t) end");
    sleep_seconds(0.05);
    run(host, "Velocitrak.Think()");
    game_host_destroy(host);
    unsetenv("VELOCITRAK_WORKER_PRIORITY");
}

// One tick of the game: its own work, the target, one message to every train and
// all of theirs back, a line of the game's own, then the console; each call of the
// module timed.
const char game_tick_source[] = R"lua(
  ct_send, ct_recv, ct_append, ct_think, ct_steps = {}, {}, {}, {}, {}
  for i = 1, #ct_trains do ct_steps[i] = 0 end
  function ct_tick()
    local V, now, trains, steps = Velocitrak, bench_now, ct_trains, ct_steps
    local send, recv, think = ct_send, ct_recv, ct_think
    bench_burn(CT_GAME_BURN)
    V.SetTargetTime(CurTime())
    for i = 1, #trains do
      local t = trains[i]
      local s = now()
      V.SendMessage(t, 1, "throttle", "", 0.5, 0)
      local e = now()
      if ct_measuring then send[#send + 1] = (e - s) * 1e6 end
      while true do
        s = now()
        local id, _, _, count = V.RecvMessage(t)
        e = now()
        if ct_measuring then recv[#recv + 1] = (e - s) * 1e6 end
        if not id then break end
        steps[i] = count
      end
    end
    local s = now()
    bench_append("game line\n")
    if ct_measuring then ct_append[#ct_append + 1] = (now() - s) * 1e6 end
    s = now()
    V.Think()
    if ct_measuring then think[#think + 1] = (now() - s) * 1e6 end
  end
)lua";

// Starts beside the running trains, one a tick: a train with nothing to burn whose
// Initialize prints START_LINES lines on the game thread, InitializeTrain timed.
constexpr int STARTS = 30, START_LINES = 20;
const char start_source[] = R"lua(
  ct_start = {}
  function ct_start_tick()
    local t = {}
    Velocitrak.LoadSystem('busy_ms', '0')
    Velocitrak.LoadSystem('start_lines', CT_START_LINES)
    local s = bench_now()
    Velocitrak.InitializeTrain(t)
    ct_start[#ct_start + 1] = (bench_now() - s) * 1e6
    ct_tick()
    Velocitrak.DeinitializeTrain(t)
  end
)lua";

struct game_run {
    double ticks_per_s = 0;
    double game_cpu_s = 0, wall_s = 0;
    std::vector<double> steps;   // per train, over the measured ticks
    std::vector<double> send_us, recv_us, append_us, think_us, start_us;
};

// K trains (busy or idle) under the level, ticks game ticks after a warm-up.
game_run run_game(const char* level, int k, int busy_ms, int ticks)
{
    game_host* host = level_host(level, "busy");
    char setup[300];
    snprintf(setup, sizeof setup, "CT_GAME_BURN = %.17g; ct_trains = {}; for i = 1, %d do"
             " Velocitrak.LoadSystem('busy_ms', '%d'); ct_trains[i] = {}; Velocitrak.InitializeTrain(ct_trains[i]) end",
             GAME_BURN_SECONDS, k, busy_ms);
    run(host, setup);
    run(host, game_tick_source);
    run(host, start_source);
    run(host, "CT_START_LINES = '" + std::to_string(START_LINES) + "'");
    double interval = 1.0 / host->options.tickrate;
    auto next = std::chrono::steady_clock::now();
    auto tick = [&](const char* call = "ct_tick()") {
        host->now += interval;
        run(host, call);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval));
        std::this_thread::sleep_until(next);
    };
    for (int i = 0; i < 67; i++) tick();   // a second: the JIT warm, the trains behind
    std::vector<double> steps0 = numbers(host, "ct_steps");
    run(host, "ct_measuring = true");
    next = std::chrono::steady_clock::now();
    double c0 = thread_cpu_seconds(), t0 = now_seconds();
    for (int i = 0; i < ticks; i++) tick();
    game_run r;
    r.wall_s = now_seconds() - t0;
    r.game_cpu_s = thread_cpu_seconds() - c0;
    r.ticks_per_s = ticks / r.wall_s;
    run(host, "ct_measuring = false");
    std::vector<double> steps1 = numbers(host, "ct_steps");
    for (size_t i = 0; i < steps1.size(); i++) r.steps.push_back(steps1[i] - steps0[i]);
    r.send_us = numbers(host, "ct_send");
    r.recv_us = numbers(host, "ct_recv");
    r.append_us = numbers(host, "ct_append");
    r.think_us = numbers(host, "ct_think");
    for (int i = 0; i < STARTS; i++) tick("ct_start_tick()");
    r.start_us = numbers(host, "ct_start");
    end_host(host);
    return r;
}

// An idle train's first step after the game's SetTargetTime, on otherwise idle cpus.
std::vector<double> first_step_delays(const char* level, double seconds)
{
    game_host* host = level_host(level, "tick");
    run(host, "ct_trains, ct_delays = {{}}, {}; Velocitrak.InitializeTrain(ct_trains[1])");
    run(host, R"lua(
      function ct_idle_tick()
        local V, t = Velocitrak, ct_trains[1]
        while true do
          local id, _, _, delay = V.RecvMessage(t)
          if not id then break end
          if ct_measuring then ct_delays[#ct_delays + 1] = delay * 1e6 end
        end
        V.SendMessage(t, 1, "", "", bench_now(), 0)
        V.SetTargetTime(CurTime())
        V.Think()
      end
    )lua");
    double interval = 1.0 / host->options.tickrate;
    auto next = std::chrono::steady_clock::now();
    int n = int(seconds / interval + 0.5);
    for (int i = 0; i < n + 33; i++) {
        if (i == 33) run(host, "ct_measuring = true");
        host->now += interval;
        run(host, "ct_idle_tick()");
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval));
        std::this_thread::sleep_until(next);
    }
    std::vector<double> delays = numbers(host, "ct_delays");
    end_host(host);
    return delays;
}

double sum(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v) s += x;
    return s;
}

// The levels take turns, each round's ratio from that round alone.
void first_step_rounds()
{
    const int level_count = int(sizeof levels / sizeof *levels);
    std::vector<std::vector<double>> medians(level_count), p99s(level_count), of_same(level_count);
    for (int round = 0; round < 5; round++) {
        double same = 0;
        for (int i = 0; i < level_count; i++) {
            std::vector<double> delays = first_step_delays(levels[i], 2.0);
            if (i == 0) same = median(delays);
            medians[i].push_back(median(delays));
            p99s[i].push_back(percentile(delays, 0.99));
            of_same[i].push_back(median(delays) / same);
        }
    }
    for (int i = 0; i < level_count; i++) {
        std::string p = std::string("contention.") + levels[i];
        result(p + ".first_step_median_us", median(medians[i]));
        result(p + ".first_step_p99_us", median(p99s[i]));
        result(p + ".first_step_of_same", median(of_same[i]));
    }
}

}   // namespace

void bench_contention(const contention_choice& choice)
{
    const int ticks = choice.ticks;
    module_append = reinterpret_cast<void (*)(const char*)>(module_symbol(module_library(), "velocitrak_test_output_append"));
    // Two cpus, the first this process may use: the threads the module starts
    // later take the game thread's mask.
    cpu_set_t all, two;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&two);
    for (int c = 0; c < CPU_SETSIZE && CPU_COUNT(&two) < 2; c++)
        if (CPU_ISSET(c, &all)) CPU_SET(c, &two);
    sched_setaffinity(0, sizeof two, &two);
    int cpus = CPU_COUNT(&two);
    printf("contention: K busy trains (%d ms of cpu per step at 100 steps/s) beside a game burning %.0f ms a tick, "
           "on %d cpus, %d ticks a run\n", BUSY_MS, GAME_BURN_SECONDS * 1e3, cpus, ticks);
    result("contention.cpus", cpus);
    for (const char* level : levels) {
        if (!choice.level.empty() && choice.level != level) continue;
        std::string p = std::string("contention.") + level;
        game_run alone = run_game(level, 0, BUSY_MS, ticks);
        result(p + ".k0.ticks_per_s", alone.ticks_per_s);
        result(p + ".k0.game_cpu_per_tick_ms", alone.game_cpu_s / ticks * 1e3);
        result(p + ".k0.append_p99_us", percentile(alone.append_us, 0.99));   // no worker takes the lock
        result(p + ".k0.append_max_us", percentile(alone.append_us, 1.0));
        result(p + ".k0.start_p99_us", percentile(alone.start_us, 0.99));
        result(p + ".k0.start_median_us", median(alone.start_us));
        for (int k : choice.trains) {
            if (k < 1) continue;
            std::string q = p + ".k" + std::to_string(k);
            game_run busy = run_game(level, k, BUSY_MS, ticks);
            game_run idle = run_game(level, k, 0, ticks);
            if (getenv("VELOCITRAK_BENCH_STEPS")) {
                for (double n : busy.steps) printf(" %.0f", n);
                printf("\n");
            }
            result(q + ".ticks_per_s", busy.ticks_per_s);
            result(q + ".tick_rate_of_k0", busy.ticks_per_s / alone.ticks_per_s);
            // The cpu left to the trains: every cpu for the run's time but the game's.
            double left = cpus * busy.wall_s - busy.game_cpu_s;
            double used = sum(busy.steps) * BUSY_MS * 1e-3;
            result(q + ".trains_cpu_of_left", used / left);
            double most = *std::max_element(busy.steps.begin(), busy.steps.end());
            double least = *std::min_element(busy.steps.begin(), busy.steps.end());
            double mean_others = (sum(busy.steps) - least) / std::max<size_t>(1, busy.steps.size() - 1);
            result(q + ".steps_per_train_median", median(busy.steps));
            result(q + ".steps_per_train_min", least);
            result(q + ".steps_per_train_max", most);
            result(q + ".least_behind_others", 1.0 - least / mean_others);
            for (auto [name, contended, uncontended] :
                 {std::tuple{"think", &busy.think_us, &idle.think_us}, std::tuple{"recv", &busy.recv_us, &idle.recv_us},
                  std::tuple{"send", &busy.send_us, &idle.send_us},
                  std::tuple{"append", &busy.append_us, &idle.append_us},
                  std::tuple{"start", &busy.start_us, &idle.start_us}}) {
                double c = percentile(*contended, 0.99), u = percentile(*uncontended, 0.99);
                result(q + "." + name + "_p99_us", c);
                result(q + "." + name + "_idle_trains_p99_us", u);
                result(q + "." + name + "_p99_of_idle_trains", c / u);
                result(q + "." + name + "_max_us", percentile(*contended, 1.0));
                result(q + "." + name + "_idle_trains_max_us", percentile(*uncontended, 1.0));
            }
        }
    }
    if (choice.first_step) first_step_rounds();
    sched_setaffinity(0, sizeof all, &all);
}
