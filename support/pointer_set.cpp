// Linear probing with backward-shift removal, so no tombstones build up.
#include "support/pointer_set.h"

#include <cstdint>
#include <cstdlib>

// The multiplication spreads the address bits and the shift takes the product's upper half. The
// mask picks a valid slot only while capacity is a nonzero power of two.
static size_t home_of(const pointer_set* set, const void* p)
{
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & (set->capacity - 1);
}

// Returns the slot holding p, or the free slot that ends its probe run. The loop relies on a free
// slot existing, which the growth limit in pointer_set_insert keeps true.
static size_t find_slot(const pointer_set* set, const void* p)
{
    size_t i = home_of(set, p);
    while (set->slots[i] && set->slots[i] != p) i = (i + 1) & (set->capacity - 1);
    return i;
}

static bool grow(pointer_set* set)
{
    size_t capacity = set->capacity ? set->capacity * 2 : 16;
    const void** slots = static_cast<const void**>(calloc(capacity, sizeof *slots));
    if (!slots) return false;
    pointer_set bigger = {slots, capacity, 0};
    // Members are placed afresh, as the wider mask can change their homes.
    for (size_t i = 0; i < set->capacity; ++i)
        if (set->slots[i]) bigger.slots[find_slot(&bigger, set->slots[i])] = set->slots[i];
    bigger.count = set->count;
    free(set->slots);
    *set = bigger;
    return true;
}

bool pointer_set_insert(pointer_set* set, const void* p)
{
    if (!p) return false;
    // At most half the slots fill: with 16, the eighth member fits and the ninth grows the table
    // to 32 first.
    if ((set->count + 1) * 2 > set->capacity && !grow(set)) return false;
    size_t i = find_slot(set, p);
    if (!set->slots[i]) {
        set->slots[i] = p;
        set->count++;
    }
    return true;
}

bool pointer_set_contains(const pointer_set* set, const void* p)
{
    return p && set->capacity && set->slots[find_slot(set, p)] == p;
}

void pointer_set_remove(pointer_set* set, const void* p)
{
    if (!pointer_set_contains(set, p)) return;
    size_t mask = set->capacity - 1, hole = find_slot(set, p);
    set->slots[hole] = nullptr;
    set->count--;
    // Pull later members of the probe run back over the hole.
    for (size_t i = (hole + 1) & mask; set->slots[i]; i = (i + 1) & mask) {
        size_t home = home_of(set, set->slots[i]);
        // A member moves only if the hole lies between its home and i, wrap included. With mask
        // 15, hole 15 and i 1, home 14 gives 3 >= 2 and moves; home 0 gives 1 >= 2 and stays.
        bool reachable_from_hole = ((i - home) & mask) >= ((i - hole) & mask);
        if (reachable_from_hole) {
            set->slots[hole] = set->slots[i];
            set->slots[i] = nullptr;
            hole = i;
        }
    }
}

void pointer_set_free(pointer_set* set)
{
    free(set->slots);
    *set = {nullptr, 0, 0};
}
