// The message ring and the message text rule: single-threaded edge cases, then one
// producer and one consumer racing through a small ring.
#include "support/fault_inject.h"
#include "support/ringbuffer.h"
#include "support/thread_msg.h"
#include "support/thread_sleep.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/mman.h>
#include <unistd.h>
// Both page tests depend on this: without it they skip, because a sanitizer puts its own allocator
// under the ring and page residency would then describe that allocator.
#define HAVE_PLAIN_MINCORE 1
#endif

namespace {

// Kept as a signed 32-bit value: with a plain sizeof, -MSG in the shape table would wrap to a huge
// unsigned number.
constexpr int32_t MSG = sizeof(thread_msg);

// unique_ptr skips its deleter for a null pointer, so a ring that failed to initialise is not
// passed to ringbuffer_free.
struct ring_deleter {
    void operator()(ringbuffer* rb) const { ringbuffer_free(rb); }
};
using ring_ptr = std::unique_ptr<ringbuffer, ring_deleter>;

// The result of init is dropped here; failure shows only as a null ring_ptr, so callers assert it
// is not null before using it.
ring_ptr new_ring(int32_t count)
{
    ringbuffer* rb = nullptr;
    ringbuffer_init(&rb, count, MSG);
    return ring_ptr(rb);
}

// Every field derives from seq, so a torn or stale slot cannot pass for another.
void fill(thread_msg* m, int32_t seq)
{
    char text[32];
    m->id = seq;
    snprintf(text, sizeof text, "first %d", seq);
    thread_msg_set_text(m->name1, text);
    snprintf(text, sizeof text, "second %d", seq);
    thread_msg_set_text(m->name2, text);
    // Halves of 32-bit integers are exact in a double, so same_as can compare with ==. Below, seq
    // is converted before it is negated, so even INT32_MIN could not overflow; seq 0 gives -0.0,
    // which still equals 0.0.
    m->value1 = seq * 0.5;
    m->value2 = -double(seq);
}

// Rebuilds the message seq should have produced and compares the text fields over their full
// width, so stale bytes behind the terminating NUL count as a mismatch too. This relies on
// thread_msg_set_text zero-filling the tail. The struct is not compared as one block because
// padding in want would be unset.
bool same_as(const thread_msg* m, int32_t seq)
{
    thread_msg want;
    fill(&want, seq);
    return m->id == want.id && memcmp(m->name1, want.name1, THREAD_MSG_TEXT) == 0 &&
           memcmp(m->name2, want.name2, THREAD_MSG_TEXT) == 0 && m->value1 == want.value1 &&
           m->value2 == want.value2;
}

// Maps a running message number to its slot address: in a ring of 5, message 12 belongs in slot 12
// % 5 = 2, at data + 2 * slot_size.
char* slot_at(ringbuffer* rb, int64_t nth)
{
    return rb->data + (nth % rb->count) * rb->slot_size;
}

// Fills the slot before knowing whether there is room, since only the commit can refuse. On 0 the
// filled slot stays uncommitted and the next push overwrites it.
int push(ringbuffer* rb, int32_t seq)
{
    void* slot;
    ringbuffer_write_slot(rb, &slot);
    fill(static_cast<thread_msg*>(slot), seq);
    return ringbuffer_commit_write(rb);
}

// The oldest message's id, released; -1 when the ring is empty.
int32_t pop(ringbuffer* rb)
{
    void* slot;
    if (!ringbuffer_read_slot(rb, &slot)) return -1;
    const thread_msg* m = static_cast<const thread_msg*>(slot);
    // The id is copied out before the commit, because after ringbuffer_commit_read the producer
    // may refill the slot. The check below proves only that the fields agree with each other;
    // order is left to the callers.
    int32_t id = m->id;
    EXPECT_TRUE(same_as(m, id)) << "message " << id << " is torn";
    ringbuffer_commit_read(rb);
    return id;
}

// Expects the ids of the half-open range [first, end) and then an empty ring; with first == end it
// checks emptiness alone. A failed ASSERT_EQ leaves this helper, not the calling test.
void expect_pops(ringbuffer* rb, int32_t first, int32_t end)
{
    for (int32_t seq = first; seq < end; seq++) {
        int32_t got = pop(rb);
        ASSERT_EQ(got, seq);
    }
    EXPECT_EQ(pop(rb), -1);
}

// 2 is the smallest usable count and holds a single message; 3 is not a power of two, so wrapping
// cannot depend on bit masks.
const int32_t counts[] = {2, 3, 64, 32768};

TEST(ringbuffer_init, refuses_bad_shapes)
{
    struct shape {
        int32_t count, slot_size;
        const char* why;
    };
    // The size rows sit on the limit: 65536 * 32768 is 2^31, one more than INT32_MAX, and
    // INT32_MAX / MSG + 1 is the smallest count whose byte total exceeds INT32_MAX.
    const shape cases[] = {
        {0, MSG, "no slot"},
        {1, MSG, "one slot holds nothing"},
        {-1, MSG, "negative count"},
        {INT32_MIN, MSG, "most negative count"},
        {2, 0, "empty slots"},
        {2, -MSG, "negative slot size"},
        {65536, 32768, "exactly 2 GiB"},
        {INT32_MAX / MSG + 1, MSG, "one slot past INT32_MAX bytes"},
        {INT32_MAX, INT32_MAX, "far past INT32_MAX bytes"},
    };
    for (const shape& c : cases) {
        ringbuffer bogus;
        // Starts out non-null, so the null check after the call proves that a refusing init clears
        // the caller's pointer instead of leaving it alone.
        ringbuffer* rb = &bogus;
        EXPECT_EQ(ringbuffer_init(&rb, c.count, c.slot_size), 0) << c.why;
        EXPECT_EQ(rb, nullptr) << c.why;
    }
}

TEST(ringbuffer_init, failed_allocation_hands_out_no_ring)
{
    struct failure {
        int nth;
        const char* which;
    };
    const failure cases[] = {{1, "record"}, {2, "slot storage"}};
    for (const failure& c : cases) {
        ringbuffer bogus;
        ringbuffer* rb = &bogus;
        velocitrak_test_fail_after(FAULT_RING_ALLOC, c.nth);
        EXPECT_EQ(ringbuffer_init(&rb, 32768, MSG), 0) << c.which;
        EXPECT_EQ(rb, nullptr) << c.which;
        // Set back to 0 before the retry, which must succeed with the same arguments and so shows
        // that the failed attempt did no lasting harm.
        velocitrak_test_fail_after(FAULT_RING_ALLOC, 0);
        ASSERT_EQ(ringbuffer_init(&rb, 32768, MSG), 1) << "after failing the " << c.which;
        ringbuffer_free(rb);
    }
}

TEST(ringbuffer_init, new_ring_is_empty)
{
    for (int32_t count : counts) {
        ring_ptr rb = new_ring(count);
        ASSERT_NE(rb, nullptr) << count;
        // last is the start of the final slot, not the end of the storage: for count 3 it is data
        // + 2 * MSG.
        EXPECT_EQ(rb->last, rb->data + int64_t{MSG} * (count - 1)) << count;
        void* slot = nullptr;
        EXPECT_EQ(ringbuffer_read_slot(rb.get(), &slot), 0) << count;
        // Even when it reports an empty ring, read_slot stores the current read position, which is
        // why slot is no longer null here.
        EXPECT_EQ(slot, rb->data) << count;
        EXPECT_EQ(ringbuffer_read_slot(rb.get(), nullptr), 0) << count;
        EXPECT_EQ(ringbuffer_peek(rb.get(), nullptr), 0) << count;
        ringbuffer_write_slot(rb.get(), &slot);
        EXPECT_EQ(slot, rb->data) << count;
    }
}

#ifdef HAVE_PLAIN_MINCORE
// Counts the pages of [p, p + len) that are in memory, or gives -1 when mincore fails. mincore
// needs a page-aligned start, so the range is widened: with 4096-byte pages, p 16 bytes into a
// page and len 8192, (16 + 8192 + 4095) / 4096 gives 3 pages. Only the low bit of each result byte
// is defined.
int resident_pages(const char* p, size_t len)
{
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    size_t pages = (reinterpret_cast<uintptr_t>(p) + len - start + page - 1) / page;
    std::vector<unsigned char> in(pages);
    if (mincore(reinterpret_cast<void*>(start), pages * page, in.data()) != 0) return -1;
    int n = 0;
    for (unsigned char b : in) n += b & 1;
    return n;
}
#endif

// Slots nobody wrote must stay unbacked pages; huge pages may back a few more.
TEST(ringbuffer_init, large_ring_touches_only_used_pages)
{
#ifdef HAVE_PLAIN_MINCORE
    ring_ptr rb = new_ring(1 << 18);
    ASSERT_NE(rb, nullptr);
    for (int32_t seq = 0; seq < 100; seq++) ASSERT_EQ(push(rb.get(), seq), 1);
    size_t bytes = size_t(1 << 18) * MSG;
    int pages = int(bytes / size_t(sysconf(_SC_PAGESIZE)));
    int resident = resident_pages(rb->data, bytes);
    // Also catches the -1 of a failed mincore, which would otherwise pass the upper bound below.
    EXPECT_GE(resident, 1);
    EXPECT_LT(resident, pages / 4) << "of " << pages;
#else
    GTEST_SKIP() << "needs Linux mincore and the plain allocator";
#endif
}

// A freed ring's slots go back to the system, however many of them were written:
// a heap that keeps freed blocks would let a server's memory grow with train churn.
TEST(ringbuffer_free, returns_the_slot_pages_to_the_system)
{
#ifdef HAVE_PLAIN_MINCORE
    const int32_t count = 32768;
    ring_ptr rb = new_ring(count);
    ASSERT_NE(rb, nullptr);
    for (int32_t seq = 0; seq < count - 1; seq++) ASSERT_EQ(push(rb.get(), seq), 1);
    // Address and length are saved because the record is gone after reset. The pointer is only
    // handed to mincore afterwards, never dereferenced.
    char* data = rb->data;
    size_t bytes = size_t(count) * MSG;
    ASSERT_GT(resident_pages(data, bytes), 0);
    rb.reset();
    EXPECT_EQ(resident_pages(data, bytes), -1) << "the slots are still mapped";
    // ENOMEM is how mincore reports unmapped pages, which tells this outcome apart from a call
    // refused for a bad argument.
    EXPECT_EQ(errno, ENOMEM);
#else
    GTEST_SKIP() << "needs Linux mincore and the plain allocator";
#endif
}

TEST(ringbuffer_capacity, holds_count_minus_one_then_refuses_intact)
{
    for (int32_t count : counts) {
        ring_ptr rb = new_ring(count);
        ASSERT_NE(rb, nullptr);
        for (int32_t seq = 0; seq < count - 1; seq++) ASSERT_EQ(push(rb.get(), seq), 1) << count;
        void* free_slot;
        ringbuffer_write_slot(rb.get(), &free_slot);
        // The refused push still writes its message into the free slot, so the pops below also
        // show that this slot overlaps no queued message.
        EXPECT_EQ(push(rb.get(), count - 1), 0) << count;
        void* again;
        ringbuffer_write_slot(rb.get(), &again);
        EXPECT_EQ(again, free_slot) << "a refused slot is handed out again, " << count;
        expect_pops(rb.get(), 0, count - 1);
    }
}

TEST(ringbuffer_capacity, one_read_makes_room_for_one)
{
    for (int32_t count : counts) {
        ring_ptr rb = new_ring(count);
        ASSERT_NE(rb, nullptr);
        for (int32_t seq = 0; seq < count - 1; seq++) ASSERT_EQ(push(rb.get(), seq), 1) << count;
        // With count 3, messages 0 and 1 fill the ring; popping 0 lets 2 in, 3 is refused, and 1
        // and 2 remain.
        EXPECT_EQ(pop(rb.get()), 0) << count;
        EXPECT_EQ(push(rb.get(), count - 1), 1) << count;
        EXPECT_EQ(push(rb.get(), count), 0) << count;
        expect_pops(rb.get(), 1, count);
    }
}

// Uneven bursts of writes and reads against a plain queue, over many laps: every
// result matches the model and the nth message accepted sits in slot nth % count.
TEST(ringbuffer_order, wrap_keeps_commit_order)
{
    for (int32_t count : {2, 3, 5, 64}) {
        ring_ptr rb = new_ring(count);
        ASSERT_NE(rb, nullptr);
        std::deque<int32_t> model;
        int64_t accepted = 0, taken = 0;
        int32_t seq = 0;
        // A fixed seed makes each run replay the same bursts; the unsigned arithmetic wraps by
        // definition.
        uint32_t lcg = 12345;
        while (taken < 20 * count) {
            lcg = lcg * 1103515245u + 12345u;
            // Bursts run from 0 to count, one more than the ring can hold, so both the full and
            // the empty edge get hit. The shifts keep the values non-negative, and so the
            // remainders.
            int writes = int(lcg >> 16) % (count + 1), reads = int(lcg >> 8) % (count + 1);
            // seq also advances on a refused push, so accepted ids have gaps and the model, not a
            // counter, says which id comes next.
            for (int i = 0; i < writes; i++, seq++) {
                bool room = int32_t(model.size()) < count - 1;
                ASSERT_EQ(push(rb.get(), seq), room ? 1 : 0) << count << " seq " << seq;
                if (room) model.push_back(seq), accepted++;
            }
            for (int i = 0; i < reads; i++) {
                void* slot;
                int has = ringbuffer_peek(rb.get(), &slot);
                ASSERT_EQ(has, model.empty() ? 0 : 1) << count;
                if (!has) break;
                EXPECT_EQ(static_cast<char*>(slot), slot_at(rb.get(), taken)) << count;
                ASSERT_EQ(pop(rb.get()), model.front()) << count;
                model.pop_front(), taken++;
            }
        }
        EXPECT_GT(accepted, 0);
    }
}

TEST(ringbuffer_read, null_out_consumes_exactly_the_oldest)
{
    struct step {
        int32_t queued;
        int result;
    };
    const step cases[] = {{0, 0}, {1, 1}, {3, 1}};
    for (const step& c : cases) {
        ring_ptr rb = new_ring(8);
        ASSERT_NE(rb, nullptr);
        for (int32_t seq = 0; seq < c.queued; seq++) ASSERT_EQ(push(rb.get(), seq), 1);
        EXPECT_EQ(ringbuffer_read_slot(rb.get(), nullptr), c.result) << c.queued;
        // A null read needs no commit: it moves read_pos on by one slot itself, and leaves it at
        // data when the ring was empty.
        EXPECT_EQ(rb->read_pos.load(), rb->data + (c.queued ? MSG : 0)) << c.queued;
        expect_pops(rb.get(), c.queued ? 1 : 0, c.queued);
    }
}

TEST(ringbuffer_peek, shows_the_oldest_without_consuming)
{
    ring_ptr rb = new_ring(4);
    ASSERT_NE(rb, nullptr);
    void* slot = nullptr;
    EXPECT_EQ(ringbuffer_peek(rb.get(), &slot), 0);
    ASSERT_EQ(push(rb.get(), 7), 1);
    ASSERT_EQ(push(rb.get(), 8), 1);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(ringbuffer_peek(rb.get(), &slot), 1);
        EXPECT_EQ(static_cast<thread_msg*>(slot)->id, 7);
    }
    expect_pops(rb.get(), 7, 9);
}

