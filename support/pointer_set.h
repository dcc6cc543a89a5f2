// A set of pointers with open addressing, for lookups that must not allocate.
// Inserting may grow the table; lookups and removals never allocate.
#pragma once

#include <cstddef>

struct pointer_set {
    const void** slots;   // null marks a free slot
    size_t capacity;      // a power of two, or 0 before the first insert
    size_t count;
};

bool pointer_set_insert(pointer_set* set, const void* p);   // false when out of memory
bool pointer_set_contains(const pointer_set* set, const void* p);
void pointer_set_remove(pointer_set* set, const void* p);
void pointer_set_free(pointer_set* set);
