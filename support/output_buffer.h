// The shared console output: every worker appends finished lines under output_lock,
// the game thread flushes them to the console.
//
// Lines are kept whole: a line that does not fit in the room left is dropped and
// counted, and the next flush ends its text with one line that says how many were
// lost.  A flush takes the text out of the buffer under the lock and shows it after
// releasing it, so the console call never runs with the lock held and a worker never
// waits on the console.
#pragma once

#include "support/text_buffer.h"
#include "support/thread.h"

// Guards the output buffer; created at module load, destroyed at unload.
extern lock_handle output_lock;

// Room for the text of lines; the rest of the buffer is kept for the drop report.
constexpr size_t OUTPUT_REPORT_ROOM = 128;
constexpr size_t OUTPUT_LINE_ROOM = TEXT_BUFFER_SIZE - 1 - OUTPUT_REPORT_ROOM;

// Shows one text on the console.  It may raise a host error (never return); the text
// it was given then counts as lost and the next flush reports it as dropped.  It must
// not flush again itself.
typedef void (*output_show)(const char* text, void* context);

void output_append(const char* line);

// Game thread only, with output_lock valid: forgets every line not yet shown and
// every count of dropped ones, so a new load starts with nothing to show.
void output_discard(void);

// Game thread only.  With nothing appended or dropped since the last flush it
// returns after one atomic load and calls nothing; otherwise it calls show once
// with every line appended since, in the order of the appends.
void output_flush(output_show show, void* context);
