// The module's LuaJIT stays its own when the process already has another copy.
//
// This program exports its own lua_pushcclosure and lua_call and puts another
// shared LuaJIT (the emulated host's) in the global scope before loading the
// module, so a module that let the dynamic linker bind its LuaJIT calls would run
// into either of them.
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

struct lua_State;
typedef int (*lua_CFunction)(lua_State*);

static std::atomic<int> interposed_calls{0};
static void* module_library;

template <typename F>
static F module_symbol(const char* name)
{
    return reinterpret_cast<F>(dlsym(module_library, name));
}

extern "C" void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n)
{
    ++interposed_calls;
    module_symbol<void (*)(lua_State*, lua_CFunction, int)>("lua_pushcclosure")(L, fn, n);
}

extern "C" void lua_call(lua_State* L, int args, int results)
{
    ++interposed_calls;
    module_symbol<void (*)(lua_State*, int, int)>("lua_call")(L, args, results);
}

TEST(module_isolation, module_lua_calls_resolve_inside_the_module)
{
    void* system_luajit = dlopen(VELOCITRAK_OTHER_LUAJIT, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(system_luajit, nullptr) << dlerror();
    module_library = dlopen(VELOCITRAK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_library, nullptr) << dlerror();

    void* ours = dlsym(module_library, "luaL_newstate");
    void* theirs = dlsym(system_luajit, "luaL_newstate");
    ASSERT_TRUE(ours && theirs);
    EXPECT_NE(ours, theirs);
    Dl_info info;
    ASSERT_NE(dladdr(ours, &info), 0);
    EXPECT_NE(strstr(info.dli_fname, "gmsv_velocitrak_"), nullptr) << info.dli_fname;

    auto newstate = module_symbol<lua_State* (*)()>("luaL_newstate");
    auto openlibs = module_symbol<void (*)(lua_State*)>("luaL_openlibs");
    auto loadstring = module_symbol<int (*)(lua_State*, const char*)>("luaL_loadstring");
    auto pcall = module_symbol<int (*)(lua_State*, int, int, int)>("lua_pcall");
    auto tolstring = module_symbol<const char* (*)(lua_State*, int, size_t*)>("lua_tolstring");
    auto close = module_symbol<void (*)(lua_State*)>("lua_close");

    lua_State* L = newstate();
    ASSERT_NE(L, nullptr);
    openlibs(L);
    ASSERT_EQ(loadstring(L, "return jit.version .. ' ' .. tostring(#table.concat({1, 2}))"), 0);
    ASSERT_EQ(pcall(L, 0, 1, 0), 0);
    std::string result = tolstring(L, -1, nullptr);
    EXPECT_EQ(result.rfind("LuaJIT 2.1", 0), 0u) << result;
    close(L);
    EXPECT_EQ(interposed_calls.load(), 0);

    dlclose(module_library);
    dlclose(system_luajit);
}
