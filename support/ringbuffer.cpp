#include "support/ringbuffer.h"

#include <cstdlib>
#include <new>

#include "support/cache_line.h"
#include "support/fault_inject.h"

static inline char* next_slot(const ringbuffer* rb, char* p)
{
    return p == rb->last ? rb->data : p + rb->slot_size;
}

int ringbuffer_init(ringbuffer** out, int32_t count, int32_t slot_size)
{
    *out = nullptr;
    if (count < 2 || slot_size < 1 || int64_t{count} * slot_size > INT32_MAX) return 0;
    static_assert(alignof(ringbuffer) == CACHE_LINE && sizeof(ringbuffer) % CACHE_LINE == 0, "whole lines");
    void* mem = fault_fires(FAULT_RING_ALLOC) ? nullptr : cache_line_alloc(sizeof(ringbuffer));
    if (mem == nullptr) return 0;
    // calloc, not malloc + memset: slots nobody writes stay unbacked pages.
    char* data = fault_fires(FAULT_RING_ALLOC) ? nullptr
                 : static_cast<char*>(calloc(size_t(count), size_t(slot_size)));
    if (data == nullptr) {
        cache_line_free(mem);
        return 0;
    }
    ringbuffer* rb = new (mem) ringbuffer;
    rb->data = data;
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
    free(rb->data);
    rb->~ringbuffer();
    cache_line_free(rb);
}

void ringbuffer_write_slot(ringbuffer* rb, void** slot)
{
    *slot = rb->write_pos.load(std::memory_order_relaxed);
}

int ringbuffer_commit_write(ringbuffer* rb)
{
    char* n = next_slot(rb, rb->write_pos.load(std::memory_order_relaxed));
    if (n == rb->read_seen) {
        // Acquire: the consumer is done with every slot before the position it published.
        rb->read_seen = rb->read_pos.load(std::memory_order_acquire);
        if (n == rb->read_seen) return 0;
    }
    rb->write_pos.store(n, std::memory_order_release);
    return 1;
}

// 1 when the slot at r holds a message; refreshes the consumer's copy only when
// the ring looks empty.  Acquire: the slot's contents are at least as new as the
// position that published them.
static inline int has_message(ringbuffer* rb, char* r)
{
    if (r != rb->write_seen) return 1;
    rb->write_seen = rb->write_pos.load(std::memory_order_acquire);
    return r != rb->write_seen;
}

int ringbuffer_read_slot(ringbuffer* rb, void** slot)
{
    char* r = rb->read_pos.load(std::memory_order_relaxed);
    if (slot != nullptr) *slot = r;
    if (!has_message(rb, r)) return 0;
    if (slot == nullptr) rb->read_pos.store(next_slot(rb, r), std::memory_order_release);
    return 1;
}

void ringbuffer_commit_read(ringbuffer* rb)
{
    char* r = rb->read_pos.load(std::memory_order_relaxed);
    rb->read_pos.store(next_slot(rb, r), std::memory_order_release);
}

int ringbuffer_peek(ringbuffer* rb, void** slot)
{
    char* r = rb->read_pos.load(std::memory_order_relaxed);
    if (slot != nullptr) *slot = r;
    return has_message(rb, r);
}

void ringbuffer_reset(ringbuffer* rb)
{
    rb->write_pos.store(rb->data, std::memory_order_relaxed);
    rb->read_pos.store(rb->data, std::memory_order_relaxed);
    rb->read_seen = rb->data;
    rb->write_seen = rb->data;
}
