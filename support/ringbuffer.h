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
#pragma once

#include "support/cache_line.h"

#include <atomic>
#include <cstdint>


struct ringbuffer {
    char* data;        // count * slot_size bytes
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
// fails.  Each of its two allocations consults the FAULT_RING_ALLOC seam.
int ringbuffer_init(ringbuffer** out, int32_t count, int32_t slot_size);
void ringbuffer_free(ringbuffer* rb);   // null is a no-op

// Producer side.  The slot given is always free, also when the ring is full.
void ringbuffer_write_slot(ringbuffer* rb, void** slot);
int ringbuffer_commit_write(ringbuffer* rb);   // 1 published, 0 full (nothing changes)

// Consumer side.  read_slot stores the oldest slot through slot when given and
// returns 1 when it holds a message, 0 when the ring is empty; with slot null it
// consumes that message at once.  commit_read only follows a read_slot that gave 1.
int ringbuffer_read_slot(ringbuffer* rb, void** slot);
void ringbuffer_commit_read(ringbuffer* rb);
int ringbuffer_peek(ringbuffer* rb, void** slot);   // as read_slot, never consumes

// Empties the ring; only while neither side is using it.
void ringbuffer_reset(ringbuffer* rb);
