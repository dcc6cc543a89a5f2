// The game's interface as the module declares it: every slot where the game's
// virtual table has it, and each call working on the state it came with.
#include "tests/platform.h"
#include "tests/train_fixture.h"

#include <cstdint>
#include <cstring>

namespace {

// The virtual-table slot of a member function: GCC's C++ ABI (Linux and MinGW alike)
// keeps a virtual function's table offset plus one in the pointer to member.
template <typename F>
long slot_of(F member)
{
    // The copy below takes only the first word, which holds the function's address or its table
    // offset; the second holds the adjustment of the object pointer.
    static_assert(sizeof member == 2 * sizeof(void*), "a pointer to member is two words");
    uintptr_t word;
    memcpy(&word, &member, sizeof word);
    // Offsets count bytes: with 8-byte pointers a word of 17 means offset 16, slot 2. An even word
    // is a plain function's address and gives -1, which matches no row.
    return word % 2 == 1 ? static_cast<long>((word - 1) / sizeof(void*)) : -1;
}

TEST(game_interface, every_slot_is_where_the_game_has_it)
{
    using I = ILuaBase;
    // The order of the rows is the expectation itself: row i must name the function the game has
    // in slot i, so a row may not be sorted or moved for looks.
    const struct {
        const char* name;
        long slot;
    } slots[] = {
        {"Top", slot_of(&I::Top)}, {"Push", slot_of(&I::Push)}, {"Pop", slot_of(&I::Pop)},
        {"GetTable", slot_of(&I::GetTable)}, {"GetField", slot_of(&I::GetField)},
        {"SetField", slot_of(&I::SetField)}, {"CreateTable", slot_of(&I::CreateTable)},
        {"SetTable", slot_of(&I::SetTable)}, {"SetMetaTable", slot_of(&I::SetMetaTable)},
        {"GetMetaTable", slot_of(&I::GetMetaTable)}, {"Call", slot_of(&I::Call)},
        {"PCall", slot_of(&I::PCall)}, {"Equal", slot_of(&I::Equal)}, {"RawEqual", slot_of(&I::RawEqual)},
        {"Insert", slot_of(&I::Insert)}, {"Remove", slot_of(&I::Remove)}, {"Next", slot_of(&I::Next)},
        {"NewUserdata", slot_of(&I::NewUserdata)}, {"ThrowError", slot_of(&I::ThrowError)},
        {"CheckType", slot_of(&I::CheckType)}, {"ArgError", slot_of(&I::ArgError)},
        {"RawGet", slot_of(&I::RawGet)}, {"RawSet", slot_of(&I::RawSet)},
        {"GetString", slot_of(&I::GetString)}, {"GetNumber", slot_of(&I::GetNumber)},
        {"GetBool", slot_of(&I::GetBool)}, {"GetCFunction", slot_of(&I::GetCFunction)},
        {"GetUserdata", slot_of(&I::GetUserdata)}, {"PushNil", slot_of(&I::PushNil)},
        {"PushString", slot_of(&I::PushString)}, {"PushNumber", slot_of(&I::PushNumber)},
        {"PushBool", slot_of(&I::PushBool)}, {"PushCFunction", slot_of(&I::PushCFunction)},
        {"PushCClosure", slot_of(&I::PushCClosure)}, {"PushUserdata", slot_of(&I::PushUserdata)},
        {"ReferenceCreate", slot_of(&I::ReferenceCreate)}, {"ReferenceFree", slot_of(&I::ReferenceFree)},
        {"ReferencePush", slot_of(&I::ReferencePush)}, {"PushSpecial", slot_of(&I::PushSpecial)},
        {"IsType", slot_of(&I::IsType)}, {"GetType", slot_of(&I::GetType)},
        {"GetTypeName", slot_of(&I::GetTypeName)}, {"CreateMetaTableType", slot_of(&I::CreateMetaTableType)},
        {"CheckString", slot_of(&I::CheckString)}, {"CheckNumber", slot_of(&I::CheckNumber)},
        {"ObjLen", slot_of(&I::ObjLen)}, {"GetAngle", slot_of(&I::GetAngle)},
        {"GetVector", slot_of(&I::GetVector)}, {"PushAngle", slot_of(&I::PushAngle)},
        {"PushVector", slot_of(&I::PushVector)}, {"SetState", slot_of(&I::SetState)},
        {"CreateMetaTable", slot_of(&I::CreateMetaTable)}, {"PushMetaTable", slot_of(&I::PushMetaTable)},
        {"PushUserType", slot_of(&I::PushUserType)}, {"SetUserType", slot_of(&I::SetUserType)},
    };
    static_assert(sizeof slots / sizeof slots[0] == game::ILUABASE_SLOTS, "one row per slot");
    // EXPECT rather than ASSERT lets the loop go on, so one function inserted in the wrong place
    // shows every name it shifted.
    for (long i = 0; i < game::ILUABASE_SLOTS; ++i) EXPECT_EQ(slots[i].slot, i) << slots[i].name;
}

// A handle without an interface gives the module nobody to report to: it returns 0.
TEST(game_interface, entry_points_survive_a_missing_state_or_interface)
{
    // The library is opened by hand, without a host, so that the entry points can be called with
    // states no running game would pass.
    void* library = library_open(VELOCITRAK_MODULE_PATH);
    ASSERT_NE(library, nullptr) << library_error();
    auto open = reinterpret_cast<int (*)(host_state*)>(library_symbol(library, "gmod13_open"));
    auto close = reinterpret_cast<int (*)(host_state*)>(library_symbol(library, "gmod13_close"));
    ASSERT_TRUE(open && close);
    // Two cases differ here: a null state pointer, and a state that exists but has its members
    // zeroed. The entry points have to test the state before they read the interface from it.
    host_state empty{};
    EXPECT_EQ(open(nullptr), 0);
    EXPECT_EQ(open(&empty), 0);
    // No open has succeeded by now, so close also has to cope with having nothing to undo.
    EXPECT_EQ(close(&empty), 0);
    EXPECT_EQ(close(nullptr), 0);
    library_close(library);
}

// Lua code that runs its body inside a coroutine and fails when the body raised.
std::string in_coroutine(const std::string& body)
{
    // coroutine.resume returns an error instead of raising it, so the first assert raises it again
    // for the caller. The status check catches a body that yielded: it would be 'suspended', not
    // 'dead'. The body shares its last line with the closing end, so it must not finish in a line
    // comment.
    return "local co = coroutine.create(function() " + body +
           " end)\n"
           "local ok, e = coroutine.resume(co)\n"
           "assert(ok, e)\n"
           "assert(coroutine.status(co) == 'dead')";
}

TEST_F(host_test, require_from_a_coroutine_opens_the_module_on_that_state)
{
    // The addon's global table is declared before the require, as load_module does; here the
    // require itself has to happen inside the coroutine, so load_module cannot be used.
    run("Railwright = {}");
    run(in_coroutine("require('velocitrak')"));
    EXPECT_EQ(string("type(Velocitrak)"), "table");
    // rfind with position 0 can match only at the start, so this tests that the console text
    // begins with the line.
    EXPECT_EQ(console_text().rfind("Railwright: DLL initialized", 0), 0u) << console_text();
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(host_test, table_calls_from_a_coroutine_read_the_coroutine_stack)
{
    // The module is opened on the main state and called from another one, so a function that kept
    // the state from opening would look for its arguments on the wrong stack.
    load_module();
    run(in_coroutine("Velocitrak.RegisterSystem('brakes', 'worker/echo.lua')\n"
                     "Velocitrak.SetTargetTime(12.5)\n"
                     "local ok, e = pcall(Velocitrak.SetSimulationFPS, 'fast')\n"
                     "assert(not ok and e:find('bad argument #1', 1, true), e)"));
    // load_module cleared the console, so this is the whole output of the coroutine: the
    // registration line and nothing from the two clock calls.
    EXPECT_EQ(console_text(), "Railwright: Registering system brakes [worker/echo.lua]\n");
    EXPECT_EQ(host->unbalanced_calls, 0);
}

TEST_F(train_test, a_train_run_from_a_coroutine_exchanges_messages)
{
    // coroutine_train is a global because the later coroutines, each a new one, have to reach the
    // same table.
    run(in_coroutine("Velocitrak.RegisterSystem('echo', 'worker/echo.lua')\n"
                     "coroutine_train = {}\n"
                     "Velocitrak.InitializeTrain(coroutine_train)\n"
                     "Velocitrak.SendMessage(coroutine_train, 7, 'ping', 'x', 1.5, 0)"));
    run("Velocitrak.SetTargetTime(10.5)");   // half a second past the train's start
    message m{};
    // The answer does not come at a fixed moment, so the loop polls until a message arrives or the
    // deadline passes. On a timeout m keeps its zeros and the check for id 7 fails.
    auto until = deadline();
    while (true) {
        // __m carries the results out of the coroutine to the main state. It is emptied first, so
        // a poll that fails cannot leave an earlier result behind.
        run("__m = {}\n" + in_coroutine("__m = {Velocitrak.RecvMessage(coroutine_train)}"));
        lua_getglobal(L(), "__m");
        // A message comes back as five values; a table of another length counts as nothing
        // received yet.
        bool got = lua_objlen(L(), -1) == 5;
        if (got) m = {number_at(1), string_at(2), string_at(3), number_at(4), number_at(5)};
        lua_pop(L(), 1);
        if (got || !before(until)) break;
    }
    EXPECT_EQ(m.id, 7);
    EXPECT_EQ(m.name1, "ping");
    EXPECT_EQ(m.value1, 1.5);
    run(in_coroutine("Velocitrak.DeinitializeTrain(coroutine_train)"));
    // The thread's last line is awaited before the final check, so the test also covers the end of
    // the train's run.
    wait_output("[!] Terminating thread\n");
    EXPECT_EQ(host->unbalanced_calls, 0);
}

}  // namespace
