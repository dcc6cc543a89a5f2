// Ticking trains: how a caught-up worker waits, against the 1 ms poll and K bare
// sleepers, and what SetTargetTime costs the game thread.
#include "bench/module_sections.h"

#include "bench/bench_host.h"
#include "bench/bench_process.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct ticking_figures {
    double cores;                  // the process: workers and game thread
    double worker_cores;           // the process less the game thread
    double wakeups_per_train_s;
    double delay_median_us, delay_p99_us;
};

// The calls' times: tick n at n intervals after the start plus a spin drawn from
// [0, jitter), the same sequence for every side of a round.
struct tick_times {
    double interval, jitter;
    uint32_t seed;
};

double spin_of(const tick_times& t, long long n)
{
    uint32_t x = t.seed ^ uint32_t(n * 2654435761u);
    x ^= x >> 16, x *= 0x7feb352du, x ^= x >> 15, x *= 0x846ca68bu, x ^= x >> 16;
    return t.jitter * (x >> 8) / double(1u << 24);
}

bench_clock::time_point at(bench_clock::time_point start, double seconds)
{
    return start + std::chrono::duration_cast<bench_clock::duration>(std::chrono::duration<double>(seconds));
}

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The game thread's tick body (wall time) and its RecvMessage, SendMessage and
// SetTargetTime parts: the median of each over the ticks recorded.
struct tick_parts {
    double tick_us, drain_us, send_us, target_us;
};

// Ticks in a row of one mode when a run alternates the poll and the paced wait, and
// how many of them go unrecorded while the workers change over: the first runs on
// what the other mode left, the second after the first interval in the new mode.
constexpr long long ALTERNATE_TICKS = 10;
constexpr long long CHANGEOVER_TICKS = 2;

