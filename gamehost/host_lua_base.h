// The module interface implemented over a LuaJIT state of the host's own.
#pragma once

#include "host/lua_base.h"

// Declares an ILuaBase whose calls take no state argument: the object carries the current one in
// its public field L. Code that lets a module run on another state therefore has to set L back
// afterwards, as the module loader does around a module's open and close, or later calls would
// work on the wrong stack.
struct lua_State;
struct game_host;

class host_lua_base final : public ILuaBase {
public:
    lua_State* L = nullptr;   // the state of the call in progress
    game_host* host = nullptr;

    void PushSpecial(int kind) override;
    void GetField(int position, const char* name) override;
    void SetField(int position, const char* name) override;
    void CreateTable() override;
    void PushCFunction(host_function fn) override;
    void PushString(const char* text, unsigned int length) override;
    void PushNumber(double value) override;
    void PushNil() override;
    void PushUserdata(void* pointer) override;
    const char* GetString(int position, unsigned int* length_out) override;
    double GetNumber(int position) override;
    void* GetUserdata(int position) override;
    void CheckType(int position, int type) override;
    bool IsType(int position, int type) override;
    void Call(int arguments, int results) override;
    void Pop(int count) override;
    void Push(int position) override;
};
