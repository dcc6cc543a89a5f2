/*
 * Charges the time between clock readings to the stage that each lap names as just ended.
 */
#include "host/start_stages.h"

#include <chrono>

// Game thread only, as starts are.
static bool timing;
static double stage_seconds[START_STAGE_COUNT];
static std::chrono::steady_clock::time_point last_lap;

void start_stages_configure(bool on)
{
    timing = on;
}

void start_stages_begin(void)
{
    if (!timing) return;
    for (double& seconds : stage_seconds) seconds = 0.0;
    last_lap = std::chrono::steady_clock::now();
}

void start_stages_lap(start_stage stage)
{
    if (!timing) return;
    auto now = std::chrono::steady_clock::now();
    // Added, not assigned: SCRIPTS and FILE_READ lap again for each script loaded.
    stage_seconds[stage] += std::chrono::duration<double>(now - last_lap).count();
    last_lap = now;
}

// Returns the live array, which the next timed start zeroes.
const double* start_stages_last(void)
{
    return stage_seconds;
}
