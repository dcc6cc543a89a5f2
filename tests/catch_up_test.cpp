// Trains behind the target share what cpu there is: a train whose deficit (its lag
// plus what its jumps skipped since it last kept up) is well below the trains' mean
// lets them step first, but only while many trains are behind, so one heavy train
// never holds back trains that keep up; trains within 0.1 s of the target count as
// wanting nothing.
#include "worker/catch_up.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace {

// A train's state: its lag now, the seconds one jump skipped (0: none) and the
// simulated seconds it has stepped since that jump.
struct train_state {
    double lag;
    double jumped = 0.0;
    double stepped = 0.0;
};

// Publishes the state; returns whether the train yields at it.
bool enter(catch_up_share* share, train_state t)
{
    double clock = 100.0;
    if (t.jumped != 0.0) catch_up_note_jump(share, t.jumped, clock);
    return catch_up_yields(share, t.lag, clock + t.stepped);
}

}   // namespace

TEST(catch_up, a_train_yields_only_while_many_trains_are_behind_and_it_is_well_ahead_of_them)
{
    const struct {
        const char* what;
        std::vector<train_state> others;
        train_state own;
        bool yields;
    } cases[] = {
        {"alone", {}, {0.0}, false},
        {"one of two behind is not many", {{0.8}}, {0.0}, false},
        {"two of three behind, mean 0.53 s", {{0.8}, {0.8}}, {0.0}, true},
        {"a heavy train holds no one back", {{0.8}, {0.0}}, {0.0}, false},
        {"mean 0.73 s: more than 0.1 s ahead of it", {{0.8}, {0.8}}, {0.6}, true},
        {"mean 0.78 s: within 0.05 s", {{0.8}, {0.8}}, {0.75}, false},
        // A third of the trains stepping behind is many once there are three: among
        // many trains more are ahead than half would let yield.
        {"two of four behind", {{1.5}, {0.0}, {0.0}}, {0.2}, false},
        {"a third, three of six", {{1.5}, {1.5}, {0.0}, {0.0}, {0.0}}, {0.2}, true},
        {"fewer than a third", {{1.5}, {1.5}, {0.0}, {0.0}, {0.0}, {0.0}, {0.0}, {0.0}, {0.0}}, {0.2}, false},
        {"a lag counts whole, as the jump it makes will", {{50.0}, {50.0}}, {0.9}, true},
        {"", {{50.0}, {50.0}}, {49.95}, false},
        {"no lag to compare", {{0.8}, {0.8}}, {NAN}, false},
        // A jump leaves the train at the target but no less behind.
        {"jumped and starving, at the target", {{0.8}, {0.8}}, {0.0, 1.5}, false},
        {"jumped, behind the others' jumps", {{0.3, 5.0}, {0.3, 5.0}}, {0.0, 1.2}, true},
        {"the others jumped, it did not", {{0.2, 1.5}, {0.2, 1.5}}, {0.8}, true},
        {"the others jumped as far as it", {{0.2, 1.5}, {0.2, 1.5}}, {0.2, 1.5}, false},
        {"trains waiting at the target after their jumps want no cpu", {{0.0, 1.5}, {0.0, 1.5}}, {0.3}, false},
        {"", {{0.0, 1.5}, {0.3, 1.5}, {0.3, 1.5}}, {0.3}, true},
        // It has kept up again: a second stepped since the jump, lag within 0.1 s.
        {"kept up again: the jump forgotten", {{0.8}, {0.8}}, {0.05, 1.5, 1.0}, true},
        {"not a second stepped since", {{0.8}, {0.8}}, {0.05, 1.5, 0.5}, false},
        {"lag not within 0.1 s", {{0.8}, {0.8}}, {0.4, 1.5, 2.0}, false},
        {"an endless jump is held to a bound", {{0.8}, {0.8}}, {0.0, INFINITY}, false},
        {"a jump of NaN seconds skips nothing", {{0.8}, {0.8}}, {0.0, NAN}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<catch_up_share> others(c.others.size());
        catch_up_share own;
        for (catch_up_share& other : others) catch_up_join(&other);
        catch_up_join(&own);
        for (size_t i = 0; i < others.size(); i++) enter(&others[i], c.others[i]);
        EXPECT_EQ(enter(&own, c.own), c.yields);
        for (catch_up_share& other : others) catch_up_leave(&other);
        EXPECT_FALSE(catch_up_yields(&own, c.own.lag, 200.0));   // the others gone, it is alone
        catch_up_leave(&own);
    }
}

// A train that starts while many are behind starts as far back as they are on the
// mean, neither held back for the others' past nor ahead of them.
TEST(catch_up, a_train_that_joins_while_many_are_behind_starts_at_their_mean)
{
    catch_up_share a, b, early, late, later;
    for (catch_up_share* s : {&a, &b, &early}) catch_up_join(s);
    enter(&a, {0.5, 3.0});
    enter(&b, {0.5, 3.0});
    catch_up_join(&late);
    EXPECT_FALSE(catch_up_yields(&late, 0.5, 0.0));   // 2.3 s (the mean as it joined) + 0.5 s
    EXPECT_TRUE(catch_up_yields(&early, 0.5, 0.0));   // 0.5 s against a mean of 2.6 s
    for (catch_up_share* s : {&a, &b, &early}) catch_up_leave(s);
    catch_up_join(&later);   // one of one behind is not many: it starts at none
    EXPECT_TRUE(catch_up_yields(&later, 0.5, 0.0));   // 0.5 s against a mean of 1.7 s
    for (catch_up_share* s : {&late, &later}) catch_up_leave(s);
    // Everyone gone, the shared sum is back at zero: the mean is the new trains' own.
    catch_up_share x, y, z;
    for (catch_up_share* s : {&x, &y, &z}) catch_up_join(s);
    enter(&y, {0.8});
    enter(&z, {0.8});
    EXPECT_FALSE(catch_up_yields(&x, 0.75, 0.0));  // mean 0.78 s
    EXPECT_TRUE(catch_up_yields(&x, 0.6, 0.0));    // mean 0.73 s
    for (catch_up_share* s : {&x, &y, &z}) catch_up_leave(s);
}

// The rule never holds a train back for good: after a hundred yields in a row it
// steps once, as a train stuck in a long step shows the deficit it began it with.
TEST(catch_up, a_train_steps_once_after_a_hundred_yields_in_a_row)
{
    catch_up_share stuck[2], own;
    for (catch_up_share& s : stuck) catch_up_join(&s);
    catch_up_join(&own);
    for (catch_up_share& s : stuck) enter(&s, {0.8});
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 99; i++) ASSERT_TRUE(catch_up_yields(&own, 0.2, 0.0)) << i;
        EXPECT_FALSE(catch_up_yields(&own, 0.2, 0.0));
    }
    EXPECT_TRUE(catch_up_yields(&own, 0.2, 0.0));
    EXPECT_FALSE(catch_up_yields(&own, 0.75, 0.0));  // a step of its own starts the count again
    for (int i = 0; i < 99; i++) ASSERT_TRUE(catch_up_yields(&own, 0.2, 0.0)) << i;
    for (catch_up_share& s : stuck) catch_up_leave(&s);
    catch_up_leave(&own);
}

