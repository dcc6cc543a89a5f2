// A test fixture around the emulated game host: a fresh host per test with console
// capture on, the module found at its build path, and helpers to run Lua.
#pragma once

#include "gamehost/game_host.h"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <string>

class host_test : public ::testing::Test {
protected:
    game_host* host = nullptr;

    static game_host_options test_options(const char* module_path = VELOCITRAK_MODULE_PATH)
    {
        return game_host_quiet_options(VELOCITRAK_TEST_LUA_DIR, module_path);
    }

    void SetUp() override { host = game_host_create(test_options()); }
    void TearDown() override
    {
        if (!host) return;
        EXPECT_EQ(host->opaque_writes, 0) << "a module function wrote into the game's state";
        game_host_destroy(host);
    }

    lua_State* L() const { return host->L; }
    int top() const { return lua_gettop(host->L); }

    // Runs Lua and fails the test (with the error) when it raises.
    void run(const std::string& code)
    {
        ASSERT_TRUE(game_host_run_string(host, code)) << host->error;
    }

    // Runs Lua that must raise; returns the error message.
    std::string run_error(const std::string& code)
    {
        EXPECT_FALSE(game_host_run_string(host, code)) << "no error from: " << code;
        return host->error;
    }

    // Declares the addon and loads the module as the game would.
    void load_module()
    {
        run("Railwright = Railwright or {}");
        ASSERT_TRUE(game_host_require(host, "velocitrak")) << host->error;
        host->console.clear();
    }

    // Everything written to the console since the last clear, as one text.
    std::string console_text() const
    {
        std::string all;
        for (const console_call& c : host->console) all += c.text();
        return all;
    }

    double number(const std::string& expression)
    {
        run("__result = " + expression);
        lua_getglobal(L(), "__result");
        double v = lua_tonumber(L(), -1);
        lua_pop(L(), 1);
        return v;
    }

    std::string string(const std::string& expression)
    {
        run("__result = tostring(" + expression + ")");
        lua_getglobal(L(), "__result");
        std::string v = lua_tostring(L(), -1);
        lua_pop(L(), 1);
        return v;
    }
};
