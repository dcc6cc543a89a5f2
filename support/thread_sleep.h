// Sleeping, yielding, parking on a word, and the processor count.
#pragma once

#include <atomic>
#include <cstdint>

void thread_sleep(double seconds);   // 0.0: gives up the processor first, then sleeps 1 ms
void thread_pause_1ms(void);         // the same as thread_sleep(0.0): a yield, then 1 ms
int32_t thread_sleep_ms(double seconds);   // the millisecond count thread_sleep uses
int32_t thread_cpu_count(void);

// Parks the calling thread while *word holds expected, for at most seconds, to the
// resolution the OS waits with (whole milliseconds on Windows); it may return
// sooner.  thread_wake_all ends every park on word: change the word first.
void thread_park(std::atomic<int32_t>* word, int32_t expected, double seconds);
void thread_wake_all(std::atomic<int32_t>* word);
