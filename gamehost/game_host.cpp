// The host record's life, protected calls into the addon's Lua, and the tick loop.
#include "gamehost/game_host.h"

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <lua.hpp>
#include <thread>
#include <unistd.h>

// Runs as lua_pcall's message handler, at the point of the error and before the stack unwinds, so
// the failing frames are still there to list; level 1 leaves this handler out of the trace.
static int traceback(lua_State* L)
{
    const char* message = lua_tostring(L, 1);
    if (!message) {
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        message = lua_tostring(L, -1);
    }
    luaL_traceback(L, L, message ? message : "(error object is not a string)", 1);
    return 1;
}

// Calls the function under the arguments; on error keeps the message and traceback.
static bool protected_call(game_host* host, int arguments, int results)
{
    lua_State* L = host->L;
    // The function's own index: with 3 values on the stack and 1 argument, base is 2. Inserting
    // the handler there moves the function and its argument up to 3 and 4, and removing it
    // afterwards leaves just the results or the error message.
    int base = lua_gettop(L) - arguments;
    lua_pushcfunction(L, traceback);
    lua_insert(L, base);
    int status = lua_pcall(L, arguments, results, base);
    lua_remove(L, base);
    if (status == 0) return true;
    const char* message = lua_tostring(L, -1);
    host->error = message ? message : "(error object is not a string)";
    lua_pop(L, 1);
    return false;
}

game_host* game_host_create(const game_host_options& options)
{
    game_host* host = new game_host;
    host->options = options;
    host->L = luaL_newstate();
    host->lua.L = host->L;
    host->lua.host = host;
    host->state = game_state_handle(host, host->L);
    host->colour_output = options.color == color_mode::always ||
                          (options.color == color_mode::automatic && isatty(STDOUT_FILENO));
    // The standard libraries come first, since luaL_openlibs sets its own global require, which
    // would replace the one game_modules_open installs.
    luaL_openlibs(host->L);
    game_console_open(host);
    game_files_open(host);
    game_modules_open(host);
    game_library_open(host);
    return host;
}

game_host_options game_host_quiet_options(const std::string& lua_root, const std::string& module_path, bool capture)
{
    game_host_options o;
    o.lua_roots = {lua_root};
    o.module_path = module_path;
    o.echo = false;
    o.capture = capture;
    o.color = color_mode::never;
    return o;
}

bool game_host_shutdown(game_host* host)
{
    if (host->shut_down) return true;
    // Set before any hook runs, so the second call, from game_host_destroy, returns true at once
    // and the hooks and module closes happen a single time.
    host->shut_down = true;
    lua_getglobal(host->L, "hook");
    lua_getfield(host->L, -1, "Run");
    lua_remove(host->L, -2);
    lua_pushstring(host->L, "ShutDown");
    // A failing ShutDown hook does not cut the shutdown short: the figures are still read and the
    // modules closed, and the failure is reported through ok.
    bool ok = protected_call(host, 1, 0);
    game_modules_read_figures(host);   // before unload, whose own lines no Think can show
    game_modules_close(host);
    return ok;
}

void game_host_destroy(game_host* host)
{
    // Shutdown calls hook.Run, so it needs the Lua state open; the state handles are freed only
    // after lua_close, which can still run finalizers.
    game_host_shutdown(host);
    lua_close(host->L);
    game_state_handles_free(host);
    delete host;
}

bool game_host_run_string(game_host* host, const std::string& code, const char* chunkname)
{
    if (luaL_loadbuffer(host->L, code.data(), code.size(), chunkname) != 0) {
        host->error = lua_tostring(host->L, -1);
        lua_pop(host->L, 1);
        return false;
    }
    return protected_call(host, 0, 0);
}

bool game_host_run_file(game_host* host, const std::string& path)
{
    if (luaL_loadfile(host->L, path.c_str()) != 0) {
        host->error = lua_tostring(host->L, -1);
        lua_pop(host->L, 1);
        return false;
    }
    return protected_call(host, 0, 0);
}

bool game_host_require(game_host* host, const char* name)
{
    lua_getglobal(host->L, "require");
    lua_pushstring(host->L, name);
    return protected_call(host, 1, 0);
}

