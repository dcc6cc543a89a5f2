/*
 * Serves page blocks directly from VirtualAlloc.
 */
#include "support/page_memory.h"

#include <windows.h>

void* page_alloc(size_t size)
{
    if (size == 0) return nullptr;
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void page_free(void* p, size_t)
{
    // MEM_RELEASE requires size 0 and frees the whole reservation.
    if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}
