// Trains that fall behind: the catch-up jump's account, shown on the console at
// most once per CATCH_UP_REPORT_SECONDS of game time, and the share of the cpu
// among trains behind the target, so that they fall behind together.
#pragma once

#include <cstdint>

constexpr double CATCH_UP_REPORT_SECONDS = 10.0;

// One train's part in the shared figures; its worker thread only.
struct catch_up_share {
    bool joined;            // counted among the running trains
    int64_t lag_us;         // its lag as last published
    uint32_t jump_window;   // the report its last jump was counted in, plus one
};

// Worker: counts the train in and out; a share never joined counts nothing.
void catch_up_join(catch_up_share* share);
void catch_up_leave(catch_up_share* share);

// Worker, before a step: publishes how far behind the target the train is, and
// says whether it should let the others step first.  True only while most trains
// are behind and this one is well ahead of them: its cpu then goes to those that
// are further behind, wherever they run, instead of one train keeping pace while
// the rest fall further back.
bool catch_up_yields(catch_up_share* share, double lag);

// Worker: the train jumped ahead by that many seconds.
void catch_up_note_jump(catch_up_share* share, double seconds);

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
