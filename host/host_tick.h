// The game's ticks as its SetTargetTime calls show them: how many so far, and what
// they tell the parked workers of the next one.  Game thread only.
#pragma once

#include <cstdint>

// From SetTargetTime, once the new target is stored.
void host_tick_note_call(void);

// SetTargetTime calls so far (wrapping).
uint32_t host_tick_count(void);

// At a load: the last map's ticks tell nothing of this one's, so the estimate and
// what the workers were told start again.
void host_tick_reset(void);
