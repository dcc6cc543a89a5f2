// What the soak measures of its own process.
#pragma once

struct process_sample {
    long rss_kb;
    int threads;
};

process_sample sample_process(void);
