// Each started train's figures, kept only once a host program asked for them
// (host/host_figures.h).  The block of a start lives in its worker state's registry
// from the state's creation on and outlives the record, until the module unloads.
#pragma once

#include "support/output_buffer.h"

#include <atomic>
#include <cstdint>

struct lua_State;

constexpr size_t VELOCITRAK_SCRIPTS_TEXT = 1024;

// Who frees a started train's block: the game thread at unload once the worker has
// let it go, or the worker itself when unload forgot it first.  One exchange decides.
constexpr int32_t FIGURES_WORKER = 0;
constexpr int32_t FIGURES_LET_GO = 1;
constexpr int32_t FIGURES_FORGOTTEN = 2;

struct train_figures {
    std::atomic<uint64_t> steps{0};           // worker, after each pass
    std::atomic<double> last_step_time{0.0};
    std::atomic<double> clock{0.0};
    std::atomic<uint32_t> errors{0};          // worker, or game thread during the start
    std::atomic<uint64_t> passes{0};          // worker, after each pass (release: the figures above)
    std::atomic<bool> ended{false};           // worker, after its last line
    std::atomic<uint64_t> peak_memory{0};     // worker: the most its Lua state held, bytes
    std::atomic<bool> memory_stopped{false};  // worker: stopped for want of memory
    std::atomic<int32_t> holder{FIGURES_WORKER};   // who frees the block, see train_figures_let_go
    std::atomic<uint64_t> step_phase{0};      // worker: odd from a step's start to its end
    std::atomic<double> step_time{0.0};       // worker, at a step's start
    std::atomic<int32_t> id{-1};              // game thread, as the start begins
    std::atomic<uint32_t> jumps{0};           // worker: catch-up jumps, and the seconds they skipped
    std::atomic<double> seconds_skipped{0.0};
    double start_time = 0.0;                  // game thread only, from here on
    uint32_t scripts_missing = 0;
    uint32_t scripts_failed = 0;
    bool started = false;
    char scripts[VELOCITRAK_SCRIPTS_TEXT] = {};   // lines naming the scripts lost, see host_figures.h
    size_t scripts_length = 0;
    output_tally lines{};                     // under the output buffer's lock
    train_figures* next = nullptr;
};

void train_figures_keep(void);
bool train_figures_kept(void);

// Game thread: a new block for a start at start_time, kept in L's registry (L may
// be null when the start failed before it had a state).  Null when figures are
// not kept or no memory is left.
train_figures* train_figures_begin(lua_State* L, double start_time);
train_figures* train_figures_of(lua_State* L);   // the state's block, or null

// A worker's error, counted on its state's block if it has one.
// Game thread, during a start: one line naming a script lost (see host_figures.h).
void train_figures_name_script(train_figures* figures, const char* kind, const char* name, const char* error);
void train_figures_count_error(lua_State* L);
// Game thread: a SendMessage or RecvMessage that named no train, and their counts.
void train_figures_count_no_train(bool send);
uint32_t train_figures_sends_to_no_train(void);
uint32_t train_figures_receives_from_no_train(void);
output_tally* train_figures_tally(lua_State* L);

// Worker: one pass's steps, the time of the last one (read only when there were
// steps) and the clock after them.
void train_figures_pass(train_figures* figures, uint64_t steps, double last_step_time, double clock);
// Worker: its clock jumped ahead to the target, skipping that many seconds.
void train_figures_jump(train_figures* figures, double seconds);
void train_figures_end(train_figures* figures);   // worker, after its last line
// Worker: around each step, so a step that never returns can be told apart.
inline void train_figures_step_begin(train_figures* figures, double time)
{
    figures->step_time.store(time, std::memory_order_relaxed);
    figures->step_phase.store(figures->step_phase.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
inline void train_figures_step_end(train_figures* figures)
{
    figures->step_phase.store(figures->step_phase.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
// Worker: the peak of its state's memory; stopped when it was refused memory.
void train_figures_memory(train_figures* figures, uint64_t peak, bool stopped);
// The worker's last touch of its block, once its state is closed: frees it when
// unload has forgotten it already.
void train_figures_let_go(train_figures* figures);

// Game thread: the newest block (the others follow through next) and their number.
const train_figures* train_figures_newest(void);
int train_figures_count(void);
// Game thread, at unload: forgets every block, freeing each that no worker holds;
// a worker left running frees its own when it lets go.
void train_figures_release(void);
