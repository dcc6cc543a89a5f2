// The module's benchmarks, driven through the emulated game host as the tests do:
// Lua to Lua message rate, step overhead against a bare loop, message round trip,
// scaling with K busy trains, idle trains against bare sleeping threads, trains at
// the tick rate (the paced wait against the 1 ms poll and bare sleepers), and InitializeTrain latency with resident memory per train.  Results go to stdout
// as text and, with --json=PATH, to a JSON file.  --only=NAME runs one section.
//
// Worker scripts are in bench/lua (the Lua root).  The module is the testing build
// (the same object code with the test seams exported): the step-overhead section
// reads a train's pass count through a seam.
#include "bench/bench_host.h"
#include "support/ringbuffer.h"
#include "support/thread.h"
#include "support/thread_msg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <lua.hpp>
#include <map>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

void sleep_seconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

double process_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double resident_bytes()
{
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// JSON: a flat map from dotted names to numbers, written at the end.
std::vector<std::pair<std::string, double>> results;
void result(const std::string& name, double value)
{
    results.emplace_back(name, value);
    printf("  %-44s %.6g\n", name.c_str(), value);
    fflush(stdout);
}

// ---- the host ------------------------------------------------------------------

game_host* open_host()
{
    game_host_options o = game_host_quiet_options(VELOCITRAK_BENCH_LUA_DIR, VELOCITRAK_TESTING_MODULE_PATH, false);
    o.echo = getenv("VELOCITRAK_BENCH_ECHO") != nullptr;
    game_host* host = game_host_create(o);
    host->now = 1.0;   // trains start their clock here
    lua_pushcfunction(host->L, lua_bench_now);
    lua_setglobal(host->L, "bench_now");
    return host;
}

std::vector<double> numbers(game_host* host, const char* global)
{
    std::vector<double> v;
    lua_getglobal(host->L, global);
    int n = int(lua_objlen(host->L, -1));
    for (int i = 1; i <= n; i++) {
        lua_rawgeti(host->L, -1, i);
        v.push_back(lua_tonumber(host->L, -1));
        lua_pop(host->L, 1);
    }
    lua_pop(host->L, 1);
    return v;
}

// A host with the module loaded and the given systems registered.
game_host* module_host(std::initializer_list<const char*> systems)
{
    game_host* host = open_host();
    run(host, "Railwright = {}; require('velocitrak'); assert(Velocitrak, 'module refused to start')");
    run(host, "Velocitrak.SetTargetTime(0); Velocitrak.SetSimulationFPS(100)");
    for (const char* s : systems)
        run(host, std::string("Velocitrak.RegisterSystem('") + s + "', 'worker/" + s + ".lua')");
    return host;
}

// One echo train stepping without pause: fps 1e8 and a target 0.9 s ahead.
game_host* echo_train_host()
{
    game_host* host = module_host({"echo"});
    run(host, "trains = {{}}; Velocitrak.InitializeTrain(trains[1]); Velocitrak.SetSimulationFPS(1e8);"
              "Velocitrak.SetTargetTime(1.9)");
    return host;
}

// Stops every train (ends a pass that runs far ahead), unloads and frees the host.
void close_host(game_host* host)
{
    run(host, "Velocitrak.SetTargetTime(0); for _, t in ipairs(trains or {}) do Velocitrak.DeinitializeTrain(t) end");
    sleep_seconds(0.05);
    run(host, "Velocitrak.Think()");
    game_host_destroy(host);
}

void* module_library()
{
    void* lib = dlopen(VELOCITRAK_TESTING_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "module_bench: %s\n", dlerror());
        exit(1);
    }
    return lib;
}

// The module's own LuaJIT, for the bare baselines: the same build the workers use.
struct module_lua {
    lua_State* (*newstate)(void);
    void (*openlibs)(lua_State*);
    void (*close)(lua_State*);
    int (*loadbuffer)(lua_State*, const char*, size_t, const char*);
    int (*pcall)(lua_State*, int, int, int);
    void (*pushnumber)(lua_State*, lua_Number);
    void (*setfield)(lua_State*, int, const char*);
    void (*getfield)(lua_State*, int, const char*);
    void (*settop)(lua_State*, int);

    explicit module_lua(void* lib)
    {
        auto get = [&](const char* name) {
            void* p = dlsym(lib, name);
            if (!p) {
                fprintf(stderr, "module_bench: no %s in the module\n", name);
                exit(1);
            }
            return p;
        };
        newstate = reinterpret_cast<decltype(newstate)>(get("luaL_newstate"));
        openlibs = reinterpret_cast<decltype(openlibs)>(get("luaL_openlibs"));
        close = reinterpret_cast<decltype(close)>(get("lua_close"));
        loadbuffer = reinterpret_cast<decltype(loadbuffer)>(get("luaL_loadbuffer"));
        pcall = reinterpret_cast<decltype(pcall)>(get("lua_pcall"));
        pushnumber = reinterpret_cast<decltype(pushnumber)>(get("lua_pushnumber"));
        setfield = reinterpret_cast<decltype(setfield)>(get("lua_setfield"));
        getfield = reinterpret_cast<decltype(getfield)>(get("lua_getfield"));
        settop = reinterpret_cast<decltype(settop)>(get("lua_settop"));
    }
};

// ---- Lua to Lua ----------------------------------------------------------------

