// The shared console output that workers print into and the game thread flushes.
#pragma once

#include "support/thread.h"

// Guards the output buffer; created at module load, destroyed at unload.
extern lock_handle output_lock;
