// The end-of-run summary: one line per train started, what it did, and for a dead
// one (a script not found or not loaded, no step taken, a step that never returned,
// or a clock frozen past the target) the likely causes; then the exit status and
// what made it.
#include "gamehost/game_host.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

static const char cause_prefix[] = "    cause: ";

// A step that has run this long without returning is taken for one that never will.
constexpr double STUCK_STEP_SECONDS = 0.5;
// How often the run notes which step each train is in (wall seconds).
constexpr double WATCH_EVERY_SECONDS = 0.1;

static double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void game_summary_watch_steps(game_host* host)
{
    double now = wall_seconds();
    if (now - host->steps_seen_at < WATCH_EVERY_SECONDS) return;
    host->steps_seen_at = now;
    std::vector<velocitrak_train_figures> trains = game_modules_figures(host);
    if (host->steps_seen.size() < trains.size()) host->steps_seen.resize(trains.size());
    for (size_t i = 0; i < trains.size(); ++i) {
        step_watch& seen = host->steps_seen[i];
        if (seen.phase != trains[i].step_phase || seen.since == 0.0) seen = {trains[i].step_phase, now};
    }
}

// A step still running at shutdown is watched until it returns or has run
// STUCK_STEP_SECONDS, however late in the run it began: a loaded machine may start
// the endless step just before the end.  A step that returns ends the wait for its
// train; the figures are read again for each look.
void game_summary_measure_steps(game_host* host)
{
    std::vector<uint64_t> running(host->trains.size());
    for (size_t i = 0; i < running.size(); ++i) running[i] = host->trains[i].step_phase;
    if (host->steps_seen.size() < running.size()) host->steps_seen.resize(running.size());
    for (;;) {
        double now = wall_seconds();
        bool watching = false;
        host->stuck_for.assign(host->trains.size(), 0.0);
        for (size_t i = 0; i < host->trains.size() && i < running.size(); ++i) {
            uint64_t phase = host->trains[i].step_phase;
            if (phase % 2 == 0 || phase != running[i]) continue;
            step_watch& seen = host->steps_seen[i];
            if (seen.phase != phase || seen.since == 0.0) seen = {phase, now};
            host->stuck_for[i] = now - seen.since;
            watching = watching || host->stuck_for[i] < STUCK_STEP_SECONDS;
        }
        if (!watching) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        host->trains = game_modules_figures(host);
    }
}

static bool rate_can_step(double rate)
{
    return rate > 0 && std::isfinite(1.0 / rate) && 1.0 / rate > 0;
}

// The clock ran to a target beyond any step and the target came back: it waits there.
static bool clock_frozen(const velocitrak_train_figures& t)
{
    return std::isinf(t.clock) || std::isnan(t.clock) || t.clock > t.target + 1.0;
}

static double stuck_for(const game_host* host, size_t i)
{
    return i < host->stuck_for.size() && host->stuck_for[i] >= STUCK_STEP_SECONDS ? host->stuck_for[i] : 0.0;
}

static bool is_dead(const velocitrak_train_figures& t, double stuck)
{
    return !t.started || t.memory_stopped || t.scripts_missing > 0 || t.scripts_failed > 0 || t.steps == 0 ||
           clock_frozen(t) ||
           stuck > 0;
}

// One cause line per script named: "not found", tab, name; or "not loaded", tab,
// name, tab, error.
static unsigned write_scripts_named(FILE* out, const velocitrak_train_figures& t)
{
    unsigned named = 0;
    std::string lines(t.scripts, strnlen(t.scripts, sizeof t.scripts));
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1, ++named) {
        std::string line = lines.substr(at, end - at);
        size_t tab = line.find('\t');
        std::string kind = line.substr(0, tab), rest = tab == std::string::npos ? "" : line.substr(tab + 1);
        if (kind == "not found") {
            fprintf(out, "%sscript not found: %s (file.Read(name, \"LUA\") gave nothing: 'File not found!')\n",
                    cause_prefix, rest.c_str());
        } else {
            size_t error = rest.find('\t');
            if (error != std::string::npos) rest.replace(error, 1, ": ");
            fprintf(out, "%sscript did not load: %s\n", cause_prefix, rest.c_str());
        }
    }
    return named;
}