bool game_host_tick(game_host* host)
{
    // The clock moves before the Lua tick, so timers and hooks see the new time; at the default
    // tickrate each tick adds 0.015 s.
    host->now += 1.0 / host->options.tickrate;
    lua_getglobal(host->L, "__gamehost_tick");
    return protected_call(host, 0, 0);
}

bool game_host_has_work(game_host* host)
{
    lua_getglobal(host->L, "__gamehost_has_work");
    // An error here counts as no work, which ends an unbounded run; host->error stays set, and
    // game_host_run reports it after the loop.
    if (!protected_call(host, 0, 1)) return false;
    bool work = lua_toboolean(host->L, -1);
    lua_pop(host->L, 1);
    return work;
}

static bool should_stop(game_host* host, const run_limits& limits, long long ticks, double start)
{
    if (host->quit) return true;
    if (limits.interrupted && limits.interrupted->load()) return true;
    if (limits.ticks >= 0 && ticks >= limits.ticks) return true;
    // Half a tick of slack absorbs rounding in the summed clock: for 0.03 s at the default
    // tickrate the threshold is 0.0225, so the run stops after tick two (0.03), not tick one
    // (0.015).
    if (limits.seconds >= 0 && host->now - start >= limits.seconds - 0.5 / host->options.tickrate) return true;
    if (limits.ticks < 0 && limits.seconds < 0 && !game_host_has_work(host)) return true;
    return false;
}

static int report_error(game_host* host)
{
    fprintf(stderr, "lua error: %s\n", host->error.c_str());
    return 1;
}

int game_host_run(game_host* host, const std::string& script, const run_limits& limits)
{
    int status = 0;
    lua_createtable(host->L, static_cast<int>(host->options.args.size()), 1);   // arg, as lua(1) makes it
    lua_pushstring(host->L, script.c_str());
    lua_rawseti(host->L, -2, 0);
    for (size_t i = 0; i < host->options.args.size(); ++i) {
        lua_pushstring(host->L, host->options.args[i].c_str());
        lua_rawseti(host->L, -2, static_cast<int>(i + 1));
    }
    lua_setglobal(host->L, "arg");
    host->fast.on = limits.fast;
    // Settling here applies a target the script itself set, before the first tick.
    if (!game_host_run_file(host, script) || !game_fast_settle(host)) {
        status = report_error(host);
    } else {
        using clock = std::chrono::steady_clock;
        auto interval = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(1.0 / host->options.tickrate));
        auto next = clock::now();
        double start = host->now;
        for (long long ticks = 0; !should_stop(host, limits, ticks, start); ++ticks) {
            if (!host->error.empty() || !game_host_tick(host) || !game_fast_settle(host)) {
                status = report_error(host);
                break;
            }
            game_summary_watch_steps(host);
            if (!limits.fast) {
                // Deadlines advance by a fixed interval instead of from the current time, so a
                // late tick shortens the next sleep and the pace does not drift.
                next += interval;
                std::this_thread::sleep_until(next);
            }
        }
        if (status == 0 && !host->error.empty()) status = report_error(host);
    }
    // Runs after a failed script too; a shutdown error is printed only when no earlier error
    // already set the status.
    if (!game_host_shutdown(host) && status == 0) status = report_error(host);
    std::string why = status ? "the addon's Lua raised an error" : "";
    if (status == 0 && host->quit && host->quit_code != 0) {
        status = host->quit_code;
        why = "gamehost.Quit(" + std::to_string(status) + ")";
    }
    // A signal overrides both a Lua error and a Quit code: SIGINT (2) gives 130, SIGTERM (15)
    // gives 143.
    if (int signal_number = limits.signal ? limits.signal->load() : 0) {
        status = 128 + signal_number;
        why = signal_number == SIGINT ? "interrupted (SIGINT)"
            : signal_number == SIGTERM ? "terminated (SIGTERM)" : "signal " + std::to_string(signal_number);
    }
    // figures_read is looked at after shutdown, which reads the figures; the trains decide the
    // status only when nothing else has.
    bool summary = limits.summary && host->figures_read;
    if (summary && status == 0) status = game_summary_status(host);
    if (summary) game_summary_write(stderr, host, status, why);
    return status;
}
