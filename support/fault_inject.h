// Test-only seam that makes chosen allocations and thread starts fail.  Disarmed it
// costs one relaxed atomic load.  Only the test build of the module exports the
// arming function.
#pragma once

enum fault_site {
    FAULT_MUTEX_ALLOC,
    FAULT_THREAD_ENTRY_ALLOC,
    FAULT_THREAD_START,
    FAULT_RING_ALLOC,
    FAULT_RECORD_ALLOC,
    FAULT_STATE_ALLOC,
    FAULT_PAIRS_ALLOC,
    FAULT_SITE_COUNT
};

bool fault_fires(fault_site site);

// Arms site so that its nth next use fails (1 = the very next); 0 disarms it.
extern "C" void velocitrak_test_fail_after(int site, int nth);