TEST(ringbuffer_reset, empties_the_ring_and_restarts_at_data)
{
    ring_ptr rb = new_ring(4);
    ASSERT_NE(rb, nullptr);
    for (int32_t seq = 0; seq < 3; seq++) ASSERT_EQ(push(rb.get(), seq), 1);
    // Moves the read position off data first; otherwise the check that the ring restarts at data
    // would prove nothing about it.
    EXPECT_EQ(pop(rb.get()), 0);
    ringbuffer_reset(rb.get());
    EXPECT_EQ(ringbuffer_read_slot(rb.get(), nullptr), 0);
    for (int32_t seq = 10; seq < 13; seq++) ASSERT_EQ(push(rb.get(), seq), 1);
    EXPECT_EQ(push(rb.get(), 13), 0);
    void* slot;
    ASSERT_EQ(ringbuffer_peek(rb.get(), &slot), 1);
    EXPECT_EQ(slot, rb->data);
    expect_pops(rb.get(), 10, 13);
}

struct text_case {
    std::string text;   // may hold a NUL
    std::string kept;
};

std::vector<text_case> text_cases()
{
    // Lengths 62, 63 and 64 straddle the cut. The last row passes its length explicitly, since the
    // string constructor would otherwise stop at the embedded NUL, as set_text does through c_str.
    return {
        {"", ""},
        {"brake", "brake"},
        {std::string(62, 'a'), std::string(62, 'a')},
        {std::string(63, 'b'), std::string(63, 'b')},
        {std::string(64, 'c'), std::string(63, 'c')},
        {std::string(200, 'd'), std::string(63, 'd')},
        {std::string("ab\0cd", 5), "ab"},
    };
}

