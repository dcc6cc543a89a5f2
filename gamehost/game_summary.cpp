// The end-of-run summary: one line per train started, what it did, and for a dead
// one (a script not found or not loaded, no step taken, or a clock frozen past the
// target) the likely causes; then the exit status and what made it.
#include "gamehost/game_host.h"

#include <cmath>
#include <string>

static const char cause_prefix[] = "    cause: ";

static bool rate_can_step(double rate)
{
    return rate > 0 && std::isfinite(1.0 / rate) && 1.0 / rate > 0;
}

// The clock ran to a target beyond any step and the target came back: it waits there.
static bool clock_frozen(const velocitrak_train_figures& t)
{
    return std::isinf(t.clock) || std::isnan(t.clock) || t.clock > t.target + 1.0;
}

static bool is_dead(const velocitrak_train_figures& t)
{
    return !t.started || t.scripts_missing > 0 || t.scripts_failed > 0 || t.steps == 0 || clock_frozen(t);
}

static void write_causes(FILE* out, const velocitrak_train_figures& t)
{
    if (!t.started) fprintf(out, "%sits start failed: see the 'Railwright: cannot start train' line\n", cause_prefix);
    if (t.scripts_missing > 0)
        fprintf(out, "%s%u script(s) not found: file.Read(name, \"LUA\") gave nothing ('File not found!')\n",
                cause_prefix, t.scripts_missing);
    if (t.scripts_failed > 0)
        fprintf(out, "%s%u script(s) did not load: see the pink '[string \"...\"]:LINE:' lines\n", cause_prefix,
                t.scripts_failed);
    if (clock_frozen(t)) {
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

int game_summary_status(const std::vector<velocitrak_train_figures>& trains)
{
    int status = 0;
    for (const velocitrak_train_figures& t : trains) {
        if (is_dead(t)) return GAME_EXIT_DEAD_TRAIN;
        if (t.errors > 0) status = GAME_EXIT_TRAIN_ERRORS;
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

void game_summary_write(FILE* out, const std::vector<velocitrak_train_figures>& trains, int status,
                        const std::string& why)
{
    int dead = 0, failing = 0;
    fflush(stdout);   // after the console's lines, where both streams go to one place
    fprintf(out, "velocitrak-host: %zu train(s) started\n", trains.size());
    for (size_t i = 0; i < trains.size(); ++i) {
        const velocitrak_train_figures& t = trains[i];
        bool dead_train = is_dead(t);
        dead += dead_train;
        failing += t.errors > 0;
        fprintf(out, "  train %zu:%s %llu steps, last at %.2f s; %u error(s); scripts: %u not found, %u not loaded\n",
                i + 1, dead_train ? " DEAD," : "", static_cast<unsigned long long>(t.steps), t.last_step_time,
                t.errors, t.scripts_missing, t.scripts_failed);
        if (dead_train) write_causes(out, t);
        if (t.lines_unshown > 0)
            fprintf(out, "    note: %u printed line(s) never shown: call Velocitrak.Think() every tick\n",
                    t.lines_unshown);
    }
    write_closing(out, trains.size(), dead, failing, status, why);
    fflush(out);
}
