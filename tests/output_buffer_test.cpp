// The output buffer on its own: whole lines, drop reports, and many appending threads
// against one flushing thread.
#include "support/output_buffer.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

static bool collect(const char* text, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(text);
    return true;
}

class output_buffer_test : public ::testing::Test {
protected:
    std::vector<std::string> shown;

    void SetUp() override
    {
        ASSERT_TRUE(output_open());
        flush();
        shown.clear();
    }
    void TearDown() override
    {
        output_close(OUTPUT_CLOSE_DESTROY);
    }
    void flush() { output_flush({dropped_format, cut_format}, collect, &shown); }
    static constexpr const char* dropped_format = "Railwright: %llu line(s) of worker output dropped\n";
    static constexpr const char* cut_format = "Railwright: %llu line(s) of worker output cut short, %llu character(s) left out\n";
};

static std::string dropped_line(unsigned long long count)
{
    return "Railwright: " + std::to_string(count) + " line(s) of worker output dropped\n";
}

TEST_F(output_buffer_test, nothing_appended_means_no_show)
{
    flush();
    output_append("");   // an empty line leaves the buffer empty
    flush();
    EXPECT_TRUE(shown.empty());
}

TEST_F(output_buffer_test, lines_are_shown_once_whole_and_in_order)
{
    output_append("one\n");
    output_append("two ");
    output_append("three\n");
    flush();
    flush();
    output_append("four\n");
    flush();
    EXPECT_EQ(shown, (std::vector<std::string>{"one\ntwo three\n", "four\n"}));
}

// The room for lines is OUTPUT_LINE_ROOM characters, whatever the split.
TEST_F(output_buffer_test, line_that_does_not_fit_is_dropped_whole_and_reported)
{
    const struct {
        size_t first, second;
        bool second_kept;
    } cases[] = {
        {OUTPUT_LINE_ROOM, 0, false},   // empty second line: nothing to keep or drop
        {OUTPUT_LINE_ROOM - 1, 1, true},
        {OUTPUT_LINE_ROOM - 1, 2, false},
        {OUTPUT_LINE_ROOM + 1, 5, true},
        {10, TEXT_BUFFER_SIZE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.second));
        shown.clear();
        const std::string first(c.first, 'a'), second(c.second, 'b');
        output_append(first.c_str());
        output_append(second.c_str());
        output_append("tail\n");   // never fits after a full buffer, always after a dropped first
        flush();
        ASSERT_EQ(shown.size(), 1u);
        const bool first_kept = c.first <= OUTPUT_LINE_ROOM;
        std::string expected = first_kept ? first : "";
        if (c.second_kept) expected += second;
        const bool tail_kept = expected.size() + 5 <= OUTPUT_LINE_ROOM;
        if (tail_kept) expected += "tail\n";
        const int dropped = !first_kept + (c.second > 0 && !c.second_kept) + !tail_kept;
        if (dropped) expected += dropped_line(dropped);
        EXPECT_EQ(shown[0].size(), expected.size());
        EXPECT_TRUE(shown[0] == expected);
        EXPECT_LT(shown[0].size(), TEXT_BUFFER_SIZE);
    }
}

// A reopen after a close that kept the lock: the lock serves again, and nothing of
// the last load is shown.
TEST_F(output_buffer_test, reopen_forgets_waiting_lines_and_drop_counts)
{
    output_append("left over\n");
    std::string line(OUTPUT_LINE_ROOM, 'x');
    output_append(line.c_str());   // dropped: counted for the next flush
    output_close(OUTPUT_CLOSE_KEEP);
    ASSERT_TRUE(output_open());
    flush();
    EXPECT_TRUE(shown.empty());
    output_append("fresh\n");
    flush();
    EXPECT_EQ(shown, (std::vector<std::string>{"fresh\n"}));
}

// Several producers print sequence-numbered lines while the test thread flushes; every
// line arrives once, whole and in its producer's order, or is counted as dropped.
TEST_F(output_buffer_test, concurrent_appends_lose_nothing_silently)
{
    const int producers = 4, lines_each = 20000;
    std::atomic<int> running{producers};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, &running] {
            char line[64];
            for (int i = 0; i < lines_each; ++i) {
                snprintf(line, sizeof line, "worker %d line %d\n", p, i);
                output_append(line);
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) flush();
    for (std::thread& t : threads) t.join();
    flush();

    std::vector<int> next(producers, 0);
    long long received = 0, dropped = 0;
    for (const std::string& text : shown) {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "a torn line";
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            int p, i;
            unsigned long long n;
            if (sscanf(line.c_str(), "worker %d line %d", &p, &i) == 2) {
                ASSERT_TRUE(p >= 0 && p < producers) << line;
                ASSERT_GE(i, next[p]) << "repeated or out of order: " << line;
                next[p] = i + 1;
                received++;
            } else {
                ASSERT_EQ(sscanf(line.c_str(), "Railwright: %llu line(s) of worker output dropped", &n), 1) << line;
                ASSERT_EQ(at, text.size()) << "the drop report ends its flush";
                dropped += static_cast<long long>(n);
            }
        }
    }
    EXPECT_EQ(received + dropped, static_cast<long long>(producers) * lines_each);
}
