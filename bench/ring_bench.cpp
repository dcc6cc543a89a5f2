// Our ring against boost::lockfree::spsc_queue, both carrying thread_msg records
// between two pinned threads: one-way throughput and a ping-pong round trip.
//
// The variants run interleaved, round after round, and each round's ratios are taken
// from that round alone: on a shared VM the two cores may be near one round and far
// apart the next.  In the throughput runs a side that finds the queue empty (or
// full) backs off for a while before it looks again, as the module's readers do
// when they drain once per step; without that the two threads fight over the same
// cache lines on every message and measure the interconnect, not the queue.
// Every round runs on two placements picked from the machine's topology and printed:
// a near pair of cores and a far one.
// Extra flags: --rounds=N (default 5), --idle_pauses=N (the back-off, in pause
// instructions, default 256; 0 spins); the environment variable
// VELOCITRAK_BENCH_CPUS=a,b runs one placement on those cores instead.
#include "support/ringbuffer.h"
#include "support/thread_msg.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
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

int cpu_peer = 1;   // the other thread's core in the placement being run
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

void pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
        fprintf(stderr, "ring_bench: cannot pin to cpu %d\n", cpu);
}

// ---- placements: a near and a far pair of cores --------------------------------

std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

std::string read_line(const std::string& path)
{
    std::string line;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buffer[256];
        if (fgets(buffer, sizeof buffer, f)) line = buffer;
        fclose(f);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

// Whether cpu b appears in a Linux cpu list such as "0-3,8".
bool in_cpu_list(const std::string& list, int b)
{
    for (const char* p = list.c_str(); *p;) {
        char* end;
        long lo = strtol(p, &end, 10), hi = lo;
        if (end == p) break;
        if (*end == '-') hi = strtol(end + 1, &end, 10);
        if (b >= lo && b <= hi) return true;
        p = *end == ',' ? end + 1 : end;
    }
    return false;
}

// How far apart two cpus are by the kernel's topology: 0 the same core (SMT), the
// level of the nearest cache they share (1 to 4), 5 the same package, 6 apart.
int topology_distance(int a, int b)
{
    std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(a);
    if (in_cpu_list(read_line(base + "/topology/thread_siblings_list"), b)) return 0;
    int nearest = 6;
    for (int i = 0; i < 8; i++) {
        std::string index = base + "/cache/index" + std::to_string(i);
        std::string level = read_line(index + "/level");
        if (level.empty()) break;
        if (read_line(index + "/type") != "Instruction" && in_cpu_list(read_line(index + "/shared_cpu_list"), b))
            nearest = std::min(nearest, std::max(1, std::min(4, atoi(level.c_str()))));
    }
    std::string pa = read_line(base + "/topology/physical_package_id");
    std::string pb = read_line("/sys/devices/system/cpu/cpu" + std::to_string(b) + "/topology/physical_package_id");
    if (nearest == 6 && !pa.empty() && pa == pb) nearest = 5;
    return nearest;
}

const char* distance_name(int d)
{
    static const char* const names[] = {"same core", "share L1", "share L2", "share L3", "share L4",
                                        "same package", "different packages"};
    return names[std::max(0, std::min(6, d))];
}

// Ns per ping-pong of one cache line between the calling thread on a and a thread on b.
double probe_ns(int a, int b)
{
    alignas(64) static std::atomic<int> ball;
    ball.store(0);
    constexpr int ROUNDS = 5000;
    pin(a);
    std::thread peer([&] {
        pin(b);
        for (int i = 1; i < 2 * ROUNDS; i += 2) {
            while (ball.load(std::memory_order_acquire) != i) cpu_relax();
            ball.store(i + 1, std::memory_order_release);
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 2 * ROUNDS; i += 2) {
        ball.store(i + 1, std::memory_order_release);
        while (ball.load(std::memory_order_acquire) != i + 2) cpu_relax();
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / ROUNDS;
    peer.join();
    return ns;
}

struct placement {
    const char* name;
    int main_cpu, peer_cpu;
    std::string why;
};

// Near: the closest pair by topology.  Far: the farthest; where the topology makes
// every pair alike (as a VM may), the first cpu and the cpu whose cache-line
// ping-pong with it is fastest (near) and slowest (far), taking each pair's fastest
// of five probes, so that a pair that was only busy is not taken for a far one.
std::vector<placement> pick_placements()
{
    std::vector<int> cpus = allowed_cpus();
    if (cpus.size() < 2) return {};
    int best = 7, worst = -1;
    placement near{"near", cpus[0], cpus[1], ""}, far{"far", cpus[0], cpus[1], ""};
    for (size_t i = 0; i < cpus.size(); i++)
        for (size_t j = i + 1; j < cpus.size(); j++) {
            int d = topology_distance(cpus[i], cpus[j]);
            if (d < best) best = d, near.main_cpu = cpus[i], near.peer_cpu = cpus[j];
            if (d > worst) worst = d, far.main_cpu = cpus[i], far.peer_cpu = cpus[j];
        }
    near.why = distance_name(best);
    far.why = distance_name(worst);
    if (best == worst && cpus.size() > 2) {
        double slowest = 0, fastest = 1e30;
        for (size_t j = 1; j < cpus.size(); j++) {
            double best_ns = 1e30;   // the fastest of five: a busy machine only ever adds time
            for (int i = 0; i < 5; i++) best_ns = std::min(best_ns, probe_ns(cpus[0], cpus[j]));
            if (best_ns > slowest) slowest = best_ns, far.peer_cpu = cpus[j];
            if (best_ns < fastest) fastest = best_ns, near.peer_cpu = cpus[j];
        }
        near.main_cpu = far.main_cpu = cpus[0];
        char why[160];
        snprintf(why, sizeof why, "%s, fastest line ping-pong from cpu %d: %.0f ns", distance_name(best), cpus[0], fastest);
        near.why = why;
        snprintf(why, sizeof why, "%s, slowest line ping-pong from cpu %d: %.0f ns", distance_name(worst), cpus[0], slowest);
        far.why = why;
    }
    return {near, far};
}

// VELOCITRAK_BENCH_CPUS=a,b runs one placement of the caller's choosing instead.
std::vector<placement> placements_to_run()
{
    int a, b;
    const char* env = getenv("VELOCITRAK_BENCH_CPUS");
    if (env != nullptr && sscanf(env, "%d,%d", &a, &b) == 2) return {{"chosen", a, b, "VELOCITRAK_BENCH_CPUS"}};
    return pick_placements();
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

// The transfer limit between the two cores: the same records through the same
// amount of memory, written and read in bulk, with one hand-off per chunk of them.
void raw_throughput(benchmark::State& state)
{
    constexpr int CHUNK = 512;   // records per hand-off
    static_assert(BATCH % CHUNK == 0 && SLOTS % CHUNK == 0, "whole chunks");
    std::vector<thread_msg> records(SLOTS);
    struct alignas(64) hand_off {
        std::atomic<int64_t> written{0};
        alignas(64) std::atomic<int64_t> read{0};
        alignas(64) std::atomic<bool> stop{false};
    } h;
    std::thread consumer([&] {
        pin(cpu_peer);
        int64_t n = 0;
        double sink = 0;
        while (!h.stop.load(std::memory_order_relaxed)) {
            int64_t w = h.written.load(std::memory_order_acquire);
            if (w == n) {
                cpu_relax();
                continue;
            }
            for (; n < w; n++) sink += take(&records[size_t(n % SLOTS)]);
            h.read.store(n, std::memory_order_release);
        }
        benchmark::DoNotOptimize(sink);
    });
    int64_t seq = 0, sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i += CHUNK) {
            while (seq + CHUNK - h.read.load(std::memory_order_acquire) > SLOTS) cpu_relax();
            for (int j = 0; j < CHUNK; j++) fill(&records[size_t((seq + j) % SLOTS)], int32_t(seq + j));
            seq += CHUNK;
            h.written.store(seq, std::memory_order_release);
        }
        sent += BATCH;
        while (h.read.load(std::memory_order_acquire) < sent) cpu_relax();
    }
    h.stop.store(true);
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
    {"raw_throughput", raw_throughput},
};

void register_round(int round)
{
    benchmark::ClearRegisteredBenchmarks();
    // Alternate which variant goes first, so drift within a round favours neither.
    for (int i = 0; i < 5; i++) {
        const variant& v = variants[round % 2 && i < 4 ? i ^ 1 : i];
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

struct placement_results {
    std::vector<double> tput_ratio, rtt_ratio, raw, of_raw;
    std::vector<std::string> lines;
};

// One round of the four variants with the threads on one placement.
void run_round(int round, const placement& where, round_reporter* reporter, placement_results* out)
{
    cpu_peer = where.peer_cpu;
    pin(where.main_cpu);
    register_round(round);
    reporter->figure.clear();
    benchmark::RunSpecifiedBenchmarks(reporter);
    auto& f = reporter->figure;
    if (f.size() != 5) return;   // a filter left some out
    out->raw.push_back(f["raw_throughput"]);
    out->of_raw.push_back(f["ring_throughput"] / f["raw_throughput"]);
    out->tput_ratio.push_back(f["ring_throughput"] / f["boost_throughput"]);
    out->rtt_ratio.push_back(f["boost_round_trip"] / f["ring_round_trip"]);
    char line[200];
    snprintf(line, sizeof line, "%5d  %9.2fM  %9.2fM  %5.2fx  %8.0f  %8.0f  %5.2fx", round + 1,
             f["ring_throughput"] / 1e6, f["boost_throughput"] / 1e6, out->tput_ratio.back(), f["ring_round_trip"],
             f["boost_round_trip"], out->rtt_ratio.back());
    out->lines.push_back(line);
}

}   // namespace

int main(int argc, char** argv)
{
    int rounds = take_own_flags(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::vector<placement> placements = placements_to_run();
    if (placements.empty()) {
        fprintf(stderr, "ring_bench: needs two cpus\n");
        return 1;
    }
    for (const placement& p : placements)
        printf("placement %s: cpus %d,%d (%s)\n", p.name, p.main_cpu, p.peer_cpu, p.why.c_str());

    round_reporter reporter;
    std::vector<placement_results> results(placements.size());
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < placements.size(); i++) run_round(r, placements[i], &reporter, &results[i]);
    benchmark::Shutdown();

    printf("\n%u cpus, idle back-off %d pauses; throughput in messages/s, round trip in ns\n",
           std::thread::hardware_concurrency(), idle_pauses);
    for (size_t i = 0; i < placements.size(); i++) {
        const placement& p = placements[i];
        const placement_results& r = results[i];
        if (r.lines.empty()) continue;
        printf("\nplacement %s, cpus %d,%d (%s)\n", p.name, p.main_cpu, p.peer_cpu, p.why.c_str());
        printf("round  ring msg/s  boost msg/s  ratio   ring rt  boost rt  boost/ring\n");
        for (const std::string& l : r.lines) printf("%s\n", l.c_str());
        printf("%s: median throughput ratio %.2fx, round trip boost/ring %.2fx\n", p.name, median(r.tput_ratio),
               median(r.rtt_ratio));
        printf("%s: raw transfer limit %.2fM msg/s, ring/limit %.2f (medians)\n", p.name, median(r.raw) / 1e6,
               median(r.of_raw));
    }
    return 0;
}
