// The fixed-format message that trains and the game exchange through rings.
#pragma once

#include "support/ringbuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t THREAD_MSG_TEXT = 64;   // bytes per text field, its NUL included

struct thread_msg {
    int32_t id;
    char name1[THREAD_MSG_TEXT];
    char name2[THREAD_MSG_TEXT];
    alignas(8) double value1;   // i386 aligns a double member to 4 only: one layout everywhere
    alignas(8) double value2;
};

// The same layout on every target: 4 bytes of padding before value1.
static_assert(offsetof(thread_msg, name1) == 4 && offsetof(thread_msg, name2) == 68,
              "thread_msg text fields moved");
static_assert(offsetof(thread_msg, value1) == 136 && offsetof(thread_msg, value2) == 144 &&
              sizeof(thread_msg) == 152 && alignof(thread_msg) == 8,
              "thread_msg is not laid out with 8-byte doubles");

// Copies text up to its first NUL, at most 63 bytes, and zero-fills the rest of the
// field, so the field always ends in NUL and holds no stale bytes.  Null is "".
void thread_msg_set_text(char field[THREAD_MSG_TEXT], const char* text);

// A message number from a Lua number: truncated toward zero, saturated to the
// int32 range, NaN as 0, so every input has one defined result.
inline int32_t thread_msg_id(double number)
{
    if (!(number == number)) return 0;
    if (number >= 2147483647.0) return INT32_MAX;
    if (number <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(number);
}

// Producer: fills the ring's free slot with one message and publishes it, for both
// directions alike; a full ring drops it and changes nothing (false).
inline bool thread_msg_send(ringbuffer* ring, double id, const char* name1, const char* name2, double value1,
                            double value2)
{
    void* slot;
    ringbuffer_write_slot(ring, &slot);
    thread_msg* msg = static_cast<thread_msg*>(slot);
    msg->id = thread_msg_id(id);
    thread_msg_set_text(msg->name1, name1);
    thread_msg_set_text(msg->name2, name2);
    msg->value1 = value1;
    msg->value2 = value2;
    return ringbuffer_commit_write(ring) != 0;
}

// Consumer: copies the oldest message out and releases its slot, false when the
// ring is empty.  The caller hands Lua only the copy: Lua's allocations may run a
// finalizer that receives from the same ring, or that stops the train whose worker
// then frees it.
inline bool thread_msg_take(ringbuffer* ring, thread_msg* out)
{
    void* slot;
    if (!ringbuffer_read_slot(ring, &slot)) return false;
    memcpy(out, slot, sizeof *out);
    ringbuffer_commit_read(ring);
    return true;
}
