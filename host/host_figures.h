// What a host program can learn of the trains a load started, through two exported
// functions the game never calls: velocitrak-host's end-of-run summary reads them.
// Until a host asks for them the module keeps and counts nothing.
#pragma once

#include <cstdint>

constexpr int VELOCITRAK_FIGURES_VERSION = 4;
constexpr int VELOCITRAK_FIGURES_SCRIPTS_SIZE = 1024;

// One started train, as it stands when read.  Plain data, copied out.
struct velocitrak_train_figures {
    uint64_t steps;            // steps taken
    double start_time;         // CurTime() at its InitializeTrain
    double last_step_time;     // CurrentTime of its last step; start_time when none
    double clock;              // its clock: the time of its next step
    double target;             // SetTargetTime's value when read
    double rate;               // SetSimulationFPS's value when read
    uint32_t errors;           // errors reported: Think, Initialize, LoadSystems writes
    uint32_t scripts_missing;  // scripts file.Read gave nothing for
    uint32_t scripts_failed;   // scripts that did not compile or raised at their top level
    uint32_t lines_unshown;    // lines its worker printed that no Think has shown yet
    uint32_t started;          // 1 when its thread started, 0 when the start failed
    uint32_t running;          // 1 from its start until its worker's last line
    uint64_t passes;           // passes its worker completed; a pass steps up to the target
    uint64_t step_phase;       // odd while a step runs: the same odd value read later is the same step
    double step_time;          // CurrentTime of the step running, or of the last one begun
    uint64_t peak_memory;      // the most its Lua state held, in bytes, as of its last pass
    uint32_t memory_stopped;   // 1 when it was stopped for want of memory (its budget line)
    int32_t id;                // the train's number (its worker's registry id), failed start too; -1: none
    uint32_t jumps;            // times its clock, more than a second behind, jumped to the target
    double seconds_skipped;    // simulated seconds those jumps skipped, in all
    // One line per script not found ("not found", tab, name) or that did not load
    // ("not loaded", tab, name, tab, the chunk's error), as many as fit.
    char scripts[VELOCITRAK_FIGURES_SCRIPTS_SIZE];
};

// What the game asked of no train: SendMessage and RecvMessage calls whose first
// argument was no train being simulated (never started, or stopped).
struct velocitrak_load_figures {
    uint32_t sends_to_no_train;
    uint32_t receives_from_no_train;
};

// velocitrak_host_keep_figures(VELOCITRAK_FIGURES_VERSION): from now on every train
// started keeps its figures until the module unloads; 0 when the module speaks
// another version.  velocitrak_host_read_figures copies up to capacity trains, in
// the order they were started, and returns how many there are.  Game thread only,
// as every call of the game is: the trains' blocks are added by starts and freed at
// unload on that thread without a lock, so a read from another thread races them
// and may copy a block after it is freed.
typedef int (*velocitrak_keep_figures_fn)(int version);
typedef int (*velocitrak_read_figures_fn)(velocitrak_train_figures* out, int capacity);
// velocitrak_host_read_load_figures fills out with this load's counts; 1 when kept.
typedef int (*velocitrak_read_load_figures_fn)(velocitrak_load_figures* out);
