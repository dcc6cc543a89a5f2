// The soak: many trains in the emulated game host for a given time, started and
// stopped continuously, messages flooding both ways, workers printing heavily, the
// game ticking and flushing at its tick rate while the step rate and the target
// move.  At the end it prints the totals and checks that nothing was lost without
// being counted, nothing arrived twice or out of order, and no thread is left.
//
//   velocitrak-soak [SECONDS [TRAINS]]     (default 10 seconds, 64 trains)
#include "gamehost/game_host.h"
#include "tests/soak/soak_console.h"
#include "tests/soak/soak_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <lua.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

constexpr int GAME_SENDS_PER_TICK = 8;
constexpr int RECV_PER_TICK = 400;
constexpr int GAME_BURST = 33000;   // more than a ring holds
const double step_rates[] = {100, 33, 250, 66.67, 500};

enum phase { STOPPED, RUNNING, DRAINING };

struct train_slot {
    phase state = STOPPED;
    long long uid = 0;
    long long ticks_left = 0;
    steady::time_point drain_deadline;
    long long to_sent = 0;   // game -> worker: numbered messages sent
    long long from_last = 0, from_delivered = 0, from_gaps = 0, from_disorder = 0;
};

struct direction_totals {
    long long sent = 0, delivered = 0, gaps = 0, tail = 0, disorder = 0;
    long long dropped() const { return gaps + tail; }
};

struct soak {
    game_host* host = nullptr;
    lua_State* L = nullptr;
    std::vector<train_slot> slots;
    std::mt19937 random{12345};
    long long next_uid = 1, started = 0, stopped = 0, printed = 0;
    direction_totals to_sim, from_sim;
    console_totals console;
    std::vector<std::string> failures;
    bool finishing = false;
};

void fail(soak* s, const std::string& what)
{
    if (s->failures.size() < 20) fprintf(stderr, "soak: FAIL %s\n", what.c_str());
    s->failures.push_back(what);
}

// Velocitrak[fn] with the nargs values on top; leaves its results on the stack.
int call(soak* s, const char* fn, int nargs)
{
    lua_State* L = s->L;
    int base = lua_gettop(L) - nargs;
    lua_getglobal(L, "Velocitrak");
    lua_getfield(L, -1, fn);
    lua_replace(L, -2);
    lua_insert(L, base + 1);
    if (lua_pcall(L, nargs, LUA_MULTRET, 0) != 0) {
        fail(s, std::string(fn) + " raised: " + lua_tostring(L, -1));
        lua_settop(L, base);
        return 0;
    }
    return lua_gettop(L) - base;
}

void push_train(soak* s, size_t i)
{
    lua_getglobal(s->L, "__soak_trains");
    lua_rawgeti(s->L, -1, static_cast<int>(i) + 1);
    lua_remove(s->L, -2);
}

void call_on_train(soak* s, size_t i, const char* fn)
{
    push_train(s, i);
    lua_settop(s->L, lua_gettop(s->L) - call(s, fn, 1));
}

void start(soak* s, size_t i)
{
    train_slot& t = s->slots[i];
    t = train_slot{};
    t.uid = s->next_uid++;
    t.state = RUNNING;
    t.ticks_left = 20 + s->random() % 300;
    lua_pushstring(s->L, "uid");
    lua_pushstring(s->L, std::to_string(t.uid).c_str());
    call(s, "LoadSystem", 2);
    call_on_train(s, i, "InitializeTrain");
    s->started++;
}

void send(soak* s, size_t i, long long id, const char* kind)
{
    push_train(s, i);
    lua_pushnumber(s->L, static_cast<double>(id));
    lua_pushstring(s->L, kind);
    lua_pushstring(s->L, "");
    lua_pushnumber(s->L, s->host->now);
    lua_pushnumber(s->L, 0);
    call(s, "SendMessage", 6);
}

void send_numbered(soak* s, size_t i, int n)
{
    train_slot& t = s->slots[i];
    for (int k = 0; k < n; ++k) send(s, i, ++t.to_sent, "game");
}

