// Our ring against boost::lockfree::spsc_queue, both carrying thread_msg records
// between two pinned threads: one-way throughput and a ping-pong round trip.
//
// The variants run interleaved, round after round, and each round's ratios are taken
// from that round alone: on a shared VM the two cores may be near one round and far
// apart the next.  In the throughput runs a side that finds the queue empty (or
// full) backs off for a while before it looks again, as the module's readers do
// when they drain once per step; without that the two threads fight over the same
// cache lines on every message and measure the interconnect, not the queue.
// Extra flags: --rounds=N (default 5), --idle_pauses=N (the back-off, in pause
// instructions, default 256; 0 spins); the environment variable
// VELOCITRAK_BENCH_CPUS=a,b picks the cores (default: the first two allowed).
#include "support/ringbuffer.h"
#include "support/thread_msg.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t SLOTS = 32768;
constexpr int BATCH = 1 << 16;   // messages per timed iteration of a throughput run

using boost_queue = boost::lockfree::spsc_queue<thread_msg, boost::lockfree::capacity<SLOTS>>;

int cpu_main = 0, cpu_peer = 1;
int idle_pauses = 256;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A side with nothing to do lets the other run ahead, so work arrives in batches.
inline void idle()
{
    for (int i = 0; i < idle_pauses; i++) cpu_relax();
}

void pick_cpus()
{
    const char* env = getenv("VELOCITRAK_BENCH_CPUS");
    if (env != nullptr && sscanf(env, "%d,%d", &cpu_main, &cpu_peer) == 2) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    int found = 0;
    for (int c = 0; c < CPU_SETSIZE && found < 2; c++)
        if (CPU_ISSET(c, &set)) (found++ == 0 ? cpu_main : cpu_peer) = c;
}

void pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
        fprintf(stderr, "ring_bench: cannot pin to cpu %d\n", cpu);
}

// The work a sender does for each message: every field set, texts the sender's way.
inline void fill(thread_msg* m, int32_t seq)
{
    m->id = seq;
    thread_msg_set_text(m->name1, "brake_pipe");
    thread_msg_set_text(m->name2, "pressure");
    m->value1 = seq;
    m->value2 = 0.5;
}

// The work a reader does: every field looked at where it lies.
inline double take(const thread_msg* m)
{
    return m->id + m->value1 + m->value2 + double(strlen(m->name1) + strlen(m->name2));
}

inline void reply(thread_msg* out, const thread_msg* in)
{
    out->id = in->id;
    thread_msg_set_text(out->name1, "ack");
    thread_msg_set_text(out->name2, in->name2);
    out->value1 = in->value1;
    out->value2 = in->value2;
}

// The consumer publishes its count only when it runs dry, so the count's line stays
// out of the way while messages flow.
struct alignas(64) progress {
    std::atomic<int64_t> consumed{0};
    alignas(64) std::atomic<bool> stop{false};
};

void ring_throughput(benchmark::State& state)
{
    ringbuffer* rb;
    if (!ringbuffer_init(&rb, SLOTS, sizeof(thread_msg))) return state.SkipWithError("ring init");
    progress p;
    std::thread consumer([&] {
        pin(cpu_peer);
        int64_t n = 0;
        double sink = 0;
        while (!p.stop.load(std::memory_order_relaxed)) {
            void* slot;
            if (!ringbuffer_read_slot(rb, &slot)) {
                p.consumed.store(n, std::memory_order_release);
                idle();
                continue;
            }
            sink += take(static_cast<thread_msg*>(slot));
            ringbuffer_commit_read(rb);
            n++;
        }
        benchmark::DoNotOptimize(sink);
    });
    int32_t seq = 0;
    int64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) {
            void* slot;
            ringbuffer_write_slot(rb, &slot);
            fill(static_cast<thread_msg*>(slot), seq++);
            while (!ringbuffer_commit_write(rb)) idle();
        }
        sent += BATCH;
        while (p.consumed.load(std::memory_order_acquire) < sent) cpu_relax();
    }
    p.stop.store(true);
    consumer.join();
    ringbuffer_free(rb);
    state.counters["msgs/s"] = benchmark::Counter(double(sent), benchmark::Counter::kIsRate);
}

void boost_throughput(benchmark::State& state)
{
    auto q = std::make_unique<boost_queue>();   // 5 MB inline: never on a stack
    progress p;
    std::thread consumer([&] {
        pin(cpu_peer);
        int64_t n = 0;
        double sink = 0;
        auto reader = [&](const thread_msg& m) { sink += take(&m); };
        while (!p.stop.load(std::memory_order_relaxed)) {
            if (!q->consume_one(reader)) {
                p.consumed.store(n, std::memory_order_release);
                idle();
                continue;
            }
            n++;
        }
        benchmark::DoNotOptimize(sink);
    });
    int32_t seq = 0;
    int64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) {
            thread_msg m;
            fill(&m, seq++);
            while (!q->push(m)) idle();
        }
        sent += BATCH;
        while (p.consumed.load(std::memory_order_acquire) < sent) cpu_relax();
    }
    p.stop.store(true);
    consumer.join();
    state.counters["msgs/s"] = benchmark::Counter(double(sent), benchmark::Counter::kIsRate);
}

