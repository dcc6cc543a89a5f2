// Trains that fall behind: the catch-up jump's account, shown on the console at
// most once per CATCH_UP_REPORT_SECONDS of game time, and the share of the cpu
// among trains behind the target, so that they fall behind together.
#pragma once

#include <cstdint>

constexpr double CATCH_UP_REPORT_SECONDS = 10.0;

// One train's part in the shared figures; its worker thread only.  Its deficit is
// the simulated time it did not step since it last kept up: its lag plus what its
// jumps skipped, so a jump leaves a starved train as far back as it was.
struct catch_up_share {
    bool joined = false;         // counted among the running trains
    bool counted = false;        // counted as behind and stepping
    int64_t deficit_us = 0;      // its deficit as last published
    int64_t skipped_us = 0;      // skipped by its jumps since it last kept up
    double jumped_at = 0.0;      // its clock after its last jump
    uint32_t jump_window = 0;    // the report its last jump was counted in, plus one
    uint32_t yields_in_row = 0;
};

// Worker: counts the train in and out; a share never joined counts nothing.  A
// train that joins while many are behind starts at the trains' mean deficit.
void catch_up_join(catch_up_share* share);
void catch_up_leave(catch_up_share* share);

// Worker, before a step at its clock: publishes its deficit, and says whether it
// should let the others step first.  True only while many trains are behind and
// this one's deficit is well below their mean: its cpu then goes to those that are
// further behind, wherever they run, instead of one train keeping pace while the
// rest fall further back; never a hundred times in a row.  A train that has
// stepped a second since its last jump and is within 0.1 s of the target forgets
// what it skipped.
bool catch_up_yields(catch_up_share* share, double lag, double clock);

// Worker, after a pass: a train that ended it within 0.1 s of the target counts as
// not behind while it waits (what it showed before its last step was a step back).
void catch_up_pass_ends(catch_up_share* share, double lag);

// Worker: the train jumped ahead by that many seconds, to that clock.
void catch_up_note_jump(catch_up_share* share, double seconds, double clock);

struct catch_up_report {
    uint32_t trains;   // trains that jumped since the last report
    uint32_t jumps;
    double seconds;    // simulated seconds they skipped, in all
};

// Game thread, at load: forgets the jumps of an earlier load and when it reported.
void catch_up_reset_report(void);

// Game thread: the jumps since the last report, when there were some and the last
// report is CATCH_UP_REPORT_SECONDS of game time (now) old or more.
bool catch_up_take_report(double now, catch_up_report* out);
