// Train start and stop; InitializeTrain and DeinitializeTrain are in host_functions.h.
#pragma once

// Finishes a start that a host error cut short: closes a worker state no thread
// owns, or stops a worker whose train was never bound.  Called before every start
// and at unload.
void train_start_recover(void);
