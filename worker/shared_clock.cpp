// The clock's two values: 100 steps a second and a target of 0 until the game sets them.
#include "worker/shared_clock.h"

std::atomic<double> simulation_fps{100.0};
std::atomic<double> target_time{0.0};