TEST(ringbuffer_text, set_text_keeps_at_most_63_bytes_and_zero_fills)
{
    for (const text_case& c : text_cases()) {
        char field[THREAD_MSG_TEXT];
        // A non-zero pattern makes every byte that set_text fails to write visible.
        memset(field, 0x7f, sizeof field);
        thread_msg_set_text(field, c.text.c_str());
        EXPECT_EQ(std::string(field), c.kept) << c.text.size();
        for (size_t i = c.kept.size(); i < sizeof field; i++)
            ASSERT_EQ(field[i], 0) << "byte " << i << " of " << c.text.size();
    }
    char field[THREAD_MSG_TEXT];
    memset(field, 0x7f, sizeof field);
    thread_msg_set_text(field, nullptr);
    EXPECT_EQ(field[0], 0);
    EXPECT_EQ(field[THREAD_MSG_TEXT - 1], 0);
}

TEST(ringbuffer_text, texts_cross_the_ring_cut_to_63)
{
    // Two slots hold one message at a time and are used in turn, so from the third case on each
    // text lands on the remains of an earlier one.
    ring_ptr rb = new_ring(2);
    ASSERT_NE(rb, nullptr);
    for (const text_case& c : text_cases()) {
        void* slot;
        ringbuffer_write_slot(rb.get(), &slot);
        thread_msg* m = static_cast<thread_msg*>(slot);
        m->id = 1;
        thread_msg_set_text(m->name1, c.text.c_str());
        thread_msg_set_text(m->name2, c.text.c_str());
        m->value1 = m->value2 = 0.0;
        ASSERT_EQ(ringbuffer_commit_write(rb.get()), 1);
        ASSERT_EQ(ringbuffer_read_slot(rb.get(), &slot), 1);
        m = static_cast<thread_msg*>(slot);
        EXPECT_EQ(std::string(m->name1), c.kept) << c.text.size();
        EXPECT_EQ(std::string(m->name2), c.kept) << c.text.size();
        ringbuffer_commit_read(rb.get());
    }
}