void bench_lua_to_lua()
{
    printf("lua_to_lua: game Lua SendMessage loop -> worker echo in Think -> game RecvMessage\n");
    game_host* host = echo_train_host();
    run(host, R"lua(
      local V, t = Velocitrak, trains[1]
      local function window(seconds)
        local sent, got = 0, 0
        local t0 = bench_now()
        local stop = t0 + seconds
        while bench_now() < stop do
          for _ = 1, 64 do
            if sent - got < 16384 then V.SendMessage(t, 7, "brake_pipe", "pressure", sent, 0.5); sent = sent + 1 end
          end
          while V.RecvMessage(t) do got = got + 1 end
        end
        local elapsed = bench_now() - t0
        local until_ = bench_now() + 1
        while got < sent and bench_now() < until_ do if V.RecvMessage(t) then got = got + 1 end end
        return got / elapsed, sent - got
      end
      window(0.2)
      lua_rate, lua_lost = window(1.0)
    )lua");
    result("lua_to_lua.round_trips_per_s", number(host, "lua_rate"));
    result("lua_to_lua.lost", number(host, "lua_lost"));
    close_host(host);
}

// ---- the game thread's time per tick ----------------------------------------------

struct tick_figures {
    double median_us, p99_us, received_per_train;
};

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One mode at one train count: the demo addon's systems for n trains, ticked at the
// game's tick rate in real time (so the workers do their share as they would),
// timing the game thread's part of each tick.  The first ticks warm the JIT.
// The game thread gets a core of its own, as a server's main thread would: the
// trains' workers are started while it keeps off that core (they inherit that
// mask), and then it moves onto it.  Both modes run that way.
tick_figures game_thread_ticks(const char* mode, int n, int telemetry_every, int ticks,
                               const char* module_path = VELOCITRAK_TESTING_MODULE_PATH)
{
    cpu_set_t all, own, rest;
    sched_getaffinity(0, sizeof all, &all);
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &all)) core = c;
    CPU_ZERO(&own);
    CPU_SET(core, &own);
    rest = all;
    CPU_CLR(core, &rest);
    if (CPU_COUNT(&rest) > 0) sched_setaffinity(0, sizeof rest, &rest);
    game_host* host = game_host_create(
        game_host_quiet_options(VELOCITRAK_DEMO_LUA_DIR, module_path, false));
    host->now = 1.0;
    lua_pushcfunction(host->L, lua_bench_now);
    lua_setglobal(host->L, "bench_now");
    bool with_module = strcmp(mode, "module") == 0;
    if (with_module) run(host, "Railwright = {}; require('velocitrak'); assert(Velocitrak, 'module refused to start')");
    char setup[200];
    snprintf(setup, sizeof setup, "GT_MODE, GT_TRAINS, GT_TELEMETRY_EVERY, GT_FPS = '%s', %d, %d, 100", mode, n,
             telemetry_every);
    run(host, setup);
    run(host, read_text(std::string(VELOCITRAK_BENCH_LUA_DIR) + "/game/game_thread.lua"));
    sched_setaffinity(0, sizeof own, &own);
    const int warm_up = 30;
    double interval = 1.0 / host->options.tickrate;
    auto next = clock_type::now();
    for (int i = 0; i < warm_up + ticks; i++) {
        host->now += interval;
        run(host, "gt_tick()");
        next += std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(interval));
        std::this_thread::sleep_until(next);
    }
    std::vector<double> times = numbers(host, "gt_times");
    times.erase(times.begin(), times.begin() + warm_up);
    tick_figures f{median(times), percentile(times, 0.99), number(host, "gt_received()")};
    if (with_module) run(host, "for _, t in ipairs(trains or {}) do Velocitrak.DeinitializeTrain(t.object) end");
    game_host_destroy(host);
    sched_setaffinity(0, sizeof all, &all);
    return f;
}

// Least squares line through (x, y): y = a + b x.
void fit_line(const std::vector<double>& x, const std::vector<double>& y, double* a, double* b)
{
    double n = double(x.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); i++) sx += x[i], sy += y[i], sxx += x[i] * x[i], sxy += x[i] * y[i];
    *b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    *a = (sy - *b * sx) / n;
}

void bench_game_thread()
{
    printf("game_thread: the demo addon's systems for N trains, game-thread time per tick, inline against the module\n");
    const int counts[] = {1, 4, 16, 64};
    const int ticks = 300;
    for (int every : {1, 10}) {
        std::string p = "game_thread.telemetry_every_" + std::to_string(every);
        std::vector<double> ns, inline_us, module_us, received;
        for (int n : counts) {
            tick_figures in = game_thread_ticks("inline", n, every, ticks);
            tick_figures mod = game_thread_ticks("module", n, every, ticks);
            tick_figures floor = game_thread_ticks("floor", n, every, ticks);
            std::string q = p + ".n" + std::to_string(n);
            result(q + ".inline_median_us", in.median_us);
            result(q + ".inline_p99_us", in.p99_us);
            result(q + ".module_median_us", mod.median_us);
            result(q + ".module_p99_us", mod.p99_us);
            result(q + ".floor_median_us", floor.median_us);
            result(q + ".ratio", in.median_us / mod.median_us);
            result(q + ".received_per_train_per_tick", mod.received_per_train / (30 + ticks));
            ns.push_back(n);
            inline_us.push_back(in.median_us);
            module_us.push_back(mod.median_us);
        }
        // Where the lines cross: below it the module's fixed cost per tick is more
        // than the inline systems of that many trains.
        double ai, bi, am, bm;
        fit_line(ns, inline_us, &ai, &bi);
        fit_line(ns, module_us, &am, &bm);
        result(p + ".inline_us_per_train", bi);
        result(p + ".module_us_per_train", bm);
        result(p + ".module_us_fixed", am);
        result(p + ".break_even_trains", bi > bm ? std::max(0.0, (am - ai) / (bi - bm)) : INFINITY);
    }
}

