// The game's binary-module interface.
//
// The game calls the entry points and every function the module pushes with its own
// Lua state.  The module treats that state as opaque bytes followed by the pointer to
// the game's Lua interface, ILuaBase, which does all the stack work.  Positions follow
// Lua: 1 is the first argument, -1 the top.  Every function the game calls first hands
// the interface the state it was called with (host_lua), since a coroutine's state
// differs from the main one.
#pragma once

#include <cstddef>

namespace game {

class ILuaBase;

// Bytes the module never reads or writes; the interface pointer follows them.
constexpr size_t STATE_OPAQUE_BYTES = sizeof(void*) == 8 ? 114 : 70;

struct lua_State {
    unsigned char opaque[STATE_OPAQUE_BYTES];
    ILuaBase* luabase;
};

static_assert(offsetof(lua_State, luabase) == (sizeof(void*) == 8 ? 120 : 72),
              "the interface pointer sits where the game puts it");
static_assert(sizeof(lua_State) == offsetof(lua_State, luabase) + sizeof(ILuaBase*), "and ends the handle");

typedef int (*CFunc)(lua_State* L);

struct Vector {
    float x, y, z;
};
struct QAngle {
    float x, y, z;
};

// The game's virtual table, slot by slot: declaration order is slot order, so
// nothing may be added, removed, reordered or overloaded here.
class ILuaBase {
public:
    virtual int Top() = 0;                                                     //  0
    virtual void Push(int pos) = 0;                                            //  1
    virtual void Pop(int count = 1) = 0;                                       //  2
    virtual void GetTable(int pos) = 0;                                        //  3
    virtual void GetField(int pos, const char* name) = 0;                      //  4
    virtual void SetField(int pos, const char* name) = 0;                      //  5: pops the value
    virtual void CreateTable() = 0;                                            //  6
    virtual void SetTable(int pos) = 0;                                        //  7
    virtual void SetMetaTable(int pos) = 0;                                    //  8
    virtual bool GetMetaTable(int pos) = 0;                                    //  9
    virtual void Call(int args, int results) = 0;                              // 10: errors unwind
    virtual int PCall(int args, int results, int errfunc) = 0;                 // 11
    virtual int Equal(int a, int b) = 0;                                       // 12
    virtual int RawEqual(int a, int b) = 0;                                    // 13
    virtual void Insert(int pos) = 0;                                          // 14
    virtual void Remove(int pos) = 0;                                          // 15
    virtual int Next(int pos) = 0;                                             // 16
    virtual void* NewUserdata(unsigned int size) = 0;                          // 17
    virtual void ThrowError(const char* text) = 0;                             // 18
    virtual void CheckType(int pos, int type) = 0;                             // 19: raises on mismatch
    virtual void ArgError(int arg, const char* text) = 0;                      // 20
    virtual void RawGet(int pos) = 0;                                          // 21
    virtual void RawSet(int pos) = 0;                                          // 22
    virtual const char* GetString(int pos = -1, unsigned int* length = nullptr) = 0;   // 23
    virtual double GetNumber(int pos = -1) = 0;                                // 24
    virtual bool GetBool(int pos = -1) = 0;                                    // 25
    virtual CFunc GetCFunction(int pos = -1) = 0;                              // 26
    virtual void* GetUserdata(int pos = -1) = 0;                               // 27
    virtual void PushNil() = 0;                                                // 28
    virtual void PushString(const char* text, unsigned int length = 0) = 0;    // 29: 0 = up to the NUL
    virtual void PushNumber(double value) = 0;                                 // 30
    virtual void PushBool(bool value) = 0;                                     // 31
    virtual void PushCFunction(CFunc fn) = 0;                                  // 32
    virtual void PushCClosure(CFunc fn, int upvalues) = 0;                     // 33
    virtual void PushUserdata(void* pointer) = 0;                              // 34: light userdata
    virtual int ReferenceCreate() = 0;                                         // 35
    virtual void ReferenceFree(int ref) = 0;                                   // 36
    virtual void ReferencePush(int ref) = 0;                                   // 37
    virtual void PushSpecial(int kind) = 0;                                    // 38
    virtual bool IsType(int pos, int type) = 0;                                // 39
    virtual int GetType(int pos) = 0;                                          // 40
    virtual const char* GetTypeName(int type) = 0;                             // 41
    virtual void CreateMetaTableType(const char* name, int type) = 0;          // 42
    virtual const char* CheckString(int pos = -1) = 0;                         // 43
    virtual double CheckNumber(int pos = -1) = 0;                              // 44
    // Appended later; the module calls none of these but SetState.
    virtual int ObjLen(int pos = -1) = 0;                                      // 45
    virtual const QAngle& GetAngle(int pos = -1) = 0;                          // 46
    virtual const Vector& GetVector(int pos = -1) = 0;                         // 47
    virtual void PushAngle(const QAngle& value) = 0;                           // 48
    virtual void PushVector(const Vector& value) = 0;                          // 49
    virtual void SetState(lua_State* L) = 0;                                   // 50
    virtual int CreateMetaTable(const char* name) = 0;                         // 51
    virtual bool PushMetaTable(int type) = 0;                                  // 52
    virtual void PushUserType(void* data, int type) = 0;                       // 53
    virtual void SetUserType(int pos, void* data) = 0;                         // 54

protected:
    ~ILuaBase() = default;   // not virtual: the game's table has no destructor slot
};

constexpr int ILUABASE_SLOTS = 55;

}  // namespace game

