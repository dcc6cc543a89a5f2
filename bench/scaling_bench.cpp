// Scaling: K trains in one process against K processes of one train and one train
// alone, the sides taking turns on the same K cpus; each side is a child process of
// this program.
#include "bench/module_sections.h"

#include "bench/bench_host.h"
#include "bench/bench_process.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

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

}   // namespace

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

namespace {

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

}   // namespace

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