// The 64-train tick with telemetry every step, with and without the prefetch of every
// train's next message at the tick's first RecvMessage, and the driver alone (the
// game's own share); with a baseline module (another build's), its tick too, under
// this same emulated host.  Rounds alternate; each ratio is taken within its round.
void bench_tick_prefetch(void* lib, const char* baseline)
{
    printf("tick_prefetch: 64 trains, telemetry every step, game-thread time per tick with and without the prefetch\n");
    auto prefetch = reinterpret_cast<void (*)(int)>(dlsym(lib, "velocitrak_test_prefetch_messages"));
    if (!prefetch) {
        fprintf(stderr, "module_bench: no prefetch seam\n");
        exit(1);
    }
    const int rounds = baseline ? 5 : 3;
    std::vector<double> with, without, ratio, driver, before, of_before;
    for (int round = 0; round < rounds; round++) {
        double old = baseline ? game_thread_ticks("module", 64, 1, 300, baseline).median_us : NAN;
        prefetch(0);
        double off = game_thread_ticks("module", 64, 1, 300).median_us;
        prefetch(1);
        double on = game_thread_ticks("module", 64, 1, 300).median_us;
        without.push_back(off);
        with.push_back(on);
        ratio.push_back(on / off);
        driver.push_back(game_thread_ticks("floor", 64, 1, 300).median_us);
        before.push_back(old);
        of_before.push_back(on / old);
    }
    result("tick_prefetch.n64.median_us", median(with));
    result("tick_prefetch.n64.without_prefetch_median_us", median(without));
    result("tick_prefetch.n64.ratio", median(ratio));
    result("tick_prefetch.n64.driver_alone_median_us", median(driver));
    if (baseline) {
        result("tick_prefetch.n64.baseline_median_us", median(before));
        result("tick_prefetch.n64.of_baseline", median(of_before));
    }
}

// ---- step overhead -------------------------------------------------------------

constexpr double STEP_FPS = 1e7;
constexpr double STEP_SPAN = 0.99;   // seconds of simulated time per measured pass

long long steps_between(double from, double to)
{
    double step = 1.0 / STEP_FPS;
    long long n = 0;
    for (double t = from; t < to; t += step) n++;
    return n;
}

double bare_loop_ns(const module_lua& lua, long long steps, const cpu_set_t& core)
{
    double ns = 0;
    std::thread worker([&] {
        sched_setaffinity(0, sizeof core, &core);
        lua_State* L = lua.newstate();
        lua.openlibs(L);
        const char* script = "function Think() end";
        lua.loadbuffer(L, script, strlen(script), "=bare");
        lua.pcall(L, 0, 0, 0);
        double t = 1.0, step = 1.0 / STEP_FPS;
        double start = now_seconds();
        for (long long i = 0; i < steps; i++) {
            lua.pushnumber(L, t);
            lua.setfield(L, LUA_GLOBALSINDEX, "CurrentTime");
            lua.getfield(L, LUA_GLOBALSINDEX, "Think");
            if (lua.pcall(L, 0, 0, 0) != 0) lua.settop(L, -2);
            t += step;
        }
        ns = (now_seconds() - start) * 1e9 / double(steps);
        lua.close(L);
    });
    worker.join();
    return ns;
}

void bench_step_overhead(void* lib)
{
    printf("step_overhead: empty Think, our loop against a bare loop of the same LuaJIT calls\n");
    module_lua lua(lib);
    auto passes = reinterpret_cast<long long (*)(void*)>(dlsym(lib, "velocitrak_test_train_passes"));
    if (!passes) {
        fprintf(stderr, "module_bench: no pass seam\n");
        exit(1);
    }
    // Worker and bare loop on the same core: both inherit the process's affinity.
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &all)) core = c;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(0, sizeof one, &one);
    game_host* host = module_host({});
    run(host, "trains = {{}}; Velocitrak.InitializeTrain(trains[1])");
    run(host, "Velocitrak.SetSimulationFPS(" + std::to_string(STEP_FPS) + ")");
    cpu_set_t others = all;   // the game thread keeps off the measured core
    CPU_CLR(core, &others);
    if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof others, &others);
    lua_getglobal(host->L, "trains");
    lua_rawgeti(host->L, -1, 1);
    lua_getfield(host->L, -1, "_sim_userdata");
    void* record = lua_touserdata(host->L, -1);
    lua_pop(host->L, 3);

    std::vector<double> ours, bare, ratio;
    double clock = 1.0;   // the train's clock, followed exactly
    for (int round = 0; round < 7; round++) {
        double target = clock + STEP_SPAN;
        long long steps = steps_between(clock, target);
        double step = 1.0 / STEP_FPS;
        double t = clock;
        for (long long i = 0; i < steps; i++) t += step;
        long long p0 = passes(record);
        while (passes(record) < p0 + 1) sleep_seconds(1e-4);   // start at a pass boundary
        p0 = passes(record);
        double start = now_seconds();
        char code[100];
        snprintf(code, sizeof code, "Velocitrak.SetTargetTime(%.17g)", target);
        run(host, code);
        while (passes(record) < p0 + 2) sleep_seconds(2e-4);
        // The pass ends with one sleep of ~1 ms that is not stepping.
        double ns = ((now_seconds() - start) - 0.0011) * 1e9 / double(steps);
        clock = t;
        double b = bare_loop_ns(lua, steps, one);
        ours.push_back(ns);
        bare.push_back(b);
        ratio.push_back(ns / b);
        printf("    round %d: %lld steps, ours %.1f ns, bare %.1f ns, ratio %.3f\n", round + 1, steps, ns, b, ns / b);
    }
    result("step_overhead.ours_ns_per_step", median(ours));
    result("step_overhead.bare_ns_per_step", median(bare));
    result("step_overhead.ratio", median(ratio));
    result("step_overhead.core", core);
    close_host(host);
    sched_setaffinity(0, sizeof all, &all);
}

