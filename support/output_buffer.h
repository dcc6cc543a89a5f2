// The shared console output: every worker appends finished lines under the buffer's
// lock, the game thread flushes them to the console.
//
// Lines are kept whole: a line that does not fit in the room left is dropped and
// counted, and the next flush ends its text with one line that says how many were
// lost.  A flush takes the text out of the buffer under the lock and shows it after
// releasing it, so the console call never runs with the lock held and a worker never
// waits on the console.
#pragma once

#include "support/text_buffer.h"
#include "support/thread.h"

// Room for the text of lines; the rest of the buffer is kept for the reports of
// dropped and cut lines.
constexpr size_t OUTPUT_REPORT_ROOM = 256;
constexpr size_t OUTPUT_LINE_ROOM = TEXT_BUFFER_SIZE - 1 - OUTPUT_REPORT_ROOM;

// Shows one text on the console; false when it may not have (a host error it caught):
// the text then counts as lost and the next flush reports it as dropped.  It always
// returns, and a flush it makes meanwhile (an addon's detour of the console) does
// nothing: the lines appended since wait for the next flush.
typedef bool (*output_show)(const char* text, void* context);

// Game thread only: makes the buffer's lock (or takes back the one a close kept) and
// forgets every line not yet shown and every count of dropped ones, so a new load
// starts with nothing to show.  False, and the buffer unusable, when no lock can be
// made.
bool output_open(void);

// How a close leaves the lock: destroyed; kept alive for threads that may still
// append (the next open takes it back); or forgotten unused, as a thread stopped by
// force may have died holding it.
enum output_close_mode { OUTPUT_CLOSE_DESTROY, OUTPUT_CLOSE_KEEP, OUTPUT_CLOSE_ABANDON };
void output_close(output_close_mode mode);

// Between open and close, from any thread; also after a close that kept the lock.
void output_append(const char* line);

// One writer's lines that still wait for a flush: the flush they wait for and how
// many, kept under the buffer's lock.  Zero-initialised before first use.
struct output_tally {
    unsigned long long round;
    unsigned long long lines;
};

// output_append, counting the line in tally (when not null) if it was kept, and, when
// cut is not 0, the line as one cut short by that many characters.
void output_append_counted(const char* line, output_tally* tally, size_t cut = 0);

// Game thread only: how many of tally's lines no flush has taken yet.
unsigned long long output_unshown(const output_tally* tally);

// Game thread, for tests: takes (true) or lets go (false) the lock appends take, so
// a test can show that an append waits on it.
void output_hold(bool hold);

// The lines that end a flush's text when some were dropped (the count as its one
// %llu) or cut (the lines and the characters left out, two %llu).  Both together
// must fit OUTPUT_REPORT_ROOM.
struct output_reports {
    const char* dropped;
    const char* cut;
};

// Game thread only.  With nothing appended or dropped since the last flush, or from
// inside a show, it returns after one test and calls nothing; otherwise it calls show
// once with every line appended since, in the order of the appends, ending with the
// reports of the lines dropped and cut among them.
void output_flush(const output_reports& reports, output_show show, void* context);

// Game thread only: whether the next output_flush calls show.  Once true it stays
// true until a flush, since workers can only add to what is due.
bool output_flush_due(void);
