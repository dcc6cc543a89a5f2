#include "support/output_buffer.h"

#include <atomic>
#include <cstdio>
#include <cstring>

static lock_handle output_lock = LOCK_INVALID;
static bool output_lock_kept;   // left alive by a close while threads might still append

// Two buffers: workers fill one while the game thread shows the other.
static char output_space[2][TEXT_BUFFER_SIZE];

// Guarded by output_lock.
static char* output_buffer = output_space[0];
static size_t output_used;
static unsigned long long output_lines;
static unsigned long long output_dropped;
static unsigned long long output_cut_lines;
static unsigned long long output_cut_characters;
static unsigned long long output_round;   // flushes that took the buffer's text

// Set under the lock when something awaits the next flush; read without it.
static std::atomic<bool> output_waiting{false};

// Game thread only: lines, shown or reported, handed to a show that failed.
static unsigned long long lines_in_show;
// Game thread only: a show is running, so the other buffer is the one workers fill.
static bool showing;

void output_append(const char* line)
{
    output_append_counted(line, nullptr);
}

void output_append_counted(const char* line, output_tally* tally, size_t cut)
{
    size_t length = strlen(line);
    if (length == 0) return;   // nothing to show, as for an empty buffer
    lock_handle held = lock_enter(output_lock);
    if (length <= OUTPUT_LINE_ROOM - output_used) {
        memcpy(output_buffer + output_used, line, length + 1);
        output_used += length;
        output_lines++;
        if (cut > 0) {
            output_cut_lines++;
            output_cut_characters += cut;
        }
        if (tally) {
            if (tally->round != output_round) *tally = output_tally{output_round, 0};
            tally->lines++;
        }
    } else {
        output_dropped++;
    }
    output_waiting.store(true, std::memory_order_relaxed);
    lock_leave(held);
}

void output_hold(bool hold)
{
    static lock_handle held = LOCK_INVALID;
    if (hold) {
        held = lock_enter(output_lock);
    } else {
        lock_leave(held);
        held = LOCK_INVALID;
    }
}

struct taken_text {
    char* text;
    size_t used;
    unsigned long long lines;
    unsigned long long dropped;
    unsigned long long cut_lines;
    unsigned long long cut_characters;
};

// Swaps the buffers under the lock and hands back what was in the full one.
static taken_text output_take(void)
{
    lock_enter(output_lock);
    taken_text taken{output_buffer, output_used, output_lines, output_dropped, output_cut_lines, output_cut_characters};
    output_buffer = output_buffer == output_space[0] ? output_space[1] : output_space[0];
    output_buffer[0] = '\0';
    output_used = 0;
    output_lines = 0;
    output_dropped = 0;
    output_cut_lines = 0;
    output_cut_characters = 0;
    output_round++;
    output_waiting.store(false, std::memory_order_relaxed);
    lock_leave(output_lock);
    return taken;
}

unsigned long long output_unshown(const output_tally* tally)
{
    lock_enter(output_lock);
    unsigned long long lines = tally->round == output_round ? tally->lines : 0;
    lock_leave(output_lock);
    return lines;
}

bool output_open(void)
{
    if (!output_lock_kept) output_lock = lock_create();
    if (output_lock == LOCK_INVALID) return false;
    output_take();   // lines the previous load's workers left are not this load's
    lines_in_show = 0;
    return true;
}

void output_close(output_close_mode mode)
{
    output_lock_kept = mode == OUTPUT_CLOSE_KEEP;
    if (output_lock_kept) return;
    if (mode == OUTPUT_CLOSE_DESTROY) lock_destroy(output_lock);
    output_lock = LOCK_INVALID;
}

bool output_flush_due(void)
{
    // Not from inside a show: swapping then would hand workers the text being shown.
    return !showing && (output_waiting.load(std::memory_order_relaxed) || lines_in_show > 0);
}

void output_flush(const output_reports& reports, output_show show, void* context)
{
    if (!output_flush_due()) return;
    taken_text taken = output_take();
    unsigned long long dropped = taken.dropped + lines_in_show;
    // The line room leaves OUTPUT_REPORT_ROOM free behind the text for these.
    char* report = taken.text + taken.used;
    size_t room = OUTPUT_REPORT_ROOM + 1;
    if (dropped > 0) {
        int n = snprintf(report, room, reports.dropped, dropped);
        if (n > 0 && size_t(n) < room) report += n, room -= size_t(n);
    }
    if (taken.cut_lines > 0) snprintf(report, room, reports.cut, taken.cut_lines, taken.cut_characters);
    showing = true;
    bool shown = show(taken.text, context);
    showing = false;
    // Lost when show failed: reported as dropped, never shown twice.
    lines_in_show = shown ? 0 : taken.lines + dropped;
}
