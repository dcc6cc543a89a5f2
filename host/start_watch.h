// What a start tells whoever watches starts: the time each of its stages took (a
// benchmark, through the testing module's seam) and what its scripts did (a host
// program's figures, host_figures.h).  Whether anyone watches is decided as a start
// begins; with no one watching, each note costs one branch.  Game thread only.
#pragma once

#include <chrono>
#include <cstdint>

struct lua_State;
struct train_figures;

enum start_stage {
    START_STAGE_HOST,         // stopping a train started again, reaping, CurTime
    START_STAGE_STATE,        // the Lua state with its libraries and globals
    START_STAGE_CHUNKS,       // the module's own chunks: the guarded xpcall and the direct step
    START_STAGE_FILE_READ,    // the host's file.Read of each script
    START_STAGE_SCRIPTS,      // compiling and running the scripts, LoadSystems, Initialize
    START_STAGE_RECORD,       // the record and its two rings
    START_STAGE_BIND,         // binding the train and the state to the record
    START_STAGE_THREAD,       // the worker's thread
    START_STAGE_COUNT
};

// A start_stage: the time since the last note goes to that stage.  Then the counts.
enum start_event {
    START_SCRIPT_MISSING = START_STAGE_COUNT,   // file.Read gave nothing
    START_SCRIPT_FAILED,                        // a script did not compile or raised
    START_PAIR_FAILED,                          // a LoadSystems write raised
    START_STARTED,                              // its worker's thread runs
};

// One start's watch, kept with the start itself.
struct start_watch {
    bool on;                  // anyone watches: the start notes to take
    bool timed;               // the stages are timed
    train_figures* figures;   // the start's figures block, null when none is kept
    int32_t worker_id;        // the registry id its worker's thread takes (-1: none)
    std::chrono::steady_clock::time_point last_note;
    double stage_seconds[START_STAGE_COUNT];
};

void start_watch_begin(start_watch* watch);
void start_watch_take(start_watch* watch, int event);
void start_watch_take_figures(start_watch* watch, lua_State* state, double start_time);
void start_watch_take_end(start_watch* watch);
void start_watch_take_script(start_watch* watch, int event, const char* path, lua_State* state);

// START_SCRIPT_MISSING or START_SCRIPT_FAILED for the script at path, named in the
// figures; for a failed one, state holds its error at the top of the stack.
inline void start_note_script(start_watch* watch, int event, const char* path, lua_State* state)
{
    if (watch->on) start_watch_take_script(watch, event, path, state);
}

inline void start_note(start_watch* watch, int event)
{
    if (watch->on) start_watch_take(watch, event);
}

// The figures block of a start at start_time; state is null when it had none.
inline void start_note_figures(start_watch* watch, lua_State* state, double start_time)
{
    if (watch->on) start_watch_take_figures(watch, state, start_time);
}

// The start is over, however it ended.
inline void start_note_end(start_watch* watch)
{
    if (watch->on) start_watch_take_end(watch);
}

// The benchmark's seam: whether starts time their stages, and the seconds per stage
// of the last start to end (START_STAGE_COUNT of them).
void start_watch_time_stages(bool on);
const double* start_watch_last_stages(void);