// Random short stalls so that the ring runs full, empty and in between.  The
// stalls that hand the cpu over sleep instead of yielding: on cpus shared with
// other busy processes a yield gives them a whole slice each time.
struct jitter {
    uint64_t state;

    void pause()
    {
        // A xorshift step; the state must start non-zero, because zero would stay zero.
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        // Of 4096 values, 16 sleep briefly, one sleeps longer, 17 to 255 spin that many times and
        // the remaining 3840 do not pause. The volatile counter keeps the spin from being
        // optimised away.
        unsigned r = unsigned(state & 4095);
        if (r < 16)
            std::this_thread::sleep_for(std::chrono::microseconds(1));
        else if (r == 16)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        else if (r < 256)
            for (volatile unsigned i = 0; i < r; i = i + 1) {
            }
    }
};

// How each side waits while the ring is full or empty: parked until the other side
// moves, so on cpus shared with other busy threads the wait ends as soon as it does
// (a yield there hands the cpu to the busy threads for a whole slice).  A side reads
// the count before it tries the ring.  Relaxed throughout: the count orders nothing,
// so only the ring's own ordering carries the messages (the race detector sees no
// other edge); a wake missed that way ends at the park's timeout.
struct ring_turns {
    std::atomic<int32_t> moves{0};
    std::atomic<int32_t> waiting{0};

