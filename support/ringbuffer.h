// Single-producer/single-consumer queue of fixed-size slots, without a lock.
//
// Positions are slot addresses.  The ring is empty when read_pos == write_pos; the
// slot at write_pos never holds an unread message, so count slots hold count - 1.
// Only the producer moves write_pos and only the consumer moves read_pos; each
// publishes with release and loads the other's with acquire.  Each side also keeps
// a private copy of the other's position and reloads it only when the ring looks
// full (producer) or empty (consumer), so the shared lines move only when needed.
//
// Producer: ringbuffer_write_slot, fill the slot, ringbuffer_commit_write.
// Consumer: ringbuffer_read_slot; on 1 copy the slot out, then ringbuffer_commit_read.
//
// The operations on a live ring are defined here, so they inline into the callers'
// message paths; only making and freeing a ring are out of line.
#pragma once

#include "support/cache_line.h"

#include <atomic>
#include <cstdint>


struct ringbuffer {
    char* data;        // count * slot_size bytes, from the OS's pages
    char* last;        // data + slot_size * (count - 1)
    int32_t count;
    int32_t slot_size;
    alignas(CACHE_LINE) std::atomic<char*> write_pos;   // next slot to fill
    char* read_seen;   // producer's copy of read_pos
    alignas(CACHE_LINE) std::atomic<char*> read_pos;    // oldest unread slot
    char* write_seen;  // consumer's copy of write_pos
};

// Stores a new empty ring through out and returns 1; returns 0 with out null when
// count < 2, slot_size < 1, count * slot_size exceeds INT32_MAX or an allocation
// fails.  Each of its two allocations consults the FAULT_RING_ALLOC seam.  The
// slots are whole pages of their own, so a freed ring's memory goes back to the OS.
int ringbuffer_init(ringbuffer** out, int32_t count, int32_t slot_size);
void ringbuffer_free(ringbuffer* rb);   // null is a no-op

inline char* ringbuffer_next_slot(const ringbuffer* rb, char* p)
{
    return p == rb->last ? rb->data : p + rb->slot_size;
}

// Consumer: starts fetching the ring's three header lines, whose addresses need no
// load, so that a ringbuffer_refresh_and_prefetch after it finds them at hand.
inline void ringbuffer_prefetch_header(const ringbuffer* rb)
{
    __builtin_prefetch(rb);
    __builtin_prefetch(&rb->write_pos);
    __builtin_prefetch(&rb->read_pos);
}

// Consumer: refreshes its copy of the producer's position, as a read that found its
// copy used up would, and starts fetching the oldest unread slots (at most `most`
// of them), so that reads of many rings wait for those lines together.
inline void ringbuffer_refresh_and_prefetch(ringbuffer* rb, int most)
{
    rb->write_seen = rb->write_pos.load(std::memory_order_acquire);
    char* r = rb->read_pos.load(std::memory_order_relaxed);
    for (int n = 0; n < most && r != rb->write_seen; ++n, r = ringbuffer_next_slot(rb, r)) {
        const char* end = r + rb->slot_size;
        for (const char* line = r; line < end; line += CACHE_LINE) __builtin_prefetch(line);
        __builtin_prefetch(end - 1);   // a slot that starts mid-line ends in one more
    }
}

// Producer: starts fetching, for writing, the line of its position and the lines of
// the slot the next write fills, so that writes to many rings wait for them together.
inline void ringbuffer_prefetch_next_write(const ringbuffer* rb)
{
    const char* w = rb->write_pos.load(std::memory_order_relaxed);
    const char* end = w + rb->slot_size;
    for (const char* line = w; line < end; line += CACHE_LINE) __builtin_prefetch(line, 1);
    __builtin_prefetch(end - 1, 1);
}

// Producer side.  The slot given is always free, also when the ring is full.
inline void ringbuffer_write_slot(ringbuffer* rb, void** slot)
{
    *slot = rb->write_pos.load(std::memory_order_relaxed);
}

// 1 published, 0 full (nothing changes).
inline int ringbuffer_commit_write(ringbuffer* rb)
{
    char* n = ringbuffer_next_slot(rb, rb->write_pos.load(std::memory_order_relaxed));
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
inline int ringbuffer_has_message(ringbuffer* rb, char* r)
{
    if (r != rb->write_seen) return 1;
    rb->write_seen = rb->write_pos.load(std::memory_order_acquire);
    return r != rb->write_seen;
}

// Consumer side.  read_slot stores the oldest slot through slot when given and
// returns 1 when it holds a message, 0 when the ring is empty; with slot null it
// consumes that message at once.  commit_read only follows a read_slot that gave 1.
inline int ringbuffer_read_slot(ringbuffer* rb, void** slot)
{
    char* r = rb->read_pos.load(std::memory_order_relaxed);
    if (slot != nullptr) *slot = r;
    if (!ringbuffer_has_message(rb, r)) return 0;
    if (slot == nullptr) rb->read_pos.store(ringbuffer_next_slot(rb, r), std::memory_order_release);
    return 1;
}

inline void ringbuffer_commit_read(ringbuffer* rb)
{
    char* r = rb->read_pos.load(std::memory_order_relaxed);
    rb->read_pos.store(ringbuffer_next_slot(rb, r), std::memory_order_release);
}

// As read_slot, never consumes.
inline int ringbuffer_peek(ringbuffer* rb, void** slot)
{
    char* r = rb->read_pos.load(std::memory_order_relaxed);
    if (slot != nullptr) *slot = r;
    return ringbuffer_has_message(rb, r);
}

// Empties the ring; only while neither side is using it.
inline void ringbuffer_reset(ringbuffer* rb)
{
    rb->write_pos.store(rb->data, std::memory_order_relaxed);
    rb->read_pos.store(rb->data, std::memory_order_relaxed);
    rb->read_seen = rb->data;
    rb->write_seen = rb->data;
}
