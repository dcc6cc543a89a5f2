// The clock every worker follows.  Only the game thread writes it (SetSimulationFPS,
// SetTargetTime); workers read it at any moment without a lock, so each value is an
// atomic and every access is one whole value.  Relaxed order: nothing else is
// published through it.  Load and unload leave both untouched.
#pragma once

#include <atomic>

extern std::atomic<double> simulation_fps;   // steps per simulated second
extern std::atomic<double> target_time;      // seconds on the game's CurTime base
