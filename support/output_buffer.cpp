#include "support/output_buffer.h"

lock_handle output_lock = LOCK_INVALID;