void take_numbered(train_slot& t, long long id)
{
    if (id <= t.from_last) {
        t.from_disorder++;
        return;
    }
    t.from_gaps += id - t.from_last - 1;
    t.from_last = id;
    t.from_delivered++;
}

// The worker's final counts: everything numbered came before it in both rings.
void take_report(soak* s, size_t i, const char* counts, double delivered, double last_seen)
{
    train_slot& t = s->slots[i];
    long long printed = 0, sent = 0, disorder = 0;
    if (sscanf(counts, "%lld %lld %lld", &printed, &sent, &disorder) != 3) fail(s, "unreadable report");
    long long got = static_cast<long long>(delivered), last = static_cast<long long>(last_seen);
    if (last > t.to_sent || got > last) fail(s, "train " + std::to_string(t.uid) + " saw numbers never sent");
    s->to_sim.sent += t.to_sent;
    s->to_sim.delivered += got;
    s->to_sim.gaps += last - got;
    s->to_sim.tail += t.to_sent - last;
    s->to_sim.disorder += disorder;
    if (t.from_last > sent) fail(s, "train " + std::to_string(t.uid) + " delivered numbers it never sent");
    s->from_sim.sent += sent;
    s->from_sim.delivered += t.from_delivered;
    s->from_sim.gaps += t.from_gaps;
    s->from_sim.tail += sent - t.from_last;
    s->from_sim.disorder += t.from_disorder;
    s->printed += printed;
    call_on_train(s, i, "DeinitializeTrain");
    s->stopped++;
    t.state = STOPPED;
}

void receive(soak* s, size_t i)
{
    lua_State* L = s->L;
    for (int k = 0; k < RECV_PER_TICK && s->slots[i].state != STOPPED; ++k) {
        push_train(s, i);
        int n = call(s, "RecvMessage", 1);
        if (n == 0) return;
        int base = lua_gettop(L) - n;
        if (n != 5) fail(s, "RecvMessage gave " + std::to_string(n) + " values");
        else if (!strcmp(lua_tostring(L, base + 2), "report"))
            take_report(s, i, lua_tostring(L, base + 3), lua_tonumber(L, base + 4), lua_tonumber(L, base + 5));
        else if (static_cast<long long>(lua_tonumber(L, base + 4)) != s->slots[i].uid)
            fail(s, "a message reached the wrong train");
        else take_numbered(s->slots[i], static_cast<long long>(lua_tonumber(L, base + 1)));
        lua_settop(L, base);
    }
}

void service(soak* s, size_t i)
{
    train_slot& t = s->slots[i];
    if (t.state == STOPPED) {
        if (!s->finishing) start(s, i);
        return;
    }
    if (t.state == RUNNING) {
        send_numbered(s, i, s->random() % 3000 == 0 ? GAME_BURST : GAME_SENDS_PER_TICK);
        if (--t.ticks_left <= 0 || s->finishing) {
            t.state = DRAINING;
            t.drain_deadline = steady::now() + std::chrono::seconds(60);
        }
    } else {
        send(s, i, -1, "marker");   // resent every tick: a full ring may drop it
        if (steady::now() > t.drain_deadline) {
            fail(s, "train " + std::to_string(t.uid) + " never answered its marker");
            call_on_train(s, i, "DeinitializeTrain");
            t.state = STOPPED;
        }
    }
    receive(s, i);
}

void flush(soak* s)
{
    call(s, "Think", 0);
    for (const console_call& c : s->host->console)
        if (c.msgc) console_take(&s->console, c.text());
    s->host->console.clear();
}

void set_number(soak* s, const char* fn, double value)
{
    lua_pushnumber(s->L, value);
    call(s, fn, 1);
}

// The game's clock: the target follows CurTime, jumps ahead now and then (so
// trains catch up), and the step rate changes every few seconds.
void steer(soak* s, long long tick)
{
    if (tick % 200 == 0) set_number(s, "SetSimulationFPS", step_rates[(tick / 200) % 5]);
    set_number(s, "SetTargetTime", s->host->now + (tick % 500 == 250 ? 1.5 : 0.0));
}

