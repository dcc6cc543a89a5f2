// Where a start's time goes, for the benchmark: each stage's share of the last
// InitializeTrain.  Off unless a host program turns it on (the testing module's seam);
// then one clock read per stage.
#pragma once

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

void start_stages_configure(bool on);
void start_stages_begin(void);               // a start begins: every stage at zero
void start_stages_lap(start_stage stage);    // the time since the last lap goes to stage
const double* start_stages_last(void);       // seconds per stage, START_STAGE_COUNT of them
