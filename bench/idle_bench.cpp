// Idle trains: the cpu of K trains with nothing to step against K bare yield-and-sleep
// threads.
#include "bench/module_sections.h"

#include "bench/bench_host.h"
#include "bench/bench_process.h"
#include "support/thread.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Average number of cores the whole process kept busy: 0.5 s of cpu over 2.0 s gives 0.25, and
// several threads can push it above 1. It divides by the measured time because a sleep may overrun
// the window.
double cpu_share(double window)
{
    double c0 = process_cpu_seconds(), t0 = now_seconds();
    sleep_seconds(window);
    return (process_cpu_seconds() - c0) / (now_seconds() - t0);   // cores busy
}

}   // namespace

void bench_idle()
{
    printf("idle: CPU of K trains with nothing to step, against K bare yield-and-sleep threads\n");
    for (int k : {1, 16, 64, 256}) {
        game_host* host = module_host({});
        run(host, "trains = {}; for i = 1, " + std::to_string(k) +
                      " do trains[i] = {}; Velocitrak.InitializeTrain(trains[i]) end");
        // Keeps the cost of starting the trains out of the measured window.
        sleep_seconds(0.3);
        double trains = cpu_share(2.0);
        // The host must be gone before the bare threads are measured, since cpu_share counts every
        // thread of the process.
        close_host(host);

        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < k; i++)
            threads.emplace_back([&] {
                while (!stop.load(std::memory_order_relaxed)) thread_sleep(0.0);
            });
        sleep_seconds(0.3);
        double bare = cpu_share(2.0);
        stop.store(true);
        for (auto& t : threads) t.join();

        std::string p = "idle.k" + std::to_string(k);
        result(p + ".trains_cores", trains);
        result(p + ".bare_cores", bare);
        // Cores spread over k threads: 0.64 cores at k = 64 is 1 percent each.
        result(p + ".trains_percent_per_thread", 100 * trains / k);
        result(p + ".bare_percent_per_thread", 100 * bare / k);
        result(p + ".ratio", trains / bare);
    }
}
