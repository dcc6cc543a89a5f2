// Memory straight from the operating system's page allocator, for big blocks that
// must go back to the system when freed: the C heap may keep freed blocks mapped.
// Zero-filled; pages are backed only once touched.  One backend per OS.
#pragma once

#include <cstddef>

void* page_alloc(size_t size);          // null on failure or size 0
void page_free(void* p, size_t size);   // size as allocated; null is a no-op
