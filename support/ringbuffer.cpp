/*
 * Makes and frees rings whose header sits in cache-line memory and whose slots are separate pages,
 * handing out a ring only when both allocations succeeded.
 */
#include "support/ringbuffer.h"

#include <new>

#include "support/cache_line.h"
#include "support/fault_inject.h"
#include "support/page_memory.h"

static size_t slot_bytes(const ringbuffer* rb)
{
    return size_t(rb->count) * size_t(rb->slot_size);
}

int ringbuffer_init(ringbuffer** out, int32_t count, int32_t slot_size)
{
    *out = nullptr;
    // Widening to 64 bits first keeps the product from overflowing before the comparison.
    if (count < 2 || slot_size < 1 || int64_t{count} * slot_size > INT32_MAX) return 0;
    static_assert(alignof(ringbuffer) == CACHE_LINE && sizeof(ringbuffer) % CACHE_LINE == 0, "whole lines");
    void* mem = fault_fires(FAULT_RING_ALLOC) ? nullptr : cache_line_alloc(sizeof(ringbuffer));
    if (mem == nullptr) return 0;
    size_t bytes = size_t(count) * size_t(slot_size);
    char* data = fault_fires(FAULT_RING_ALLOC) ? nullptr : static_cast<char*>(page_alloc(bytes));
    if (data == nullptr) {
        cache_line_free(mem);
        return 0;
    }
    ringbuffer* rb = new (mem) ringbuffer;
    rb->data = data;
    // With 4 slots of 152 bytes, last is data + 456, where ringbuffer_next_slot wraps to data.
    rb->last = data + size_t(slot_size) * size_t(count - 1);
    rb->count = count;
    rb->slot_size = slot_size;
    rb->write_pos.store(data, std::memory_order_relaxed);
    rb->read_pos.store(data, std::memory_order_relaxed);
    rb->read_seen = data;
    rb->write_seen = data;
    *out = rb;
    return 1;
}

void ringbuffer_free(ringbuffer* rb)
{
    if (rb == nullptr) return;
    // The slots go first, as their address and size are read from the header.
    page_free(rb->data, slot_bytes(rb));
    rb->~ringbuffer();
    cache_line_free(rb);
}
