// Messages between the game and a train's worker, both ways.
#include "tests/train_fixture.h"

#include <climits>

namespace {

// Ids lose their fraction toward zero, so 2.9 arrives as 2 and -2.9 as -2; NaN arrives as 0, and
// values beyond the 32-bit range stop at its ends. A text keeps at most 63 bytes and ends at its
// first zero byte, so 64 y's arrive as 63 and 'cut\0here' as "cut".
TEST_F(train_test, message_fields_cross_both_ways)
{
    const struct {
        const char* id;
        const char* text;
        double want_id;
        std::string want_text;
    } cases[] = {
        {"7", "string.rep('x', 63)", 7, std::string(63, 'x')},
        {"2.9", "string.rep('y', 64)", 2, std::string(63, 'y')},
        {"-2.9", "string.rep('z', 100)", -2, std::string(63, 'z')},
        {"0/0", "'cut\\0here'", 0, "cut"},
        {"1e12", "''", INT32_MAX, ""},
        {"-1e12", "'short'", INT32_MIN, "short"},
    };
    start("train", {"echo"});
    // All six messages are queued before the target moves, so the single step at 10.0 finds them
    // all and each echo carries that same time.
    for (const auto& c : cases)
        run(std::string("Velocitrak.SendMessage(train, ") + c.id + ", " + c.text + ", 'second', 1.5, -2)");
    target(10.25);
    for (const auto& c : cases) {
        message m = recv("train");
        EXPECT_EQ(m.id, c.want_id) << c.id;
        EXPECT_EQ(m.name1, c.want_text) << c.id;
        EXPECT_EQ(m.name2, "second");
        EXPECT_EQ(m.value1, 1.5);
        EXPECT_EQ(m.value2, 10.0);   // the echo puts the step time here
    }
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(train_test, worker_side_conversions_and_argument_errors)
{
    start("train", {"worker_sends"});
    target(10.25);
    // The ids come back under the same conversion rules as on the game side, in the order they
    // were sent.
    for (double want : {7.0, 2.0, -2.0, 0.0, double(INT32_MAX), double(INT32_MIN)}) {
        message m = recv("train");
        EXPECT_EQ(m.id, want);
        EXPECT_EQ(m.name1, std::string(63, 'w'));
        EXPECT_EQ(m.name2, "a");
        EXPECT_EQ(m.value1, 0.5);
        EXPECT_EQ(m.value2, -0.5);
    }
    // The worker's SendMessage takes no train, so argument 3 is the second text; a number there is
    // refused, not converted.
    wait_output("bad argument #3");
    EXPECT_NE(output.find("(string expected, got number)"), std::string::npos) << output;
}

TEST_F(train_test, game_side_argument_errors_come_before_the_lookup)
{
    // The table is bound to no train, which alone would pass silently, so an error here proves the
    // arguments are checked first. The calls miss the last value, give the id as a string, a text
    // as a number and a text as nil.
    const char* calls[] = {
        "Velocitrak.SendMessage({}, 1, 'a', 'b', 1)",
        "Velocitrak.SendMessage({}, '1', 'a', 'b', 1, 2)",
        "Velocitrak.SendMessage({}, 1, 2, 'b', 1, 2)",
        "Velocitrak.SendMessage({}, 1, 'a', nil, 1, 2)",
    };
    for (const char* call : calls) EXPECT_NE(run_error(call).find("bad argument"), std::string::npos) << call;
    run("Velocitrak.SendMessage({}, 1, 'a', 'b', 1, 2)");   // unbound: silently nothing
    // select counts the results: an unbound train yields none at all, not a single nil.
    EXPECT_EQ(number("select('#', Velocitrak.RecvMessage({}))"), 0);
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(train_test, only_a_bound_record_is_ever_reached)
{
    start("train", {"echo"});
    start("other", {"echo"});
    // The userdata is saved first because stopping the train sets the field to nil; it then stands
    // for a binding that has ended.
    run("saved = train._sim_userdata; Velocitrak.DeinitializeTrain(train)");
    const char* forgeries[] = {"saved", "io.stdout", "5", "'text'", "{}"};
    for (const char* value : forgeries) {
        run(std::string("fake = {_sim_userdata = ") + value + "}");
        run("Velocitrak.SendMessage(fake, 1, 'a', 'b', 1, 2)");
        EXPECT_EQ(number("select('#', Velocitrak.RecvMessage(fake))"), 0) << value;
        run("Velocitrak.DeinitializeTrain(fake)");
    }
    // The forged calls, stops included, must leave the other running train untouched.
    run("Velocitrak.SendMessage(other, 9, 'still', 'works', 1, 2)");
    target(10.25);
    EXPECT_EQ(recv("other").id, 9);
}

TEST_F(train_test, a_full_to_sim_ring_drops_and_recovers)
{
    start("train", {"echo"});
    // No step is due yet, so nothing drains the ring while it fills: 32767 messages fit and one is
    // left over.
    run("for i = 1, 32768 do Velocitrak.SendMessage(train, i, '', '', 0, 0) end");
    target(10.25);
    for (int i = 1; i <= 32767; ++i) {
        message m = recv("train");
        ASSERT_EQ(m.id, i);
    }
    // Waiting for the pass to end makes the empty receive below conclusive, not merely early.
    settle("train");
    message m;
    EXPECT_FALSE(try_recv("train", &m));   // the 32768th was dropped
    run("Velocitrak.SendMessage(train, -5, '', '', 0, 0)");
    target(10.5);
    EXPECT_EQ(recv("train").id, -5);
}

TEST_F(train_test, a_full_from_sim_ring_drops_and_recovers)
{
    start("train", {"flood"});
    target(10.25);
    // Nothing is received until the worker has finished its pass; an earlier receive would free
    // room and let more than 32767 messages through.
    settle("train");
    for (int i = 1; i <= 32767; ++i) {
        message m = recv("train");
        ASSERT_EQ(m.id, i);
    }
    message m;
    EXPECT_FALSE(try_recv("train", &m));
    target(10.5);
    EXPECT_EQ(recv("train").name1, "after");
}

// A finalizer (__gc) may run at any allocation, also while RecvMessage pushes the
// message it took, and it may receive from the same train: each message still comes
// once, on both sides.  40000 receives for 32767 queued messages, each leaving
// garbage whose finalizer receives too.
TEST_F(train_test, a_finalizer_that_receives_inside_a_receive_gets_the_next_message)
{
    start("flooder", {"flood"});
    start("receiver", {"finalizer_receives"});
    // This fills the receiver's ring exactly, before its first step, so no message is dropped and
    // the expected count is exact.
    run("for i = 1, 32767 do Velocitrak.SendMessage(receiver, i, '', '', 0, 0) end");
    target(10.25);
    settle("flooder");
    // Level 2 in debug.getinfo is the function the finalizer interrupted, which tells whether it
    // ran inside RecvMessage. Receives beyond the 32767 messages give a nil id, which take
    // ignores.
    run(R"(
        local seen, once, again, inside = {}, 0, 0, 0
        local recv = Velocitrak.RecvMessage
        local function take(id)
          if id == nil then return end
          if seen[id] then again = again + 1 else seen[id] = true; once = once + 1 end
        end
        local function finalizer()
          if debug.getinfo(2, "f").func == recv then inside = inside + 1 end
          take(recv(flooder))
        end
        for _ = 1, 40000 do
          getmetatable(newproxy(true)).__gc = finalizer
          take(recv(flooder))
        end
        collectgarbage()
        game_side = {once, again, inside})");
    EXPECT_EQ(string("game_side[1]"), "32767");
    EXPECT_EQ(string("game_side[2]"), "0");   // ids that came twice
    // Zero here would mean the nested receive never happened and the counts above proved nothing
    // about it.
    EXPECT_NE(string("game_side[3]"), "0");   // finalizers that ran inside RecvMessage
    message worker_side = recv("receiver");
    EXPECT_EQ(worker_side.id, 32767);
    EXPECT_EQ(worker_side.value1, 0);
    EXPECT_GT(worker_side.value2, 0);
}

}  // namespace