// ---- round trip ----------------------------------------------------------------

void bench_round_trip()
{
    printf("round_trip: game SendMessage -> worker Think echo -> game RecvMessage\n");
    // As fast as the game can: the worker steps without pause, the game spins.
    game_host* host = echo_train_host();
    run(host, R"lua(
      local V, t, now = Velocitrak, trains[1], bench_now
      fast = {}
      for i = 1, 21000 do
        local s = now()
        V.SendMessage(t, i, "brake_pipe", "pressure", s, 0)
        while not V.RecvMessage(t) do end
        if i > 1000 then fast[#fast + 1] = (now() - s) * 1e6 end
      end
    )lua");
    std::vector<double> fast = numbers(host, "fast");
    result("round_trip.fast.median_us", median(fast));
    result("round_trip.fast.p99_us", percentile(fast, 0.99));
    close_host(host);

    // At the game's tick rate: each tick sets the target to CurTime, sends one
    // message stamped with the wall clock, and reads what has come back.
    host = module_host({"echo"});
    run(host, "trains = {{}}; Velocitrak.InitializeTrain(trains[1]); Velocitrak.SetSimulationFPS(100); ticked = {}");
    // Made once, as in the ticking section: a chunk loaded every tick would be
    // compiled anew by the JIT each time.
    run(host, R"lua(
      function bench_tick()
      local V, t = Velocitrak, trains[1]
      V.SetTargetTime(CurTime())
      while true do
        local id, _, _, stamp = V.RecvMessage(t)
        if not id then break end
        ticked[#ticked + 1] = (bench_now() - stamp) * 1e6
      end
      V.SendMessage(t, 1, "brake_pipe", "pressure", bench_now(), 0)
      V.Think()
      end
    )lua");
    const std::string tick = "bench_tick()";
    double interval = 1.0 / host->options.tickrate;
    auto next = clock_type::now();
    for (int i = 0; i < 300; i++) {
        host->now += interval;
        run(host, tick);
        next += std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(interval));
        std::this_thread::sleep_until(next);
    }
    std::vector<double> ticked = numbers(host, "ticked");
    ticked.erase(ticked.begin(), ticked.begin() + std::min<size_t>(ticked.size(), 20));
    result("round_trip.tick.median_us", median(ticked));
    result("round_trip.tick.p99_us", percentile(ticked, 0.99));
    result("round_trip.tick.tick_us", interval * 1e6);
    close_host(host);
}

// ---- scaling -------------------------------------------------------------------

// The cpus this process may run on, in order.
std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Every thread of this process on the given cpus.  Walks /proc/self/task rather
// than setting the caller's mask alone: the trains' workers are running already,
// and a thread the module keeps for the next train would not take a later mask.
void pin_process(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks))
            if (e->d_name[0] != '.') sched_setaffinity(pid_t(atoi(e->d_name)), sizeof set, &set);
        closedir(tasks);
    }
}

std::string cpu_list(const std::vector<int>& cpus)
{
    std::string s;
    for (int c : cpus) s += (s.empty() ? "" : ",") + std::to_string(c);
    return s;
}

std::vector<int> parse_cpu_list(const char* text)
{
    std::vector<int> cpus;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        long c = strtol(p, &end, 10);
        if (end == p) break;
        cpus.push_back(int(c));
        p = *end == ',' ? end + 1 : end;
    }
    return cpus;
}

// What the measuring process and its children share: a file mapped by all.  Each
// child owns one slot and publishes its trains' total steps there.
constexpr int SCALING_SLOTS = 64;
struct scaling_board {
    std::atomic<int32_t> quit;
    std::atomic<int32_t> ready[SCALING_SLOTS];
    std::atomic<int64_t> steps[SCALING_SLOTS];
};

