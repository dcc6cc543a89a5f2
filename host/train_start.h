// Train start and stop; InitializeTrain and DeinitializeTrain are train_start_functions.
#pragma once

// Finishes a start that a host error cut short: closes the worker state it was
// loading scripts into.  Called as every start ends and at unload.
void train_start_recover(void);