    int32_t seen(void) const { return moves.load(std::memory_order_relaxed); }

    void moved()
    {
        moves.fetch_add(1, std::memory_order_relaxed);
        if (waiting.load(std::memory_order_relaxed) > 0) thread_wake_all(&moves);
    }

    // Returns once moves differs from seen, or after the park ends, so callers must retry the ring
    // and not assume it changed. Short waits end in the spin; only then does the side announce
    // itself in waiting, and it looks at moves once more before parking.
    void wait_since(int32_t seen)
    {
        for (int spin = 0; spin < 200; ++spin)
            if (moves.load(std::memory_order_relaxed) != seen) return;
        waiting.fetch_add(1, std::memory_order_relaxed);
        if (moves.load(std::memory_order_relaxed) == seen) thread_park(&moves, seen, 0.01);
        waiting.fetch_sub(1, std::memory_order_relaxed);
    }
};

TEST(ringbuffer_threads, nothing_lost_duplicated_reordered_or_torn)
{
#ifdef __SANITIZE_THREAD__
    const int32_t total = 1000000;   // ten times slower under the race detector
#else
    const int32_t total = 3000000;
#endif
    ring_ptr rb = new_ring(64);
    ASSERT_NE(rb, nullptr);
    std::atomic<bool> producer_done{false};
    ring_turns turns;

    std::thread producer([&] {
        jitter j{0x9e3779b97f4a7c15u};
        for (int32_t seq = 0; seq < total; seq++) {
            void* slot;
            ringbuffer_write_slot(rb.get(), &slot);
            fill(static_cast<thread_msg*>(slot), seq);
            // seen is read before each attempt. Read after a refusal, it could already include the
            // read that made room, and the producer would park for a move that had happened. The
            // slot is not refilled, since a refused commit leaves it with the producer.
            for (int32_t seen = turns.seen(); !ringbuffer_commit_write(rb.get()); seen = turns.seen())
                turns.wait_since(seen);
            turns.moved();
            j.pause();
        }
        // The release pairs with the consumer's acquire, so a consumer that sees the flag also
        // sees the last commit. The move after it wakes a consumer parked on an empty ring.
        producer_done.store(true, std::memory_order_release);
        turns.moved();
    });

    int64_t received = 0, bad = 0;
    int32_t expected = 0, first_bad = -1;
    jitter j{0xd1b54a32d192ed03u};
    for (;;) {
        void* slot;
        // Every fifth message goes through peek and the consuming null read instead.
        bool by_peek = received % 5 == 4;
        int32_t seen = turns.seen();
        int has = by_peek ? ringbuffer_peek(rb.get(), &slot) : ringbuffer_read_slot(rb.get(), &slot);
        if (!has) {
            // The failed read may predate the final commits, so the ring is checked again after
            // the flag is seen; only an empty ring then means the end.
            if (producer_done.load(std::memory_order_acquire) && !ringbuffer_peek(rb.get(), nullptr))
                break;
            turns.wait_since(seen);
            continue;
        }
        thread_msg* m = static_cast<thread_msg*>(slot);
        if (!same_as(m, expected)) {
            if (bad++ == 0) first_bad = expected;
            // Picks up from the id that arrived, so one gap counts once: if 5 was due and 7 came,
            // bad rises by one and 8 is due next.
            expected = m->id;
        }
        expected++, received++;
        // Must come before the slot is released below, while the producer cannot yet write to it.
        memset(slot, 0xa5, MSG);   // a slot reused without a full refill shows up torn
        if (by_peek)
            EXPECT_EQ(ringbuffer_read_slot(rb.get(), nullptr), 1);
        else
            ringbuffer_commit_read(rb.get());
        turns.moved();
        j.pause();
    }
    producer.join();
    EXPECT_EQ(bad, 0) << "first wrong message where " << first_bad << " was due";
    // Needed beside the check on expected, which resynchronises after a gap and can reach total
    // even though messages were lost.
    EXPECT_EQ(received, total);
    EXPECT_EQ(expected, total);
}

}   // namespace
