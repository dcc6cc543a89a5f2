// The lists RegisterSystem and LoadSystem fill (pair lists, game thread only).
#pragma once

#include "support/pair_list.h"

// Registered systems (name, script file); read by every train start, never emptied
// while the module is loaded.
extern char system_list[TEXT_BUFFER_SIZE];
// Pending LoadSystems entries (name, value); used and emptied by the next train start.
extern char load_list[TEXT_BUFFER_SIZE];
