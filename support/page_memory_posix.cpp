/*
 * Serves page blocks from private anonymous mmap mappings, which the kernel zero-fills.
 */
#include "support/page_memory.h"

#include <sys/mman.h>

void* page_alloc(size_t size)
{
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Failure arrives as MAP_FAILED, not null.
    return p == MAP_FAILED ? nullptr : p;
}

void page_free(void* p, size_t size)
{
    if (p != nullptr) munmap(p, size);
}
