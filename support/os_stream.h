// Writing to the process's stderr without ever waiting: for reports made where a
// worker may hold the stream (stdio's lock, a full pipe), such as unload.
#pragma once

#include <cstddef>

constexpr size_t ERROR_STREAM_TEXT_MAX = 512;   // written whole or not at all up to this

// Never waits longer than ERROR_STREAM_WAIT_MS; false when the text was dropped
// (too long, the stream full, closed, or not writable without waiting).
constexpr int ERROR_STREAM_WAIT_MS = 200;
bool os_write_error_stream(const char* text, size_t size);
