// Seams for tests through the host; only the testing module exports them.
#include "host/host_lists.h"
#include "host/start_stages.h"
#include "support/output_buffer.h"
#include "support/thread.h"
#include "worker/shared_clock.h"

// Puts a line into the output buffer as a worker's print does.
extern "C" void velocitrak_test_output_append(const char* line)
{
    output_append(line);
}

// Holds (1) or lets go (0) the output lock, as a worker's print takes it.
extern "C" void velocitrak_test_hold_output(int hold)
{
    output_hold(hold != 0);
}

extern "C" void velocitrak_test_clock(double* fps, double* target)
{
    *fps = simulation_fps.load(std::memory_order_relaxed);
    *target = target_time.load(std::memory_order_relaxed);
}

// 0: system_list, 1: load_list.
extern "C" const char* velocitrak_test_pair_list(int which)
{
    return which == 0 ? system_list : load_list;
}

// Whether starts time their stages; copies the last start's, in seconds, to out
// (START_STAGE_COUNT of them) unless it is null.  Returns their count.
extern "C" int velocitrak_test_start_stages(int on, double* out)
{
    start_stages_configure(on != 0);
    if (out)
        for (int i = 0; i < START_STAGE_COUNT; ++i) out[i] = start_stages_last()[i];
    return START_STAGE_COUNT;
}

// Worker threads parked for the next start.
extern "C" int velocitrak_test_parked_threads(void)
{
    return thread_parked_count();
}