using game::ILuaBase;
using host_state = game::lua_State;   // the game's state handle
using host_function = game::CFunc;    // a module function as the game calls it

enum host_type {
    HOST_TYPE_NONE = -1,
    HOST_TYPE_NIL = 0,
    HOST_TYPE_BOOL = 1,
    HOST_TYPE_LIGHTUSERDATA = 2,
    HOST_TYPE_NUMBER = 3,
    HOST_TYPE_STRING = 4,
    HOST_TYPE_TABLE = 5,
    HOST_TYPE_FUNCTION = 6,
    HOST_TYPE_USERDATA = 7,
    HOST_TYPE_THREAD = 8,
    HOST_TYPE_ENTITY = 9,
    HOST_TYPE_VECTOR = 10,
    HOST_TYPE_ANGLE = 11,
};

enum host_special {
    HOST_SPECIAL_GLOBALS = 0,
    HOST_SPECIAL_ENVIRONMENT = 1,
    HOST_SPECIAL_REGISTRY = 2,
};

// The state the running module function works on (game thread only).  Lua code that
// the module runs (a game function, a metamethod, an addon's detour of either) may call
// a module function from a coroutine, which hands the shared interface that
// coroutine's state and leaves it there; so each call below that can run Lua code
// hands the interface back the caller's state when it returns.
inline host_state* host_current_state = nullptr;

// The interface of the state a call came with, switched to that state; null when the
// game handed no usable state, for there is then nothing to report to.
inline ILuaBase* host_lua(host_state* state)
{
    if (!state || !state->luabase) return nullptr;
    host_current_state = state;
    state->luabase->SetState(state);
    return state->luabase;
}

inline void host_resume(ILuaBase* lua, host_state* state)
{
    host_current_state = state;
    lua->SetState(state);
}

inline void host_get_field(ILuaBase* lua, int pos, const char* name)
{
    host_state* own = host_current_state;
    lua->GetField(pos, name);
    host_resume(lua, own);
}

inline void host_set_field(ILuaBase* lua, int pos, const char* name)
{
    host_state* own = host_current_state;
    lua->SetField(pos, name);
    host_resume(lua, own);
}

inline void host_call(ILuaBase* lua, int args, int results)
{
    host_state* own = host_current_state;
    lua->Call(args, results);
    host_resume(lua, own);
}

// A raised error leaves the caller's state current again too.
inline int host_pcall(ILuaBase* lua, int args, int results, int errfunc)
{
    host_state* own = host_current_state;
    int status = lua->PCall(args, results, errfunc);
    host_resume(lua, own);
    return status;
}

// Raises the value on top of the stack again, unchanged, as error(value, 0) does: for
// an error a PCall caught so that the module could finish its own work first.
inline void host_raise_again(ILuaBase* lua)
{
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    host_get_field(lua, -1, "error");
    lua->Push(-3);
    lua->PushNumber(0);
    host_call(lua, 2, 0);
}

#if defined(_WIN32)
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
