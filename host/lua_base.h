// The game's binary-module interface, as this module uses it.
//
// The host calls the module's entry points and every function the module pushes with
// its state handle; through the handle the module reaches the host's Lua interface,
// which does all the stack work.  Positions follow Lua: 1 is the first argument, -1
// the top.  This header is the whole contract between the module and a host.
#pragma once

struct host_state;

// A module function as the host calls it: returns the number of results it pushed.
typedef int (*host_function)(host_state* state);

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
};

enum host_special {
    HOST_SPECIAL_GLOBALS = 0,
    HOST_SPECIAL_ENVIRONMENT = 1,
    HOST_SPECIAL_REGISTRY = 2,
};

class ILuaBase {
public:
    virtual void PushSpecial(int kind) = 0;
    virtual void GetField(int position, const char* name) = 0;
    virtual void SetField(int position, const char* name) = 0;   // pops the value
    virtual void CreateTable() = 0;
    virtual void PushCFunction(host_function fn) = 0;
    virtual void PushString(const char* text, unsigned int length) = 0;   // 0: up to the NUL
    virtual void PushNumber(double value) = 0;
    virtual void PushNil() = 0;
    virtual void PushUserdata(void* pointer) = 0;
    // Text while the value stays on the stack, or null when the value has no text.
    virtual const char* GetString(int position, unsigned int* length_out) = 0;
    virtual double GetNumber(int position) = 0;
    virtual void* GetUserdata(int position) = 0;   // null for nil and non-userdata
    virtual void CheckType(int position, int type) = 0;   // raises a Lua error on mismatch
    virtual bool IsType(int position, int type) = 0;
    virtual void Call(int arguments, int results) = 0;    // errors are not caught
    virtual void Pop(int count) = 0;
    virtual void Push(int position) = 0;

protected:
    ~ILuaBase() = default;
};

struct host_state {
    ILuaBase* luabase;
};

#if defined(_WIN32)
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