// K trains at the game's tick rate, each tick stamping one message per train with
// the wall clock just before SetTargetTime(CurTime): the worker's first step after
// it answers with the delay.  Before each tick the game thread spins until the
// tick's time (its own work, varying); awake, it spins the whole time between ticks
// instead of sleeping, so its cpu never idles.  pace 0 is the millisecond poll, 1 the
// paced wait, 2 both by turns (ALTERNATE_TICKS each, poll first).  The tick's parts
// go to sides[0] for the poll's ticks and sides[1] for the wait's.
ticking_figures ticking_run(void* lib, int k, int pace, const tick_times& times, double seconds, bool awake = false,
                            tick_parts* sides = nullptr)
{
    auto configure = module_function<void (*)(int, double, double (*)(void))>(lib, "velocitrak_test_worker_wait");
    auto passes = module_function<long long (*)(void*)>(lib, "velocitrak_test_train_passes");
    configure(pace == 1, 0.25, nullptr);
    game_host* host = module_host({"tick"});
    run(host, "trains, delays, parts = {}, {}, {}; for i = 1, " + std::to_string(k) +
                  " do trains[i] = {}; Velocitrak.InitializeTrain(trains[i]) end; Velocitrak.SetSimulationFPS(100)");
    run(host, "for side = 0, 1 do parts[side] = {ticks = {}, drains = {}, sends = {}, targets = {}} end");
    std::vector<void*> records;
    for (int i = 1; i <= k; i++) records.push_back(train_record(host, i));
    // Made once: a chunk loaded every tick would have the JIT compile its loops anew
    // each time, and every such compile changes page protections across the process.
    // side: where the tick's parts go (0 poll, 1 wait), nil to leave them out.
    run(host, R"lua(
      function bench_tick(side)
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
      local sent, time = now(), CurTime()
      V.SetTargetTime(time)
      local targeted = now()
      V.Think()
      local p = parts[side]
      if p then
        local t1 = now()
        p.ticks[#p.ticks + 1], p.drains[#p.drains + 1], p.sends[#p.sends + 1] = (t1 - t0) * 1e6, (stamp - t0) * 1e6, (sent - stamp) * 1e6
        p.targets[#p.targets + 1] = (targeted - sent) * 1e6
      end
      end
    )lua");
    const std::string ticks[] = {"bench_tick()", "bench_tick(0)", "bench_tick(1)"};
    bool measuring = false;
    auto start = bench_clock::now();
    long long n = 0;
    auto tick_for = [&](double span) {
        for (long long last = n + (long long)(span / times.interval + 0.5); n < last; n++) {
            double due = n * times.interval;
            int side = pace;
            if (pace == 2) {
                side = int(n / ALTERNATE_TICKS % 2);
                if (n % ALTERNATE_TICKS == 0) configure(side, 0.25, nullptr);
            }
            bool recorded = measuring && (pace != 2 || n % ALTERNATE_TICKS >= CHANGEOVER_TICKS);
            if (!awake) std::this_thread::sleep_until(at(start, due));
            for (auto spun = at(start, due + spin_of(times, n)); bench_clock::now() < spun;) {
            }
            host->now += times.interval;
            run(host, ticks[recorded ? side + 1 : 0]);
        }
    };
    // The workers' JIT first, at ten times the step rate: identical trains compile
    // their traces in the same tick and stall together, and at the usual rate that
    // tick came among the measured ones (the first two, 1.0-1.3 ms late at 64 trains).
    run(host, "Velocitrak.SetSimulationFPS(1000)");
    tick_for(0.4);
    run(host, "Velocitrak.SetSimulationFPS(100)");
    tick_for(0.5);   // the tick learnt
    run(host, "measuring = true");
    measuring = true;
    long long p0 = 0;
    for (void* r : records) p0 += passes(r);
    double c0 = process_cpu_seconds(), g0 = thread_cpu_seconds(), t0 = now_seconds();
    tick_for(seconds);
    double elapsed = now_seconds() - t0, cpu = process_cpu_seconds() - c0, game = thread_cpu_seconds() - g0;
    long long p1 = 0;
    for (void* r : records) p1 += passes(r);
    std::vector<double> delays = numbers(host, "delays");
    tick_parts recorded[2];
    for (int side = 0; side < 2; side++) {
        run(host, "p = parts[" + std::to_string(side) + "]; ticks, drains, sends, targets = p.ticks, p.drains, p.sends, p.targets");
        recorded[side] = {median(numbers(host, "ticks")), median(numbers(host, "drains")), median(numbers(host, "sends")),
                          median(numbers(host, "targets"))};
    }
    close_host(host);
    configure(1, 0.25, nullptr);
    if (sides) sides[0] = recorded[0], sides[1] = recorded[1];
    return {cpu / elapsed, (cpu - game) / elapsed, double(p1 - p0) / elapsed / k, median(delays), percentile(delays, 0.99)};
}

// K bare threads at nice 19, as the workers run by default, measured while the
// game thread sleeps.
template <typename Sleeper>
ticking_figures bare_threads(int k, double seconds, Sleeper sleeper)
{
    std::atomic<bool> measuring{false}, done{false};
    std::atomic<long long> wakes{0};
    std::vector<std::vector<double>> delays(k);
    std::vector<std::thread> threads;
    for (int i = 0; i < k; i++)
        threads.emplace_back([&, i] {
            // At the workers' default priority, so both meet the same competition.
            if (setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19) != 0) perror("module_bench: setpriority");
            for (long long n = 1; !done.load(std::memory_order_relaxed); n++) {
                double late_us = sleeper(n);
                if (!measuring.load(std::memory_order_relaxed)) continue;
                delays[i].push_back(late_us);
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
    for (std::thread& t : threads) t.join();
    std::vector<double> all;
    for (const std::vector<double>& d : delays) all.insert(all.end(), d.begin(), d.end());
    return {cpu / elapsed, cpu / elapsed, double(woken) / elapsed / k, median(all), percentile(all, 0.99)};
}

// The floor: K bare threads that each sleep until the same call times and do
// nothing else, the best any waiter can do on this machine.  Their delay is how late
// each wakes after its call.
ticking_figures ticking_floor(int k, const tick_times& times, double seconds)
{
    auto start = bench_clock::now();
    return bare_threads(k, seconds, [&](long long n) {
        auto due = at(start, n * times.interval + spin_of(times, n));
        std::this_thread::sleep_until(due);
        return std::chrono::duration<double, std::micro>(bench_clock::now() - due).count();
    });
}

// K bare threads that only sleep 1 ms in a loop: the poll without the module.
ticking_figures ticking_bare_poll(int k, double seconds)
{
    return bare_threads(k, seconds, [](long long) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0.0;
    });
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

void bench_ticking(void* lib, const ticking_choice& choice)
{
    printf("ticking: K trains at the tick rate, the game spinning 0 to J ms before each call; a caught-up worker's wait "
           "against the 1 ms poll, K bare sleepers woken at the same times and K bare 1 ms sleepers; the game thread's tick from runs "
           "that alternate the poll and the wait every %lld ticks, as the game ticks and kept awake (spinning between ticks, "
           "not sleeping); medians of %d rounds\n",
           ALTERNATE_TICKS,
           choice.rounds);
    const double interval = 1.0 / game_host_options{}.tickrate;
    auto mid = [](const std::vector<ticking_figures>& v, double ticking_figures::*field) {
        std::vector<double> x;
        for (const ticking_figures& f : v) x.push_back(f.*field);
        return median(x);
    };
    auto per_wakeup_us = [&](const std::vector<ticking_figures>& v, int k) {
        return mid(v, &ticking_figures::worker_cores) / (mid(v, &ticking_figures::wakeups_per_train_s) * k) * 1e6;
    };
    for (int k : choice.trains) {
        std::vector<ticking_figures> sleepers_1ms;
        for (int round = 0; round < choice.rounds; round++) sleepers_1ms.push_back(ticking_bare_poll(k, 3.0));
        std::string pk = "ticking.k" + std::to_string(k);
        result(pk + ".bare_1ms_cores", mid(sleepers_1ms, &ticking_figures::cores));
        for (int jitter_ms : choice.jitter_ms) {
            std::vector<ticking_figures> poll, pace, bare;
            std::vector<tick_parts> ticks[2], awake_ticks[2];   // [0] the poll's, [1] the wait's
            for (int round = 0; round < choice.rounds; round++) {
                tick_times times{interval, jitter_ms * 1e-3, uint32_t(1000 * k + 10 * jitter_ms + round)};
                poll.push_back(ticking_run(lib, k, 0, times, 3.0));
                pace.push_back(ticking_run(lib, k, 1, times, 3.0));
                bare.push_back(ticking_floor(k, times, 3.0));
                tick_parts sides[2];
                ticking_run(lib, k, 2, times, 3.0, false, sides);
                ticks[0].push_back(sides[0]), ticks[1].push_back(sides[1]);
                ticking_run(lib, k, 2, times, 3.0, true, sides);
                awake_ticks[0].push_back(sides[0]), awake_ticks[1].push_back(sides[1]);
            }
            std::string p = pk + ".j" + std::to_string(jitter_ms);
            for (auto [name, field] : {std::pair{"cores", &ticking_figures::cores},
                                       {"worker_cores", &ticking_figures::worker_cores},
                                       {"wakeups_per_train_s", &ticking_figures::wakeups_per_train_s},
                                       {"delay_median_us", &ticking_figures::delay_median_us},
                                       {"delay_p99_us", &ticking_figures::delay_p99_us}}) {
                double ours = mid(pace, field), poll_figure = mid(poll, field);
                result(p + "." + name, ours);
                result(p + ".poll_" + name, poll_figure);
                result(p + "." + name + "_ratio", ours / poll_figure);
                result(p + ".floor_" + name, mid(bare, field));
                result(p + "." + name + "_floor_ratio", ours / mid(bare, field));
            }
            // The tick from the runs that alternate the two modes, as the game ticks and
            // with the game thread kept awake, so its cpu wakes from no idle state and
            // its caches stay as its last tick left them.
            auto mid_part = [](const std::vector<tick_parts>& v, double tick_parts::*field) {
                std::vector<double> x;
                for (const tick_parts& t : v) x.push_back(t.*field);
                return median(x);
            };
            for (auto [prefix, sides] : {std::pair{"", ticks}, {"awake_", awake_ticks}})
                for (auto [name, field] : {std::pair{"tick_median_us", &tick_parts::tick_us},
                                           {"tick_drain_median_us", &tick_parts::drain_us},
                                           {"tick_send_median_us", &tick_parts::send_us},
                                           {"tick_target_median_us", &tick_parts::target_us}}) {
                    double ours = mid_part(sides[1], field), poll_figure = mid_part(sides[0], field);
                    result(p + "." + prefix + name, ours);
                    result(p + "." + prefix + "poll_" + name, poll_figure);
                    result(p + "." + prefix + name + "_ratio", ours / poll_figure);
                }
            result(p + ".worker_cores_bare_1ms_ratio", mid(pace, &ticking_figures::worker_cores) / mid(sleepers_1ms, &ticking_figures::cores));
            result(p + ".worker_us_per_wakeup", per_wakeup_us(pace, k));
            result(p + ".floor_us_per_wakeup", per_wakeup_us(bare, k));
            result(p + ".us_per_wakeup_floor_ratio", per_wakeup_us(pace, k) / per_wakeup_us(bare, k));
        }
    }
    bench_target_call_cost();
}