scaling_board* map_board(const char* path, bool create)
{
    int fd = open(path, create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0600);
    if (fd < 0) return nullptr;
    if (create && ftruncate(fd, sizeof(scaling_board)) != 0) {
        close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(scaling_board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<scaling_board*>(p);
}

// A child of the scaling benchmark: `trains` trains running the kernel flat out,
// every thread on cpus, their total steps published every millisecond until told
// to quit.  The parent stops and continues the whole process to give it the cpus.
int scaling_child(int trains, int slot, const std::vector<int>& cpus, const char* board_path)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);   // never left stopped behind a benchmark that died
    scaling_board* board = map_board(board_path, false);
    if (!board || slot < 0 || slot >= SCALING_SLOTS) return 1;
    game_host* host = module_host({"kernel"});
    run(host, "trains, counts = {}, {}; for i = 1, " + std::to_string(trains) +
                  " do trains[i] = {}; counts[i] = 0; Velocitrak.InitializeTrain(trains[i]) end;"
                  "Velocitrak.SetSimulationFPS(1e8); Velocitrak.SetTargetTime(1.9)");
    run(host, R"lua(
      function drain()
        local total = 0
        for i, t in ipairs(trains) do
          while true do
            local id, _, _, steps = Velocitrak.RecvMessage(t)
            if not id then break end
            counts[i] = steps
          end
          total = total + counts[i]
        end
        return total
      end
    )lua");
    pin_process(cpus);
    board->ready[slot].store(1);
    lua_State* L = host->L;
    while (!board->quit.load()) {
        sleep_seconds(0.001);
        lua_getglobal(L, "drain");
        if (lua_pcall(L, 0, 1, 0) != 0) {
            fprintf(stderr, "scaling: a child's drain failed: %s\n", lua_tostring(L, -1));
            return 1;
        }
        board->steps[slot].store(int64_t(lua_tonumber(L, -1)));
        lua_pop(L, 1);
    }
    close_host(host);
    return 0;
}

// One side of a comparison: its processes, the board slots they publish in, and
// what it has done in the current group of slices.
struct scaling_side {
    std::vector<pid_t> pids;
    std::vector<int> slots;
    double seconds = 0;
    int64_t steps_at_start = 0;
};

int64_t side_steps(const scaling_board* board, const scaling_side& side)
{
    int64_t n = 0;
    for (int s : side.slots) n += board->steps[s].load();
    return n;
}

// A child that has ended is reaped here and dropped (its pid may be reused).
void signal_side(scaling_side& side, int sig)
{
    for (pid_t p : side.pids)
        if (p > 0) kill(p, sig);
    if (sig != SIGSTOP) return;
    for (pid_t& p : side.pids) {   // the slice ends when every process has stopped
        int status = 0;
        if (p <= 0 || waitpid(p, &status, WUNTRACED) != p || WIFSTOPPED(status)) continue;
        fprintf(stderr, "scaling: child %d ended early with status %#x\n", int(p), unsigned(status));
        p = 0;
    }
}

// Gives the side alone its cpus for the given time; returns the time it had.
double run_slice(scaling_side& side, double seconds)
{
    double t0 = now_seconds();
    signal_side(side, SIGCONT);
    sleep_seconds(seconds);
    signal_side(side, SIGSTOP);
    return now_seconds() - t0;
}

