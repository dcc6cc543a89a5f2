// Capacity shared by the module's static text buffers.
#pragma once

#include <cstddef>

// Every buffer holds at most TEXT_BUFFER_SIZE - 1 characters and a terminating NUL.
constexpr size_t TEXT_BUFFER_SIZE = 131072;