static void write_causes(FILE* out, const velocitrak_train_figures& t, double stuck)
{
    if (!t.started)   // a start given up prints its line; one that raised, the game's error
        fprintf(out, "%sits start failed: see the 'Railwright: cannot start train' line or the error it raised\n",
                cause_prefix);
    if (t.memory_stopped)
        fprintf(out, "%sstopped for want of memory at a peak of %.1f MiB: see its 'Railwright: train %d stopped' line\n",
                cause_prefix, t.peak_memory / 1048576.0, static_cast<int>(t.id));
    unsigned named = write_scripts_named(out, t);
    if (t.scripts_missing + t.scripts_failed > named)
        fprintf(out, "%s%u more script(s) not found or not loaded: see the 'File not found!' and pink lines\n",
                cause_prefix, t.scripts_missing + t.scripts_failed - named);
    if (stuck > 0) {
        fprintf(out, "%sa step that never returned: its Think at %.2f s was still running after %.1f s "
                "(an endless loop?)\n", cause_prefix, t.step_time, stuck);
    } else if (clock_frozen(t)) {
        fprintf(out, "%sa target beyond any step (math.huge, CurTime() + 1e9) froze its clock for good\n",
                cause_prefix);
    } else if (t.started && t.steps == 0) {
        if (!rate_can_step(t.rate))
            fprintf(out, "%sthe rate is not a positive number: call Velocitrak.SetSimulationFPS(rate > 0)\n",
                    cause_prefix);
        else if (!(t.target > t.start_time))
            fprintf(out, "%sthe target never moved: call Velocitrak.SetTargetTime(CurTime()) every tick\n",
                    cause_prefix);
        else if (t.running && t.clock < t.target)   // behind, running, and not one step done
            fprintf(out, "%sits first pass never ended: a step that does not return\n", cause_prefix);
        else
            fprintf(out, "%sit was stopped before its first step\n", cause_prefix);
    }
}

int game_summary_status(const game_host* host)
{
    int status = 0;
    for (size_t i = 0; i < host->trains.size(); ++i) {
        if (is_dead(host->trains[i], stuck_for(host, i))) return GAME_EXIT_DEAD_TRAIN;
        if (host->trains[i].errors > 0) status = GAME_EXIT_TRAIN_ERRORS;
    }
    return status;
}

// The last line: what the trains did and why the run ends with the status it does.
static void write_closing(FILE* out, size_t trains, int dead, int failing, int status, const std::string& why)
{
    std::string what;
    if (dead > 0) what = std::to_string(dead) + " of " + std::to_string(trains) + " train(s) dead";
    else if (failing > 0) what = std::to_string(failing) + " of " + std::to_string(trains) + " train(s) raised errors";
    if (!why.empty()) what += (what.empty() ? "" : "; ") + why;
    if (what.empty()) what = "a clean run";
    fprintf(out, "velocitrak-host: %s: exit status %d\n", what.c_str(), status);
}

// Calls that named no train do nothing, as documented; the author still sees them.
static void write_no_train(FILE* out, const velocitrak_load_figures& calls)
{
    const struct {
        uint32_t calls;
        const char* function;
    } kinds[] = {{calls.sends_to_no_train, "SendMessage"}, {calls.receives_from_no_train, "RecvMessage"}};
    for (const auto& k : kinds)
        if (k.calls > 0)
            fprintf(out, "  note: %u Velocitrak.%s call(s) named no running train: they did nothing\n", k.calls,
                    k.function);
}

// "train N" by the number console lines and its scripts' error lines use, a failed
// start's too; a start the registry gave no number (the module stopping) has none.
static std::string train_name(const velocitrak_train_figures& t, size_t index)
{
    if (t.id < 0) return "start " + std::to_string(index + 1) + " (no number)";
    return "train " + std::to_string(t.id) + (t.started ? "" : " (not started)");
}

void game_summary_write(FILE* out, const game_host* host, int status, const std::string& why)
{
    const std::vector<velocitrak_train_figures>& trains = host->trains;
    int dead = 0, failing = 0;
    fflush(stdout);   // after the console's lines, where both streams go to one place
    fprintf(out, "velocitrak-host: %zu train(s) started\n", trains.size());
    for (size_t i = 0; i < trains.size(); ++i) {
        const velocitrak_train_figures& t = trains[i];
        double stuck = stuck_for(host, i);
        bool dead_train = is_dead(t, stuck);
        dead += dead_train;
        failing += t.errors > 0;
        fprintf(out, "  %s:%s %llu steps, last at %.2f s; %u error(s); scripts: %u not found, %u not loaded\n",
                train_name(t, i).c_str(), dead_train ? " DEAD," : "", static_cast<unsigned long long>(t.steps),
                t.last_step_time, t.errors, t.scripts_missing, t.scripts_failed);
        // Every train's, so a leak shows in a short run long before its budget.
        fprintf(out, "    peak Lua memory: %.1f MiB\n", t.peak_memory / 1048576.0);
        if (dead_train) write_causes(out, t, stuck);
        if (t.lines_unshown > 0)
            fprintf(out, "    note: %u printed line(s) never shown: call Velocitrak.Think() every tick\n",
                    t.lines_unshown);
        if (t.jumps > 0)
            fprintf(out, "    note: %u catch-up jump(s), %.1f simulated second(s) skipped: its clock fell more than a "
                         "second behind (more busy trains than free cores?)\n",
                    t.jumps, t.seconds_skipped);
    }
    write_no_train(out, host->no_train);
    write_closing(out, trains.size(), dead, failing, status, why);
    fflush(out);
}