// A train that yields counts as not behind while it does: light trains that fell
// behind beside a heavy one never keep each other yielding, and once those still
// stepping have caught up the rest step too.
TEST(catch_up, trains_that_yield_count_as_not_behind)
{
    catch_up_share heavy, light[3];
    catch_up_join(&heavy);
    for (catch_up_share& l : light) catch_up_join(&l);
    enter(&heavy, {0.8, 5.0});
    EXPECT_FALSE(enter(&light[0], {0.3}));   // two of four behind
    EXPECT_TRUE(enter(&light[1], {0.3}));    // three of four, 0.4 s against a mean of 1.6 s
    EXPECT_TRUE(enter(&light[2], {0.3}));    // light[1] yields: three of four still
    EXPECT_TRUE(enter(&light[1], {0.3}));
    enter(&light[0], {0.0});                 // caught up: two of four behind, one yielding
    EXPECT_FALSE(enter(&light[1], {0.3}));
    EXPECT_TRUE(enter(&light[2], {0.3}));    // light[1] steps: three of four again
    enter(&light[1], {0.0});
    EXPECT_FALSE(enter(&light[2], {0.3}));
    catch_up_leave(&heavy);
    for (catch_up_share& l : light) catch_up_leave(&l);
}

// A train that ends its pass at the target waits there wanting no cpu: it counts
// as not behind, whatever it showed a step before.  One whose pass ended short of
// the target still counts.
TEST(catch_up, a_train_that_ends_its_pass_at_the_target_counts_as_not_behind)
{
    catch_up_share a, b, own;
    for (catch_up_share* s : {&a, &b, &own}) catch_up_join(s);
    enter(&a, {0.25, 2.0});   // a step of 0.25 s back
    enter(&b, {0.25, 2.0});
    EXPECT_TRUE(catch_up_yields(&own, 0.3, 0.0));   // 0.3 s against a mean of 1.6 s
    catch_up_pass_ends(&a, 0.3);
    EXPECT_TRUE(catch_up_yields(&own, 0.3, 0.0));
    catch_up_pass_ends(&a, 0.0);
    EXPECT_TRUE(catch_up_yields(&own, 0.3, 0.0));   // b and itself: two of three behind
    catch_up_pass_ends(&b, 0.05);
    EXPECT_FALSE(catch_up_yields(&own, 0.3, 0.0));  // itself alone
    for (catch_up_share* s : {&a, &b, &own}) catch_up_leave(s);
}
