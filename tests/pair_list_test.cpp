// Pair lists on their own: format, walk, refusals and the edge of capacity.
#include "support/pair_list.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<std::string, std::string>> pairs;

// Copies out each whole pair until a null cursor ends the walk. The fields come as text and
// length, so each copy takes exactly that many characters and needs no terminator.
static pairs walk(const char* list)
{
    pairs out;
    pair_field first, second;
    for (const char* cursor = list; (cursor = pair_list_next(cursor, &first, &second));)
        out.emplace_back(std::string(first.text, first.length), std::string(second.text, second.length));
    return out;
}

class pair_list_test : public ::testing::Test {
protected:
    // Static, so one buffer serves all the tests, and SetUp has to zero it before each one.
    static char list[TEXT_BUFFER_SIZE];
    void SetUp() override { memset(list, 0, sizeof list); }
};
char pair_list_test::list[TEXT_BUFFER_SIZE];

TEST_F(pair_list_test, empty_list_walks_to_nothing)
{
    EXPECT_TRUE(walk(list).empty());
}

TEST_F(pair_list_test, walk_hands_out_pairs_in_order_with_empty_fields_and_leaves_list_unchanged)
{
    const pairs stored = {{"Brakes", "brakes.lua"}, {"", "only_second"}, {"only_first", ""},
                          {"", ""},                 {"Brakes", "brakes.lua"}};
    for (const auto& p : stored) ASSERT_EQ(pair_list_append(list, p.first.c_str(), p.second.c_str()), PAIR_STORED);
    const std::string before(list);
    // Each field ends in its own newline. After only_first come four: one for that field, one for
    // its empty partner and two for the empty pair.
    EXPECT_EQ(before, "Brakes\nbrakes.lua\n\nonly_second\nonly_first\n\n\n\nBrakes\nbrakes.lua\n");
    EXPECT_EQ(walk(list), stored);
    EXPECT_EQ(walk(list), stored) << "a second walk sees the same pairs";
    EXPECT_EQ(std::string(list), before);
}

TEST_F(pair_list_test, field_with_newline_is_refused_and_later_pairs_stay_intact)
{
    // Newline is the separator, so a field containing one would shift the pairs after it: "a\nb"
    // with "c" would read back as a and b, with c left to pair with the next field.
    const std::pair<const char*, const char*> refused[] = {
        {"a\nb", "c"}, {"a", "b\nc"}, {"\n", ""}, {"", "\n"}, {"x\n", "\ny"}};
    ASSERT_EQ(pair_list_append(list, "first", "1"), PAIR_STORED);
    for (const auto& p : refused) {
        SCOPED_TRACE(std::string(p.first) + "|" + p.second);
        EXPECT_EQ(pair_list_append(list, p.first, p.second), PAIR_HAS_NEWLINE);
        // A refusal writes nothing, even when the first field was fine and only the second was
        // not.
        EXPECT_EQ(std::string(list), "first\n1\n");
    }
    ASSERT_EQ(pair_list_append(list, "second", "2"), PAIR_STORED);
    EXPECT_EQ(walk(list), (pairs{{"first", "1"}, {"second", "2"}}));
}

// The list holds TEXT_BUFFER_SIZE - 1 characters; a pair of n characters of text
// takes n + 2.
TEST_F(pair_list_test, pair_is_stored_whole_or_not_at_all_at_the_edge_of_capacity)
{
    const size_t room = TEXT_BUFFER_SIZE - 1;
    const std::string filler(room - 100, 'f');
    ASSERT_EQ(pair_list_append(list, filler.c_str(), ""), PAIR_STORED);   // 98 left
    // 98 characters remain, so up to 96 of text fit: 50 + 47 needs 99 and is refused, 50 + 46
    // needs 98 and fills the list. The order matters, as the last case relies on the one before it
    // having left no room.
    const struct {
        size_t first, second;
        pair_append_result result;
    } cases[] = {
        {97, 0, PAIR_NO_ROOM}, {0, 97, PAIR_NO_ROOM}, {50, 47, PAIR_NO_ROOM},
        {1 << 20, 0, PAIR_NO_ROOM}, {0, 1 << 20, PAIR_NO_ROOM}, {50, 46, PAIR_STORED},
        {0, 0, PAIR_NO_ROOM},   // exactly full: not even an empty pair fits
    };
    pairs expected = {{filler, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.second));
        const std::string first(c.first, 'a'), second(c.second, 'b');
        const std::string before(list);
        EXPECT_EQ(pair_list_append(list, first.c_str(), second.c_str()), c.result);
        if (c.result == PAIR_STORED) {
            expected.emplace_back(first, second);
        } else {
            EXPECT_EQ(std::string(list), before);
        }
        EXPECT_EQ(walk(list), expected);
    }
    EXPECT_EQ(strlen(list), room);
    EXPECT_EQ(list[room], '\0');
}

TEST_F(pair_list_test, walk_stops_at_a_pair_without_its_second_newline)
{
    // A pair counts once its second newline is there: in "a\nb\nc\nd" the walk gives a and b, then
    // stops because nothing ends d.
    const struct {
        const char* text;
        pairs expected;
    } cases[] = {
        {"a\nb", {}},
        {"a", {}},
        {"a\nb\nc", {{"a", "b"}}},
        {"a\nb\nc\nd", {{"a", "b"}}},
        {"a\nb\nc\nd\n", {{"a", "b"}, {"c", "d"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(walk(c.text), c.expected);
    }
}

TEST_F(pair_list_test, clear_empties_and_append_starts_again)
{
    pair_list_append(list, "a", "b");
    pair_list_clear(list);
    EXPECT_TRUE(walk(list).empty());
    pair_list_append(list, "c", "d");
    // Comparing the whole string shows that the cleared pair leaves nothing before or after the
    // new one.
    EXPECT_EQ(std::string(list), "c\nd\n");
}
