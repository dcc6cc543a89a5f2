/*
 * Splits console text into lines and adds each to totals the caller keeps, so a worker's numbering
 * is checked across calls. Lines are recognised by their wording, and one that matches nothing is
 * echoed to stderr and counted.
 */
#include "tests/soak/soak_console.h"

#include <cstdio>
#include <cstring>

static void take_numbered(console_totals* t, long long uid, long long seq)
{
    if (uid < 0) return (void)t->unexpected++;
    if (static_cast<size_t>(uid) >= t->last_shown.size()) t->last_shown.resize(uid + 1, 0);
    long long& last = t->last_shown[uid];
    // A late number stays counted in the gap it left earlier.
    if (seq <= last) {
        t->disorder++;
        return;
    }
    // With last at 3, seq 7 adds 3; a new uid starts from 0.
    t->gaps += seq - last - 1;
    last = seq;
    t->soak_lines++;
}

static void take_line(console_totals* t, const char* line)
{
    long long uid, seq, n;
    if (sscanf(line, "soak\t%lld\t%lld", &uid, &seq) == 2) return take_numbered(t, uid, seq);
    if (!strcmp(line, "[!] Terminating thread")) return (void)t->terminating++;
    int end = 0;   // the whole report read, not just its count
    if (sscanf(line, "Railwright: %lld line(s) of worker output dropped%n", &n, &end) == 1 && end > 0) {
        t->reported_dropped += n;
        return;
    }
    // Trains fall behind and jump when the machine is short of cpu.
    if (!strncmp(line, "Railwright: ", 12) && strstr(line, " fell more than a second behind and jumped ahead")) return;
    fprintf(stderr, "soak: unexpected console line: %.200s\n", line);
    t->unexpected++;
}

void console_take(console_totals* totals, const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack a newline; nothing is carried into the next call.
        if (end == std::string::npos) end = text.size();
        take_line(totals, text.substr(start, end - start).c_str());
        start = end + 1;
    }
}
