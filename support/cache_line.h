// Records that threads write on their own get cache lines of their own, so two
// threads never pass one line back and forth by accident.
#pragma once

#include <cstddef>
#include <cstdlib>
#ifdef _WIN32
#include <malloc.h>
#endif

// 64 bytes: the line of the x86 processors the servers run on; every alignas and
// allocation of a line uses this one figure.
constexpr size_t CACHE_LINE = 64;

// size must be a whole number of lines (as sizeof of an alignas(CACHE_LINE) record is).
inline void* cache_line_alloc(size_t size)
{
#ifdef _WIN32
    return _aligned_malloc(size, CACHE_LINE);
#else
    return aligned_alloc(CACHE_LINE, size);
#endif
}

inline void cache_line_free(void* p)
{
#ifdef _WIN32
    _aligned_free(p);
#else
    free(p);
#endif
}
