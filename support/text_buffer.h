// Capacity shared by the module's static text buffers.
#pragma once

#include <cstddef>

// Every buffer holds at most TEXT_BUFFER_SIZE - 1 characters and a terminating NUL.
constexpr size_t TEXT_BUFFER_SIZE = 131072;

// Room for one console line, NUL included: a worker's print line, a formatted line of
// the module's own, a system's file name.
constexpr size_t CONSOLE_LINE_SIZE = 8192;
