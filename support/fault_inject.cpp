/*
 * Counts down the uses of each armed site and fails the one that reaches zero.
 */
#include "support/fault_inject.h"

#include <atomic>

static std::atomic<int> countdown[FAULT_SITE_COUNT];

bool fault_fires(fault_site site)
{
    std::atomic<int>& c = countdown[site];
    int n = c.load(std::memory_order_relaxed);
    // A failed exchange reloads n, so only one racing thread takes the 1.
    while (n > 0 && !c.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    return n == 1;
}

extern "C" void velocitrak_test_fail_after(int site, int nth)
{
    if (site < 0 || site >= FAULT_SITE_COUNT) return;
    // A negative nth disarms, like 0.
    countdown[site].store(nth < 0 ? 0 : nth, std::memory_order_relaxed);
}
