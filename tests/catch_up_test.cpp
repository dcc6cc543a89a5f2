// Trains behind the target share what cpu there is: a train well ahead of the
// trains' mean lag lets them step first, but only while most trains are behind, so
// one heavy train never holds back trains that keep up.
#include "worker/catch_up.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

TEST(catch_up, a_train_well_ahead_yields_only_while_most_trains_are_behind)
{
    const struct {
        std::vector<double> others;   // the other trains' lags, in seconds
        double own;
        bool yields;
    } cases[] = {
        {{}, 0.0, false},              // alone
        {{0.8}, 0.0, false},           // one of two behind is not most
        {{0.8, 0.8}, 0.0, true},       // two of three, mean 0.53 s
        {{0.8, 0.0}, 0.0, false},      // one of three: a heavy train holds no one back
        {{0.8, 0.8}, 0.6, true},       // mean 0.73 s: more than 0.1 s ahead of it
        {{0.8, 0.8}, 0.7, false},      // mean 0.77 s: within 0.1 s
        {{50.0, 50.0}, 0.0, true},     // lags count up to a second, where a train jumps
        {{50.0, 50.0}, 0.9, false},
        {{0.8, 0.8}, NAN, false},      // no lag to compare
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own);
        std::vector<catch_up_share> others(c.others.size());
        for (size_t i = 0; i < others.size(); i++) {
            catch_up_join(&others[i]);
            catch_up_yields(&others[i], c.others[i]);
        }
        catch_up_share own;
        catch_up_join(&own);
        EXPECT_EQ(catch_up_yields(&own, c.own), c.yields);
        for (catch_up_share& other : others) catch_up_leave(&other);
        EXPECT_FALSE(catch_up_yields(&own, c.own));   // the others gone, it is alone
        catch_up_leave(&own);
    }
}

// After a jump the train is at the target: it no longer counts as behind.
TEST(catch_up, a_jump_leaves_the_train_at_the_target)
{
    catch_up_share a, b, c;
    for (catch_up_share* s : {&a, &b, &c}) catch_up_join(s);
    catch_up_yields(&a, 0.9);
    catch_up_yields(&b, 0.9);
    EXPECT_TRUE(catch_up_yields(&c, 0.0));
    catch_up_note_jump(&a, 1.5);
    EXPECT_FALSE(catch_up_yields(&c, 0.0));   // one of three behind now
    for (catch_up_share* s : {&a, &b, &c}) catch_up_leave(s);
}