bool all_stopped(const soak* s)
{
    return std::all_of(s->slots.begin(), s->slots.end(), [](const train_slot& t) { return t.state == STOPPED; });
}

void run_ticks(soak* s, double seconds, process_sample* peak)
{
    auto interval = std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(0.015));
    auto end = steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds));
    auto next = steady::now();
    for (long long tick = 0; !(s->finishing && all_stopped(s)); ++tick) {
        if (!game_host_tick(s->host)) fail(s, "tick: " + s->host->error);
        steer(s, tick);
        for (size_t i = 0; i < s->slots.size(); ++i) service(s, i);
        flush(s);
        if (tick % 64 == 0) {
            process_sample now = sample_process();
            peak->rss_kb = std::max(peak->rss_kb, now.rss_kb);
            peak->threads = std::max(peak->threads, now.threads);
        }
        if (!s->finishing && steady::now() >= end) s->finishing = true;
        next += interval;
        std::this_thread::sleep_until(next);
        if (steady::now() > next + interval * 10) next = steady::now();   // an overloaded game skips ahead
    }
}

void wait_for_workers(soak* s, int (*live_trains)(void))
{
    auto deadline = steady::now() + std::chrono::seconds(60);
    while (live_trains() != 0 && steady::now() < deadline) {
        flush(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (live_trains() != 0) fail(s, "workers still running a minute after their stop");
    flush(s);
}

// Resident memory, in KiB, with count idle trains started on top of what runs now
// (the target is put behind every clock, so they never step).  The trains are
// stopped again and their lines dropped before it returns.
long resident_with_idle_trains(soak* s, int count, int (*live_trains)(void))
{
    std::string start = "Velocitrak.SetTargetTime(0); __soak_idle = {}\n"
                        "for i = 1, " + std::to_string(count) + " do __soak_idle[i] = {}; "
                        "Velocitrak.InitializeTrain(__soak_idle[i]) end";
    if (!game_host_run_string(s->host, start)) fail(s, "idle trains: " + s->host->error);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // every worker past its first pass
    long rss = sample_process().rss_kb;
    if (!game_host_run_string(s->host, "for _, t in ipairs(__soak_idle) do Velocitrak.DeinitializeTrain(t) end"))
        fail(s, "idle trains: " + s->host->error);
    auto deadline = steady::now() + std::chrono::seconds(60);
    while (live_trains() != 0 && steady::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (live_trains() != 0) fail(s, "idle trains still running a minute after their stop");
    call(s, "Think", 0);
    s->host->console.clear();
    return rss;
}

// Train churn must not leave memory behind: with the same idle trains as before
// the churn, the process is within MEMORY_MARGIN of its size then, which is what
// those trains need plus the start-up figure.  That figure is taken after a short
// first churn, so code first touched by stepping and the game side's own tables
// are in it.  Sanitizer builds keep freed memory by design: they only print.
constexpr double MEMORY_MARGIN = 1.25;
constexpr double WARM_UP_SECONDS = 1.0;

void check_memory(soak* s, long fresh, long churned)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)s, (void)fresh, (void)churned;
#else
    if (churned > MEMORY_MARGIN * fresh)
        fail(s, "memory grew with the churn: " + std::to_string(churned) + " KiB with idle trains, against " +
                    std::to_string(fresh) + " KiB before it");
#endif
}

void check_direction(soak* s, const char* name, const direction_totals& d)
{
    if (d.disorder != 0) fail(s, std::string(name) + ": messages out of order or twice");
    if (d.dropped() != d.sent - d.delivered) fail(s, std::string(name) + ": dropped is not sent minus delivered");
}

void check_console(soak* s)
{
    const console_totals& c = s->console;
    // Numbered lines printed after the last one shown of their train.
    long long shown_numbers = 0;
    for (long long last : c.last_shown) shown_numbers += last;
    long long tail = s->printed - shown_numbers;
    long long printed_all = s->printed + s->stopped;   // and every stop prints its line
    long long shown = c.soak_lines + c.terminating;
    if (c.disorder != 0) fail(s, "console lines out of order or shown twice");
    if (c.unexpected != 0) fail(s, "lines of no known kind on the console");
    if (printed_all != shown + c.reported_dropped) fail(s, "printed lines are not shown plus reported dropped");
    if (c.gaps + tail + (s->stopped - c.terminating) != c.reported_dropped)
        fail(s, "lines missing from the console are not the ones reported dropped");
}

void print_direction(const char* name, const direction_totals& d)
{
    printf("messages %s: sent %lld, delivered %lld, dropped %lld (sent - delivered = %lld)\n", name, d.sent,
           d.delivered, d.dropped(), d.sent - d.delivered);
}

game_host* open_host(void)
{
    return game_host_create(game_host_quiet_options(VELOCITRAK_SOAK_LUA_DIR, VELOCITRAK_TESTING_MODULE_PATH));
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    int trains = argc > 2 ? atoi(argv[2]) : 64;
    if (seconds <= 0 || trains < 1) {
        fprintf(stderr, "usage: velocitrak-soak [SECONDS [TRAINS]]\n");
        return 2;
    }
    // A sanitizer may start a helper thread with the first thread created: count from after it.
    std::thread([] {}).join();
    process_sample before = sample_process();
    void* module = dlopen(VELOCITRAK_TESTING_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    auto live_trains = module ? reinterpret_cast<int (*)(void)>(dlsym(module, "velocitrak_test_live_trains")) : nullptr;
    if (!live_trains) {
        fprintf(stderr, "soak: cannot load the testing module: %s\n", dlerror());
        return 1;
    }
    soak s;
    s.host = open_host();
    s.L = s.host->L;
    s.slots.resize(trains);
    std::string setup = "Railwright = {}; require('velocitrak'); __soak_trains = {}\n"
                        "for i = 1, " + std::to_string(trains) + " do __soak_trains[i] = {} end\n"
                        "Velocitrak.RegisterSystem('soak', 'worker/soak.lua')";
    if (!game_host_run_string(s.host, setup)) fail(&s, "setup: " + s.host->error);
    s.host->console.clear();
    process_sample peak = before;
    run_ticks(&s, WARM_UP_SECONDS, &peak);
    wait_for_workers(&s, live_trains);
    long fresh = resident_with_idle_trains(&s, trains, live_trains);

    s.finishing = false;
    auto began = steady::now();
    run_ticks(&s, seconds, &peak);
    wait_for_workers(&s, live_trains);
    double elapsed = std::chrono::duration<double>(steady::now() - began).count();
    long churned = resident_with_idle_trains(&s, trains, live_trains);
    check_memory(&s, fresh, churned);
    game_host_destroy(s.host);
    process_sample after = sample_process();

    check_direction(&s, "game -> train", s.to_sim);
    check_direction(&s, "train -> game", s.from_sim);
    check_console(&s);
    if (s.started != s.stopped) fail(&s, "trains started and stopped differ");
    if (after.threads != before.threads) fail(&s, "thread count at the end differs from the start");

    printf("soak: %.1f s, %d train slots\n", elapsed, trains);
    printf("trains: started %lld, stopped %lld\n", s.started, s.stopped);
    print_direction("game -> train", s.to_sim);
    print_direction("train -> game", s.from_sim);
    printf("console lines: printed %lld, shown %lld, reported dropped %lld\n", s.printed + s.stopped,
           s.console.soak_lines + s.console.terminating, s.console.reported_dropped);
    printf("resident memory: start %ld KiB, peak %ld KiB, final %ld KiB\n", before.rss_kb, peak.rss_kb, after.rss_kb);
    printf("resident memory with %d idle trains: %ld KiB before the churn, %ld KiB after it (bound: %.2fx)\n",
           trains, fresh, churned, MEMORY_MARGIN);
    printf("threads: start %d, peak %d, final %d\n", before.threads, peak.threads, after.threads);
    printf("soak: %s\n", s.failures.empty() ? "ok" : "FAILED");
    dlclose(module);
    return s.failures.empty() ? 0 : 1;
}