void ring_round_trip(benchmark::State& state)
{
    ringbuffer *there, *back;
    if (!ringbuffer_init(&there, SLOTS, sizeof(thread_msg))) return state.SkipWithError("ring init");
    if (!ringbuffer_init(&back, SLOTS, sizeof(thread_msg))) {
        ringbuffer_free(there);
        return state.SkipWithError("ring init");
    }
    progress p;
    std::thread echo([&] {
        pin(cpu_peer);
        while (!p.stop.load(std::memory_order_relaxed)) {
            void *in, *out;
            if (!ringbuffer_read_slot(there, &in)) {
                cpu_relax();
                continue;
            }
            ringbuffer_write_slot(back, &out);
            reply(static_cast<thread_msg*>(out), static_cast<thread_msg*>(in));
            ringbuffer_commit_read(there);
            ringbuffer_commit_write(back);
        }
    });
    int32_t seq = 0;
    for (auto _ : state) {
        void* slot;
        ringbuffer_write_slot(there, &slot);
        fill(static_cast<thread_msg*>(slot), seq++);
        ringbuffer_commit_write(there);
        while (!ringbuffer_read_slot(back, &slot)) cpu_relax();
        benchmark::DoNotOptimize(take(static_cast<thread_msg*>(slot)));
        ringbuffer_commit_read(back);
    }
    p.stop.store(true);
    echo.join();
    ringbuffer_free(there);
    ringbuffer_free(back);
}

void boost_round_trip(benchmark::State& state)
{
    auto there = std::make_unique<boost_queue>();
    auto back = std::make_unique<boost_queue>();
    progress p;
    std::thread echo([&] {
        pin(cpu_peer);
        auto answer = [&](const thread_msg& in) {
            thread_msg out;
            reply(&out, &in);
            back->push(out);
        };
        while (!p.stop.load(std::memory_order_relaxed))
            if (!there->consume_one(answer)) cpu_relax();
    });
    int32_t seq = 0;
    double sink = 0;
    auto reader = [&](const thread_msg& m) { sink += take(&m); };
    for (auto _ : state) {
        thread_msg m;
        fill(&m, seq++);
        there->push(m);
        while (!back->consume_one(reader)) cpu_relax();
    }
    benchmark::DoNotOptimize(sink);
    p.stop.store(true);
    echo.join();
}

// Prints like the console reporter, the context once, and keeps each run's figure.
struct round_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> figure;   // msgs/s for throughput, ns for round trips
    bool context_shown = false;

    bool ReportContext(const Context& context) override
    {
        if (context_shown) return true;
        context_shown = true;
        return ConsoleReporter::ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("msgs/s");
            figure[r.run_name.function_name] =
                it != r.counters.end() ? double(it->second) : r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

struct variant {
    const char* name;
    void (*run)(benchmark::State&);
};

const variant variants[] = {
    {"ring_throughput", ring_throughput},
    {"boost_throughput", boost_throughput},
    {"ring_round_trip", ring_round_trip},
    {"boost_round_trip", boost_round_trip},
};

void register_round(int round)
{
    benchmark::ClearRegisteredBenchmarks();
    // Alternate which variant goes first, so drift within a round favours neither.
    for (int i = 0; i < 4; i++) {
        const variant& v = variants[round % 2 ? i ^ 1 : i];
        benchmark::RegisterBenchmark(v.name, v.run)
            ->UseRealTime()
            ->Unit(benchmark::kNanosecond)
            ->MinTime(0.5);
    }
}

// Takes our own flags out of argv before the library sees it; returns the rounds.
int take_own_flags(int* argc, char** argv)
{
    int rounds = 5;
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, atoi(argv[i] + 9));
        else if (strncmp(argv[i], "--idle_pauses=", 14) == 0)
            idle_pauses = std::max(0, atoi(argv[i] + 14));
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return rounds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}   // namespace

int main(int argc, char** argv)
{
    int rounds = take_own_flags(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    pick_cpus();
    pin(cpu_main);

    round_reporter reporter;
    std::vector<double> tput_ratio, rtt_ratio;
    std::vector<std::string> lines;
    for (int r = 0; r < rounds; r++) {
        register_round(r);
        reporter.figure.clear();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        auto& f = reporter.figure;
        if (f.size() != 4) continue;   // a filter left some out
        tput_ratio.push_back(f["ring_throughput"] / f["boost_throughput"]);
        rtt_ratio.push_back(f["boost_round_trip"] / f["ring_round_trip"]);
        char line[200];
        snprintf(line, sizeof line, "%5d  %9.2fM  %9.2fM  %5.2fx  %8.0f  %8.0f  %5.2fx", r + 1,
                 f["ring_throughput"] / 1e6, f["boost_throughput"] / 1e6, tput_ratio.back(),
                 f["ring_round_trip"], f["boost_round_trip"], rtt_ratio.back());
        lines.push_back(line);
    }
    benchmark::Shutdown();
    if (lines.empty()) return 0;

    printf("\ncpus %d,%d of %u, idle back-off %d pauses; throughput in messages/s, round trip in ns\n",
           cpu_main, cpu_peer, std::thread::hardware_concurrency(), idle_pauses);
    printf("round  ring msg/s  boost msg/s  ratio   ring rt  boost rt  boost/ring\n");
    for (const std::string& l : lines) printf("%s\n", l.c_str());
    printf("median throughput ratio %.2fx, round trip boost/ring %.2fx\n", median(tput_ratio),
           median(rtt_ratio));
    return 0;
}
