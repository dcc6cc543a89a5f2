// The game's Lua interface implemented over a LuaJIT state of the host's own, and
// the game-shaped state handles the host gives to module functions: one per Lua
// thread that makes a call, opaque bytes first, the interface pointer after them.
#pragma once

#include "host/lua_base.h"

#include <map>
#include <string>
#include <unordered_map>

struct lua_State;
struct game_host;

class game_lua_base final : public ILuaBase {
public:
    lua_State* L = nullptr;   // the state the last SetState chose
    game_host* host = nullptr;
    std::map<int, std::string> type_names;   // metatable types made by modules
    int next_type = 200;
    // The operations that may allocate in the game's Lua (a field's name, a string, a
    // function, a table) raise "not enough memory (injected at an allocation)" at the
    // N-th of them from now on,
    // as the game's do when its Lua runs out of memory or a finalizer that runs at
    // the allocation raises; 0: never.
    int raise_at_allocation = 0;
    void may_allocate();

    int Top() override;
    void Push(int pos) override;
    void Pop(int count) override;
    void GetTable(int pos) override;
    void GetField(int pos, const char* name) override;
    void SetField(int pos, const char* name) override;
    void CreateTable() override;
    void SetTable(int pos) override;
    void SetMetaTable(int pos) override;
    bool GetMetaTable(int pos) override;
    void Call(int args, int results) override;
    int PCall(int args, int results, int errfunc) override;
    int Equal(int a, int b) override;
    int RawEqual(int a, int b) override;
    void Insert(int pos) override;
    void Remove(int pos) override;
    int Next(int pos) override;
    void* NewUserdata(unsigned int size) override;
    void ThrowError(const char* text) override;
    void CheckType(int pos, int type) override;
    void ArgError(int arg, const char* text) override;
    void RawGet(int pos) override;
    void RawSet(int pos) override;
    const char* GetString(int pos, unsigned int* length) override;
    double GetNumber(int pos) override;
    bool GetBool(int pos) override;
    game::CFunc GetCFunction(int pos) override;
    void* GetUserdata(int pos) override;
    void PushNil() override;
    void PushString(const char* text, unsigned int length) override;
    void PushNumber(double value) override;
    void PushBool(bool value) override;
    void PushCFunction(game::CFunc fn) override;
    void PushCClosure(game::CFunc fn, int upvalues) override;
    void PushUserdata(void* pointer) override;
    int ReferenceCreate() override;
    void ReferenceFree(int ref) override;
    void ReferencePush(int ref) override;
    void PushSpecial(int kind) override;
    bool IsType(int pos, int type) override;
    int GetType(int pos) override;
    const char* GetTypeName(int type) override;
    void CreateMetaTableType(const char* name, int type) override;
    const char* CheckString(int pos) override;
    double CheckNumber(int pos) override;
    int ObjLen(int pos) override;
    const game::QAngle& GetAngle(int pos) override;
    const game::Vector& GetVector(int pos) override;
    void PushAngle(const game::QAngle& value) override;
    void PushVector(const game::Vector& value) override;
    void SetState(game::lua_State* state) override;
    int CreateMetaTable(const char* name) override;
    bool PushMetaTable(int type) override;
    void PushUserType(void* data, int type) override;
    void SetUserType(int pos, void* data) override;
};

// The game-shaped handle of one of the host's Lua threads, made on first use.
host_state* game_state_handle(game_host* host, lua_State* L);
// False when a module wrote into the handle's opaque bytes.
bool game_state_handle_intact(const host_state* state);
void game_state_handles_free(game_host* host);
