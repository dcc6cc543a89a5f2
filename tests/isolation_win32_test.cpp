// The module's LuaJIT stays its own beside the host's lua51.dll.
//
// A DLL's calls into its own code are bound when it is linked, never by the
// loader, so what could still mix the two copies is the module taking Lua from
// another DLL or handing out functions that are not its own LuaJIT's.
#include "tests/platform.h"

#include <gtest/gtest.h>
#include <luajit.h>   // the module's: its version symbol's name
#include <string>

#define SYMBOL_NAME(sym) SYMBOL_TEXT(sym)
#define SYMBOL_TEXT(sym) #sym

namespace {

HMODULE owner_of(void* address)
{
    HMODULE owner = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(address), &owner);
    return owner;
}

TEST(module_isolation, module_lua_is_its_own_beside_the_hosts)
{
    void* host_lua = library_open("lua51.dll");
    ASSERT_NE(host_lua, nullptr) << library_error();
    void* module = library_open(VELOCITRAK_MODULE_PATH);
    ASSERT_NE(module, nullptr) << library_error();

    void* ours = library_symbol(module, "luaL_newstate");
    void* theirs = library_symbol(host_lua, "luaL_newstate");
    ASSERT_TRUE(ours && theirs);
    EXPECT_NE(ours, theirs);
    EXPECT_EQ(owner_of(ours), static_cast<HMODULE>(module));
    EXPECT_EQ(owner_of(theirs), static_cast<HMODULE>(host_lua));
    EXPECT_NE(library_symbol(module, SYMBOL_NAME(LUAJIT_VERSION_SYM)), nullptr);

    auto newstate = reinterpret_cast<lua_State* (*)()>(ours);
    auto openlibs = reinterpret_cast<void (*)(lua_State*)>(library_symbol(module, "luaL_openlibs"));
    auto loadstring = reinterpret_cast<int (*)(lua_State*, const char*)>(library_symbol(module, "luaL_loadstring"));
    auto pcall = reinterpret_cast<int (*)(lua_State*, int, int, int)>(library_symbol(module, "lua_pcall"));
    auto tolstring =
        reinterpret_cast<const char* (*)(lua_State*, int, size_t*)>(library_symbol(module, "lua_tolstring"));
    auto close = reinterpret_cast<void (*)(lua_State*)>(library_symbol(module, "lua_close"));
    ASSERT_TRUE(openlibs && loadstring && pcall && tolstring && close);

    lua_State* L = newstate();
    ASSERT_NE(L, nullptr);
    openlibs(L);
    ASSERT_EQ(loadstring(L, "return jit.version .. ' ' .. jit.arch .. ' ' .. tostring(#table.concat({1, 2}))"), 0);
    ASSERT_EQ(pcall(L, 0, 1, 0), 0);
    std::string result = tolstring(L, -1, nullptr);
    std::string tail = std::string(" ") + (sizeof(void*) == 8 ? "x64" : "x86") + " 2";
    EXPECT_EQ(result.rfind("LuaJIT 2.1.", 0), 0u) << result;
    EXPECT_EQ(result.compare(result.size() - tail.size(), tail.size(), tail), 0) << result;
    close(L);

    library_close(module);
    library_close(host_lua);
}

}  // namespace
