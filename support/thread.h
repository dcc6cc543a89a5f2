// The thread library in one include: the registry, the pool of threads made ahead,
// sleeping and the processor count, and locks.
#pragma once

#include "support/lock.h"
#include "support/thread_pool.h"
#include "support/thread_registry.h"
#include "support/thread_sleep.h"
