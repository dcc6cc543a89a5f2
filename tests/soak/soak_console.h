// The console as the soak sees it: every text Think showed, split into the
// workers' numbered lines, the module's terminating lines and its drop reports.
#pragma once

#include <string>
#include <vector>

struct console_totals {
    long long soak_lines = 0;        // numbered worker lines shown
    long long terminating = 0;       // "[!] Terminating thread" lines shown
    long long reported_dropped = 0;  // the sum of the module's drop reports
    long long gaps = 0;              // numbered lines missing between two shown ones
    long long disorder = 0;          // numbered lines shown twice or out of order
    long long unexpected = 0;        // lines of no known kind
    std::vector<long long> last_shown;   // per train uid: the highest line number shown
};

void console_take(console_totals* totals, const std::string& text);
