// The emulated game host: a LuaJIT state that plays the game's Lua (Debian's shared
// LuaJIT, a separate copy from the module's), the module interface over it, and
// what a train addon uses of the game: SERVER, Msg, MsgC, Color, CurTime, file.Read,
// include, require for binary modules, hook and timer, and a tick loop.
#pragma once

#include "gamehost/game_lua_base.h"
#include "host/host_figures.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

struct lua_State;

struct console_color {
    int r, g, b, a;
};

struct console_part {
    bool coloured;
    console_color color;
    std::string text;
};

// One call of Msg or MsgC, kept when capture is on.
struct console_call {
    bool msgc;
    std::vector<console_part> parts;
    std::string text() const;
};

enum class color_mode { automatic, always, never };

struct game_host_options {
    // file.Read(..., "LUA"), include and require search these in order, as the game
    // searches every addon's lua/ folder as one tree.
    std::vector<std::string> lua_roots = {"."};
    std::string module_path;      // when set, the file that require "velocitrak" loads
    double tickrate = 1.0 / 0.015;
    bool echo = true;             // write console output to stdout
    color_mode color = color_mode::automatic;
    bool capture = false;         // keep every Msg/MsgC call in console
    bool figures = true;          // ask a module to count its trains for the summary (--fast needs it)
    std::vector<std::string> args;   // the addon's own arguments: gamehost.args and arg
};

struct loaded_module {
    std::string name;
    void* library;
    int (*close)(host_state*);
    velocitrak_read_figures_fn read_figures;   // null for a module without the export
    velocitrak_read_load_figures_fn read_load_figures;   // likewise
};

// A train's step as last seen, to tell how long a step has run without returning.
struct step_watch {
    uint64_t phase = 0;   // odd while a step runs
    double since = 0.0;   // wall seconds when that phase was first seen
};

typedef velocitrak_read_figures_fn read_figures_fn;

// --fast's hold on the target (game_fast.cpp).
struct fast_ticks {
    bool on = false;
    read_figures_fn read_figures = nullptr;   // set once SetTargetTime is wrapped
    int set_target_time = 0;                  // registry reference of the module's own
    bool target_pending = false;
    double pending_target = 0.0;
    std::vector<bool> stuck;                  // trains reported as not reaching the target
};

struct game_host {
    game_host_options options;
    lua_State* L = nullptr;
    game_lua_base lua;
    host_state* state = nullptr;       // the game-shaped handle of L
    std::unordered_map<lua_State*, host_state*> game_states;   // one per Lua thread
    int opaque_writes = 0;             // module calls that wrote into a handle's opaque bytes
    double now = 0.0;                  // CurTime
    bool colour_output = false;
    std::vector<console_call> console;
    int unbalanced_calls = 0;          // module functions that left the stack unbalanced
    std::vector<loaded_module> modules;
    bool quit = false;
    int quit_code = 0;
    bool shut_down = false;
    std::string error;                 // the last Lua error, with its traceback
    std::vector<velocitrak_train_figures> trains;   // every train started, read at shutdown
    bool figures_read = false;         // a module gave its trains' figures
    std::vector<step_watch> steps_seen;   // per train, sampled while the run ticks
    double steps_seen_at = 0.0;           // wall seconds of the last sample
    std::vector<double> stuck_for;        // per train: seconds its step had run at shutdown, 0 when none
    velocitrak_load_figures no_train{};   // message calls that named no train, read at shutdown
    fast_ticks fast;
};

game_host* game_host_create(const game_host_options& options);

// Options for a host driven by a program (tests, fuzzer, soak, benchmarks): nothing
// written to stdout, no colour, every console call kept when capture is set.
game_host_options game_host_quiet_options(const std::string& lua_root, const std::string& module_path,
                                          bool capture = true);
void game_host_destroy(game_host* host);   // shuts down first if not done yet

// Each runs Lua in protected mode; false with host->error set when it raised.
bool game_host_run_file(game_host* host, const std::string& path);
bool game_host_run_string(game_host* host, const std::string& code, const char* chunkname = "=test");
bool game_host_require(game_host* host, const char* name);
bool game_host_tick(game_host* host);      // advance CurTime one tick, run timers and Think hooks
bool game_host_has_work(game_host* host);  // a Think hook or a timer is left
bool game_host_shutdown(game_host* host);  // ShutDown hooks, then every module's gmod13_close

struct run_limits {
    long long ticks = -1;     // stop after this many ticks; -1: no bound
    double seconds = -1.0;    // stop after this much game time; -1: no bound
    bool fast = false;        // tick as fast as possible instead of in real time
    bool summary = true;      // the per-train summary on stderr, and its exit status
    const std::atomic<bool>* interrupted = nullptr;
    const std::atomic<int>* signal = nullptr;   // the signal that interrupted: the status is 128 + it
};

// Runs the addon's entry file and ticks until a bound, no work left, Quit or an
// interrupt; then shuts down.  Returns the exit status.
int game_host_run(game_host* host, const std::string& script, const run_limits& limits);

// Console output as the host's Msg and MsgC produce it.
void game_console_write(game_host* host, const console_call& call);
void game_console_open(game_host* host);   // installs Msg, MsgC, Color
void game_files_open(game_host* host);     // installs file.Read and include
void game_modules_open(game_host* host);   // installs require
void game_modules_read_figures(game_host* host);   // fills trains from every module that keeps figures
// Every module's trains as they stand, in the order they started.
std::vector<velocitrak_train_figures> game_modules_figures(game_host* host);
void game_modules_close(game_host* host);  // gmod13_close and unload, newest first
void game_library_open(game_host* host);   // installs hook, timer, gamehost, CurTime, SERVER

// --fast: wraps Velocitrak.SetTargetTime once the module opened, so the target moves
// at the end of the tick; then applies it and waits for every running worker.
void game_fast_wrap(game_host* host, read_figures_fn read);
bool game_fast_settle(game_host* host);   // false with host->error set when it raised

// The exit status for a run with a dead train, and for one whose trains' scripts
// raised errors but none is dead (see game_summary.cpp).
constexpr int GAME_EXIT_DEAD_TRAIN = 3;
constexpr int GAME_EXIT_TRAIN_ERRORS = 4;
int game_summary_status(const game_host* host);   // 0, or one of the two
// Writes the per-train summary and a last line with the run's exit status and why:
// why tells what the trains do not (an addon's error, a signal), empty otherwise.
void game_summary_write(FILE* out, const game_host* host, int status, const std::string& why);
// While the run ticks: notes now and then which step each train is in, so that the
// summary can tell how long a step has run without returning.
void game_summary_watch_steps(game_host* host);
void game_summary_measure_steps(game_host* host);   // at shutdown, from trains: fills stuck_for