bool spawn_side(scaling_side& side, int processes, int trains, const std::vector<int>& cpus,
                const std::string& board_path, int& next_slot)
{
    static char self[4096];
    if (!self[0] && readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
    std::string mode = "--scaling-child=" + std::to_string(trains) + ",", where = "--cpus=" + cpu_list(cpus),
                board = "--board=" + board_path;
    for (int i = 0; i < processes && next_slot < SCALING_SLOTS; i++) {
        std::string this_mode = mode + std::to_string(next_slot);
        char* args[] = {self, &this_mode[0], &where[0], &board[0], nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return false;
        side.pids.push_back(pid);
        side.slots.push_back(next_slot++);
    }
    return int(side.pids.size()) == processes;
}

bool side_ready(const scaling_board* board, const scaling_side& side)
{
    for (int s : side.slots)
        if (!board->ready[s].load()) return false;
    return true;
}

// The figures of one K: each group of slices gives each side the same cpus in turn
// (A B C C B A, then C B A A B C, ...), so the sides share every moment of the
// machine's drift; a group's ratio comes from that group alone.
struct scaling_groups {
    std::vector<double> trains, processes, one, of_processes, efficiency;
};

scaling_groups measure_k(int k, const std::vector<int>& cpus, const std::string& board_path, int groups)
{
    scaling_groups out;
    scaling_board* board = map_board(board_path.c_str(), true);
    if (!board) return out;
    scaling_side sides[3];   // K trains in one process, K processes of one train, one train
    int slot = 0;
    std::vector<int> first(1, cpus[0]);
    bool spawned = spawn_side(sides[0], 1, k, cpus, board_path, slot) &&
                   spawn_side(sides[1], k, 1, cpus, board_path, slot) &&
                   spawn_side(sides[2], 1, 1, first, board_path, slot);
    for (double until = now_seconds() + 30; spawned && now_seconds() < until;) {
        if (side_ready(board, sides[0]) && side_ready(board, sides[1]) && side_ready(board, sides[2])) break;
        sleep_seconds(0.01);
    }
    for (scaling_side& s : sides) signal_side(s, SIGSTOP);
    for (scaling_side& s : sides) run_slice(s, 0.3);   // JIT warm-up
    const double slice = 0.1;
    for (int g = 0; spawned && g < groups; g++) {
        for (scaling_side& s : sides) {
            s.seconds = 0;
            s.steps_at_start = side_steps(board, s);
        }
        for (int i = 0; i < 6; i++) {
            int at = i < 3 ? i : 5 - i;
            scaling_side& s = sides[g % 2 ? 2 - at : at];
            s.seconds += run_slice(s, slice);
        }
        double rate[3];
        for (int i = 0; i < 3; i++) rate[i] = double(side_steps(board, sides[i]) - sides[i].steps_at_start) / sides[i].seconds;
        if (!(rate[0] > 0 && rate[1] > 0 && rate[2] > 0)) {   // a side that did nothing has ended: no figure
            fprintf(stderr, "scaling: K = %d, a side made no steps in its turns (%g, %g, %g steps/s)\n", k, rate[0],
                    rate[1], rate[2]);
            continue;
        }
        out.trains.push_back(rate[0]);
        out.processes.push_back(rate[1]);
        out.one.push_back(rate[2]);
        out.of_processes.push_back(rate[0] / rate[1]);
        out.efficiency.push_back(rate[0] / (k * rate[2]));
    }
    board->quit.store(1);
    for (scaling_side& s : sides) {
        signal_side(s, SIGCONT);
        for (pid_t p : s.pids) {
            int status = 0;
            if (p > 0 && waitpid(p, &status, 0) == p && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
                fprintf(stderr, "scaling: K = %d, child %d ended with status %#x\n", k, int(p), unsigned(status));
        }
    }
    munmap(board, sizeof(scaling_board));
    if (!spawned) out = scaling_groups{};
    return out;
}

// The same kernel, k copies one after another in the game's own Lua state.
double game_state_rate(int k, double window)
{
    game_host* host = open_host();
    run(host, "copies = {}; local text = file.Read('worker/kernel.lua', 'LUA'); for i = 1, " + std::to_string(k) +
                  " do local env = setmetatable({SendMessage = function() end}, {__index = _G});"
                  " local f = assert(loadstring(text, 'kernel')); setfenv(f, env); f(); copies[i] = env.Think end");
    char code[600];
    snprintf(code, sizeof code, R"lua(
      local copies, now = copies, bench_now
      local function window(seconds)
        local n, t0 = 0, now()
        while now() - t0 < seconds do
          for _ = 1, 16 do for i = 1, #copies do copies[i]() end end
          n = n + 16 * #copies
        end
        return n / (now() - t0)
      end
      window(0.3)
      game_rate = window(%g)
    )lua", window);
    run(host, code);
    double rate = number(host, "game_rate");
    game_host_destroy(host);
    return rate;
}

void bench_scaling()
{
    std::vector<int> all = allowed_cpus();
    int cores = int(all.size());
    printf("scaling: K trains running a numeric kernel in Think, against K processes of one train and the game's "
           "Lua state (%d cores; the sides take turns on the same K cpus)\n", cores);
    std::vector<int> ks;
    for (int k = 1; k <= cores; k = k < 4 ? k + 1 : k * 3 / 2) ks.push_back(k);
    if (ks.back() != cores) ks.push_back(cores);
    const int groups = 9;
    std::string board = "/tmp/velocitrak-scaling-" + std::to_string(getpid());
    for (int k : ks) {
        std::vector<int> cpus(all.begin(), all.begin() + std::min<size_t>(size_t(k), all.size()));
        scaling_groups g = measure_k(k, cpus, board, groups);
        pin_process(std::vector<int>(1, cpus[0]));
        double game = game_state_rate(k, 0.5);
        pin_process(all);
        std::string p = "scaling.k" + std::to_string(k);
        result(p + ".one_train_steps_per_s", median(g.one));
        result(p + ".trains_steps_per_s", median(g.trains));
        result(p + ".processes_steps_per_s", median(g.processes));
        result(p + ".game_state_steps_per_s", game);
        result(p + ".efficiency", median(g.efficiency));
        result(p + ".of_processes", median(g.of_processes));
        result(p + ".of_processes_q1", percentile(g.of_processes, 0.25));
        result(p + ".of_processes_q3", percentile(g.of_processes, 0.75));
        result(p + ".of_processes_min", percentile(g.of_processes, 0));
        result(p + ".of_processes_max", percentile(g.of_processes, 1));
    }
    unlink(board.c_str());
    result("scaling.cores", cores);
    result("scaling.groups", groups);
}

// ---- idle trains ---------------------------------------------------------------

double cpu_share(double window)
{
    double c0 = process_cpu_seconds(), t0 = now_seconds();
    sleep_seconds(window);
    return (process_cpu_seconds() - c0) / (now_seconds() - t0);   // cores busy
}

void bench_idle()
{
    printf("idle: CPU of K trains with nothing to step, against K bare yield-and-sleep threads\n");
    for (int k : {1, 16, 64, 256}) {
        game_host* host = module_host({});
        run(host, "trains = {}; for i = 1, " + std::to_string(k) +
                      " do trains[i] = {}; Velocitrak.InitializeTrain(trains[i]) end");
        sleep_seconds(0.3);
        double trains = cpu_share(2.0);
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
        result(p + ".trains_percent_per_thread", 100 * trains / k);
        result(p + ".bare_percent_per_thread", 100 * bare / k);
        result(p + ".ratio", trains / bare);
    }
}

// ---- per call: the module's functions against C functions of the same interface ----

// Floors, called by the game exactly as the module's functions are (the same host
// interface, the same trampoline): nothing, five values pushed, five arguments read.
int floor_nothing(host_state*)
{
    return 0;
}

int floor_push_five(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    lua->PushNumber(7);
    lua->PushString("brake_pipe");
    lua->PushString("pressure");
    lua->PushNumber(1.5);
    lua->PushNumber(0.5);
    return 5;
}

int floor_read_five(host_state* state)
{
    ILuaBase* lua = host_lua(state);
    lua->CheckType(1, HOST_TYPE_TABLE);
    double sum = lua->CheckNumber(2) + lua->CheckNumber(5) + lua->CheckNumber(6);
    unsigned int n1 = 0, n2 = 0;
    lua->GetString(3, &n1);
    lua->GetString(4, &n2);
    return sum + n1 + n2 < 0 ? 1 : 0;
}

void register_floor(game_host* host, const char* name, host_function fn)
{
    host->lua.SetState(game_state_handle(host, host->L));
    host->lua.PushCFunction(fn);
    lua_setglobal(host->L, name);
}

// Nanoseconds per call, warm, medians of 7 runs of 200000 calls; one train whose
// worker sends nothing back, its from_sim ring filled by echoes beforehand.
void bench_per_call()
{
    printf("per_call: the module's functions against C functions of the same interface, warm\n");
    game_host* host = module_host({"echo"});
    register_floor(host, "floor_nothing", floor_nothing);
    register_floor(host, "floor_push_five", floor_push_five);
    register_floor(host, "floor_read_five", floor_read_five);
    run(host, "trains = {{}}; Velocitrak.InitializeTrain(trains[1]); Velocitrak.SetSimulationFPS(1e8);"
              "Velocitrak.SetTargetTime(1.9)");
    run(host, R"lua(
      local V, t, now = Velocitrak, trains[1], bench_now
      local N = 20000
      local function per_call(f, ...)
        local t0 = now()
        for _ = 1, N do f(...) end
        return (now() - t0) / N * 1e9
      end
      -- A ring of N echoes for the RecvMessage runs that take a message.
      local function fill()
        for i = 1, N do V.SendMessage(t, i, "brake_pipe", "pressure", 1.5, 0.5) end
        local until_ = now() + 5
        while V.RecvMessage(t) == nil and now() < until_ do end   -- the first echo is back
        local t0 = now()
        while now() - t0 < 0.05 do end   -- and the rest behind it
      end
      figures = {recv_message = {}, recv_empty = {}, send_message = {}, push_five = {}, nothing = {}, read_five = {}}
      for _ = 1, 7 do
        fill()
        figures.recv_message[#figures.recv_message + 1] = per_call(V.RecvMessage, t)
        while V.RecvMessage(t) do end
        figures.recv_empty[#figures.recv_empty + 1] = per_call(V.RecvMessage, t)
        figures.push_five[#figures.push_five + 1] = per_call(floor_push_five, t)
        figures.nothing[#figures.nothing + 1] = per_call(floor_nothing, t)
        figures.read_five[#figures.read_five + 1] = per_call(floor_read_five, t, 7, "brake_pipe", "pressure", 1.5, 0.5)
      end
    )lua");
    run(host, "for name, v in pairs(figures) do _G['per_call_' .. name] = v end");
    auto fig = [&](const char* name) { return median(numbers(host, ("per_call_" + std::string(name)).c_str())); };
    double recv = fig("recv_message"), empty = fig("recv_empty"), push = fig("push_five"), nothing = fig("nothing"),
           read = fig("read_five");
    result("per_call.recv_message_ns", recv);
    result("per_call.floor_push_five_ns", push);
    result("per_call.recv_message_ratio", recv / push);
    result("per_call.recv_empty_ns", empty);
    result("per_call.floor_nothing_ns", nothing);
    result("per_call.recv_empty_ratio", empty / nothing);
    result("per_call.floor_read_five_ns", read);
    close_host(host);
}

// ---- ticking trains: how a caught-up worker waits ----------------------------------

struct ticking_figures {
    double cores, wakeups_per_train_s, delay_median_us, delay_p99_us, tick_median_us;
};

// K trains at the game's tick rate, each tick stamping one message per train with
// the wall clock just before SetTargetTime(CurTime): the worker's first step after
// it answers with the delay.  pace 0 is the millisecond poll, 1 the paced wait.
ticking_figures ticking_run(void* lib, int k, int pace, double seconds)
{
    auto configure = reinterpret_cast<void (*)(int, double, double (*)(void))>(dlsym(lib, "velocitrak_test_worker_wait"));
    auto passes = reinterpret_cast<long long (*)(void*)>(dlsym(lib, "velocitrak_test_train_passes"));
    if (!configure || !passes) {
        fprintf(stderr, "module_bench: no worker-wait or pass seam\n");
        exit(1);
    }
    configure(pace, 0.25, nullptr);
    game_host* host = module_host({"tick"});
    run(host, "trains, delays, ticks = {}, {}, {}; for i = 1, " + std::to_string(k) +
                  " do trains[i] = {}; Velocitrak.InitializeTrain(trains[i]) end; Velocitrak.SetSimulationFPS(100)");
    std::vector<void*> records;
    for (int i = 1; i <= k; i++) {
        lua_getglobal(host->L, "trains");
        lua_rawgeti(host->L, -1, i);
        lua_getfield(host->L, -1, "_sim_userdata");
        records.push_back(lua_touserdata(host->L, -1));
        lua_pop(host->L, 3);
    }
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
    auto next = clock_type::now();
    auto tick_for = [&](double span) {
        int n = int(span / interval + 0.5);
        for (int i = 0; i < n; i++) {
            host->now += interval;
            run(host, tick);
            next += std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(interval));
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
    auto start = clock_type::now();
    auto tick_at = [&](long long n) {
        return start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(n * interval));
    };
    std::vector<std::thread> sleepers;
    for (int i = 0; i < k; i++)
        sleepers.emplace_back([&, i] {
            for (long long n = 1; !done.load(std::memory_order_relaxed); n++) {
                auto due = tick_at(n);
                std::this_thread::sleep_until(due);
                if (!measuring.load(std::memory_order_relaxed)) continue;
                delays[i].push_back(std::chrono::duration<double, std::micro>(clock_type::now() - due).count());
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

// ---- start latency and memory --------------------------------------------------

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

// Waits until as many worker threads are parked as the argument says (at most a
// second): the start that follows takes one.
using parked_threads_seam = int (*)(void);
parked_threads_seam parked_threads;

int lua_bench_wait_parked(lua_State* L)
{
    int wanted = int(luaL_checkinteger(L, 1));
    double deadline = now_seconds() + 1.0;
    while (parked_threads() < wanted && now_seconds() < deadline) sleep_seconds(5e-5);
    lua_pushinteger(L, parked_threads());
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
// when no thread is parked.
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
                  " if bench_wait_parked(0) > 0 then ready = ready + 1 end; local s = bench_now();"
                  " Velocitrak.InitializeTrain(train); starts[i] = (bench_now() - s) * 1e6; bench_start_stages(); " +
                  after + " end");
    return numbers(host, "starts");
}

void bench_start(void* lib)
{
    printf("start: InitializeTrain with empty scripts, and resident memory per idle train\n");
    module_lua lua(lib);
    floor_samples.lua = &lua;
    for (int i = 0; i < 20; i++) sample_start_floor();   // warm
    floor_samples = start_floor{&lua, {}, {}, {}};
    double beside = thread_beside_running_ones_us();
    const int n = 256;
    game_host* host = module_host({});
    start_stages = reinterpret_cast<start_stages_seam>(dlsym(lib, "velocitrak_test_start_stages"));
    parked_threads = reinterpret_cast<parked_threads_seam>(dlsym(lib, "velocitrak_test_parked_threads"));
    start_stages(1, nullptr);
    lua_pushcfunction(host->L, lua_bench_start_stages);
    lua_setglobal(host->L, "bench_start_stages");
    lua_pushcfunction(host->L, lua_bench_wait_parked);
    lua_setglobal(host->L, "bench_wait_parked");
    lua_pushcfunction(host->L, lua_bench_start_floor);
    lua_setglobal(host->L, "bench_start_floor");
    lua_pushcfunction(host->L, lua_bench_pause);
    lua_setglobal(host->L, "bench_pause");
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
    // Each start once the one before has readied the next thread, beside those trains,
    // as a server starting its trains over a few ticks does.
    const std::string paused_floor = "bench_pause(); bench_start_floor(1); bench_pause()";
    run(host, "assert(bench_wait_parked(1) > 0, 'no thread ready'); " + paused_floor);
    std::vector<double> spaced =
        time_starts(host, 64, "trains[#trains + 1] = train; bench_wait_parked(1); " + paused_floor, 0);
    std::vector<std::vector<double>> spaced_stages = std::move(start_stage_us);
    start_stage_us.clear();
    double spaced_floor = floor_median();
    floor_samples = start_floor{&lua, {}, {}, {}};
    // Then each start follows a stop, once the stopped worker's thread is parked: the
    // start takes that thread, as a server replacing trains does.
    run(host, "for _, t in ipairs(trains) do Velocitrak.DeinitializeTrain(t) end; trains = {}");
    const std::string limit = std::to_string(THREAD_PARK_LIMIT);
    run(host, "assert(bench_wait_parked(" + limit + ") > 0, 'no thread parked')");
    std::vector<double> parked =
        time_starts(host, n, "Velocitrak.DeinitializeTrain(train); bench_wait_parked(" + limit + ")");
    double floor = floor_median();
    result("start.bare_newstate_openlibs_close_median_us", median(floor_samples.state_us));
    result("start.floor_thread_median_us", median(floor_samples.thread_us));
    result("start.floor_two_rings_median_us", median(floor_samples.rings_us));
    result("start.floor_median_us", floor);
    result("start.initialize_train_median_us", median(parked));
    result("start.initialize_train_p99_us", percentile(parked, 0.99));
    result("start.initialize_train_of_floor", median(parked) / floor);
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

void write_json(const char* path)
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

}   // namespace

int main(int argc, char** argv)
{
    const char* json = nullptr;
    const char* baseline = nullptr;
    std::string only;
    for (int i = 1; i < argc; i++) {
        int trains = 0, slot = 0;
        if (sscanf(argv[i], "--scaling-child=%d,%d", &trains, &slot) == 2 && i + 2 < argc &&
            strncmp(argv[i + 1], "--cpus=", 7) == 0 && strncmp(argv[i + 2], "--board=", 8) == 0)
            return scaling_child(trains, slot, parse_cpu_list(argv[i + 1] + 7), argv[i + 2] + 8);
        if (strncmp(argv[i], "--json=", 7) == 0) json = argv[i] + 7;
        else if (strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        else if (strncmp(argv[i], "--baseline=", 11) == 0) baseline = argv[i] + 11;
        else {
            fprintf(stderr, "usage: module_bench [--json=PATH] [--only=game_thread|lua_to_lua|step_overhead|round_trip|"
                            "scaling|idle|per_call|tick_prefetch|ticking|start] [--baseline=MODULE]\n");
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
    if (want("ticking")) bench_ticking(lib);
    if (want("start")) bench_start(lib);
    if (json) write_json(json);
    return 0;
}
