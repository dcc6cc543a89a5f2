// Ticking trains: how a caught-up worker waits, against the 1 ms poll and K bare
// sleepers, and what SetTargetTime costs the game thread.
#include "bench/module_sections.h"

#include "bench/bench_host.h"
#include "bench/bench_process.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct ticking_figures {
    double cores, wakeups_per_train_s, delay_median_us, delay_p99_us, tick_median_us;
};

// K trains at the game's tick rate, each tick stamping one message per train with
// the wall clock just before SetTargetTime(CurTime): the worker's first step after
// it answers with the delay.  pace 0 is the millisecond poll, 1 the paced wait.
ticking_figures ticking_run(void* lib, int k, int pace, double seconds)
{
    auto configure = module_function<void (*)(int, double, double (*)(void))>(lib, "velocitrak_test_worker_wait");
    auto passes = module_function<long long (*)(void*)>(lib, "velocitrak_test_train_passes");
    configure(pace, 0.25, nullptr);
    game_host* host = module_host({"tick"});
    run(host, "trains, delays, ticks = {}, {}, {}; for i = 1, " + std::to_string(k) +
                  " do trains[i] = {}; Velocitrak.InitializeTrain(trains[i]) end; Velocitrak.SetSimulationFPS(100)");
    std::vector<void*> records;
    for (int i = 1; i <= k; i++) records.push_back(train_record(host, i));
    // Made once: a chunk loaded every tick would have the JIT compile its loops anew
    // each time, and every such compile changes page protections across the process.
    run(host, R"lua(
      function bench_tick()
      local V, now, trains, delays = Velocitrak, bench_now, trains, delays
      local t0 = now()
      for i = 1, #trains do
        local t = trains[i]
        while true do
          local id, _, _, delay = V.RecvMessage(t)
          if not id then break end
          if measuring then delays[#delays + 1] = delay * 1e6 end
        end
      end
      local stamp = now()
      for i = 1, #trains do V.SendMessage(trains[i], 1, "", "", stamp, 0) end
      V.SetTargetTime(CurTime())
      V.Think()
      if measuring then ticks[#ticks + 1] = (now() - t0) * 1e6 end
      end
    )lua");
    const std::string tick = "bench_tick()";
    double interval = 1.0 / host->options.tickrate;
    auto next = bench_clock::now();
    auto tick_for = [&](double span) {
        int n = int(span / interval + 0.5);
        for (int i = 0; i < n; i++) {
            host->now += interval;
            run(host, tick);
            next += std::chrono::duration_cast<bench_clock::duration>(std::chrono::duration<double>(interval));
            std::this_thread::sleep_until(next);
        }
    };
    tick_for(0.5);   // the JIT warm, the tick learnt
    run(host, "measuring = true");
    long long p0 = 0;
    for (void* r : records) p0 += passes(r);
    double c0 = process_cpu_seconds(), t0 = now_seconds();
    tick_for(seconds);
    double elapsed = now_seconds() - t0, cpu = process_cpu_seconds() - c0;
    long long p1 = 0;
    for (void* r : records) p1 += passes(r);
    std::vector<double> delays = numbers(host, "delays"), ticks = numbers(host, "ticks");
    close_host(host);
    configure(1, 0.25, nullptr);
    return {cpu / elapsed, double(p1 - p0) / elapsed / k, median(delays), percentile(delays, 0.99), median(ticks)};
}

// The floor: K bare threads that each sleep until the same known tick times and do
// nothing else, the best any waiter can do on this machine.  Their delay is how late
// each wakes after its tick; the game thread only sleeps meanwhile.
ticking_figures ticking_floor(int k, double interval, double seconds)
{
    std::atomic<bool> measuring{false}, done{false};
    std::atomic<long long> wakes{0};
    std::vector<std::vector<double>> delays(k);
    auto start = bench_clock::now();
    auto tick_at = [&](long long n) {
        return start + std::chrono::duration_cast<bench_clock::duration>(std::chrono::duration<double>(n * interval));
    };
    std::vector<std::thread> sleepers;
    for (int i = 0; i < k; i++)
        sleepers.emplace_back([&, i] {
            for (long long n = 1; !done.load(std::memory_order_relaxed); n++) {
                auto due = tick_at(n);
                std::this_thread::sleep_until(due);
                if (!measuring.load(std::memory_order_relaxed)) continue;
                delays[i].push_back(std::chrono::duration<double, std::micro>(bench_clock::now() - due).count());
                wakes.fetch_add(1, std::memory_order_relaxed);
            }
        });
    sleep_seconds(0.5);
    measuring.store(true);
    double c0 = process_cpu_seconds(), t0 = now_seconds();
    sleep_seconds(seconds);
    double elapsed = now_seconds() - t0, cpu = process_cpu_seconds() - c0;
    measuring.store(false);
    long long woken = wakes.load();
    done.store(true);
    for (std::thread& t : sleepers) t.join();
    std::vector<double> all;
    for (const std::vector<double>& d : delays) all.insert(all.end(), d.begin(), d.end());
    return {cpu / elapsed, double(woken) / elapsed / k, median(all), percentile(all, 0.99), 0.0};
}

// The cost SetTargetTime adds to the game thread: the call against SetSimulationFPS,
// which stores one number the same way and nothing else.  Medians of 7 runs.
void bench_target_call_cost()
{
    game_host* host = module_host({});
    run(host, R"lua(
      local V, now = Velocitrak, bench_now
      local function per_call(f)
        local n, t0 = 200000, now()
        for i = 1, n do f(1e6 + i * 0.015) end
        return (now() - t0) / n * 1e9
      end
      target_ns, fps_ns = {}, {}
      for _ = 1, 7 do
        target_ns[#target_ns + 1] = per_call(V.SetTargetTime)
        fps_ns[#fps_ns + 1] = per_call(V.SetSimulationFPS)
      end
      V.SetSimulationFPS(100)
    )lua");
    double target = median(numbers(host, "target_ns")), fps = median(numbers(host, "fps_ns"));
    result("ticking.set_target_time_ns", target);
    result("ticking.set_simulation_fps_ns", fps);
    result("ticking.added_ns_per_tick", target - fps);
    close_host(host);
}

}   // namespace

void bench_ticking(void* lib)
{
    printf("ticking: K trains at the tick rate, a caught-up worker's wait against the 1 ms poll and K bare sleepers, medians of 3 rounds\n");
    const double interval = 1.0 / game_host_options{}.tickrate;
    for (int k : {16, 64}) {
        std::vector<ticking_figures> poll, pace, bare;
        for (int round = 0; round < 3; round++) {
            poll.push_back(ticking_run(lib, k, 0, 3.0));
            pace.push_back(ticking_run(lib, k, 1, 3.0));
            bare.push_back(ticking_floor(k, interval, 3.0));
        }
        auto mid = [](const std::vector<ticking_figures>& v, double ticking_figures::*field) {
            std::vector<double> x;
            for (const ticking_figures& f : v) x.push_back(f.*field);
            return median(x);
        };
        std::string p = "ticking.k" + std::to_string(k);
        for (auto [name, field] : {std::pair{"cores", &ticking_figures::cores},
                                   {"wakeups_per_train_s", &ticking_figures::wakeups_per_train_s},
                                   {"delay_median_us", &ticking_figures::delay_median_us},
                                   {"delay_p99_us", &ticking_figures::delay_p99_us},
                                   {"tick_median_us", &ticking_figures::tick_median_us}}) {
            double ours = mid(pace, field), poll_figure = mid(poll, field);
            result(p + "." + name, ours);
            result(p + ".poll_" + name, poll_figure);
            result(p + "." + name + "_ratio", ours / poll_figure);
            if (field == &ticking_figures::tick_median_us) continue;   // the sleepers have no tick
            result(p + ".floor_" + name, mid(bare, field));
            result(p + ".floor_" + name + "_ratio", mid(bare, field) / poll_figure);
        }
    }
    bench_target_call_cost();
}
