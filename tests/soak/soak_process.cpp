/*
 * Reads resident memory in kB and the thread count from Linux's /proc/self/status; a value that
 * cannot be read there stays 0.
 */
#include "tests/soak/soak_process.h"

#include <cstdio>
#include <cstring>

process_sample sample_process(void)
{
    process_sample s{0, 0};
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return s;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (!strncmp(line, "VmRSS:", 6)) sscanf(line + 6, "%ld", &s.rss_kb);
        if (!strncmp(line, "Threads:", 8)) sscanf(line + 8, "%d", &s.threads);
    }
    fclose(f);
    return s;
}
