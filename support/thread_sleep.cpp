// Sleeping, parking and the processor count: thin, checked wrappers over the backend.
#include "support/os_thread.h"
#include "support/thread_sleep.h"

#include <cstdint>

// Converts durations in seconds to the whole milliseconds or nanoseconds the OS calls take,
// clamping long ones before the cast.
int32_t thread_sleep_ms(double seconds)
{
    if (!(seconds > 0.001)) return 1;   // also NaN
    // The cast truncates, so the added 0.5 rounds to nearest: 0.0026 gives 3.1, then 3.
    double ms = seconds * 1000.0 + 0.5;
    if (ms >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(ms);
}

void thread_sleep(double seconds)
{
    if (seconds == 0.0) os_yield();
    os_sleep_ms(thread_sleep_ms(seconds));
}

void thread_pause_1ms(void)
{
    thread_sleep(0.0);
}

void thread_park(std::atomic<int32_t>* word, int32_t expected, double seconds)
{
    if (!(seconds > 0.0)) return;   // also NaN
    double ns = seconds * 1e9;
    // 9.2e18 lies just below the int64_t limit, keeping the cast defined.
    os_park(word, expected, ns >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(ns));
}

void thread_wake_all(std::atomic<int32_t>* word)
{
    os_wake_all(word);
}

int32_t thread_cpu_count(void)
{
    return os_cpu_count();
}
