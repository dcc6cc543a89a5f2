/* The game's binary-module interface, declared from the published facts alone:
 * the state handle, the entry points, the function type and ILuaBase's virtual
 * table with each target's calling convention.  Shares nothing with the module. */
#ifndef ABI_INTERFACE_H
#define ABI_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#if UINTPTR_MAX == 0xffffffffu
/* The pointer after this array is aligned to its own size, so the compiler adds padding: 70 rounds
   up to 72 with 4-byte pointers, and 114 rounds up to 120 with 8-byte ones. The byte count and the
   offset must change together. */
#define ABI_OPAQUE_BYTES 70
#define ABI_LUABASE_OFFSET 72
#elif UINTPTR_MAX == 0xffffffffffffffffu
#define ABI_OPAQUE_BYTES 114
#define ABI_LUABASE_OFFSET 120
#else
#error "the interface is defined for 32-bit and 64-bit targets only"
#endif

/* Virtual member functions: thiscall on 32-bit Windows (this in ECX, callee pops),
 * the plain convention with this as the first argument everywhere else. */
#if defined(_WIN32) && defined(__i386__)
#define ABI_METHOD __attribute__((thiscall))
#else
#define ABI_METHOD
#endif

/* Declared ahead of its body because the state, the function table and the object refer to one
   another through pointers. */
typedef struct ILuaBase ILuaBase;

/* Callers reach the interface only through luabase. The bytes before it serve to put that pointer
   at the right offset and are not interpreted here. */
typedef struct lua_State {
    unsigned char opaque[ABI_OPAQUE_BYTES];
    ILuaBase* luabase;
} lua_State;

/* Stops the build if packing or alignment options change the padding, since a shifted luabase
   would make both sides read a wrong pointer. */
_Static_assert(offsetof(lua_State, luabase) == ABI_LUABASE_OFFSET, "luabase offset");

/* Carries no ABI_METHOD: on 32-bit Windows these functions take L on the stack and the caller
   removes it, unlike the table's methods. */
typedef int (*CFunc)(lua_State* L);
/* Has the same signature as CFunc, so a looked-up entry point can be handed straight to
   abi_call_module. */
typedef int (*entry_point)(lua_State* L);   /* gmod13_open, gmod13_close: cdecl */

typedef struct abi_vector {
    float x, y, z;
} abi_vector;
/* Laid out like abi_vector, three floats in 12 bytes, but kept a separate type so the compiler can
   tell the two kinds of pointer apart. */
typedef struct abi_angle {
    float p, y, r;
} abi_angle;

/* Member order is the contract: a compiled caller finds a method by its position alone. Call is
   slot 10, so it lies at byte 40 with 4-byte pointers and at byte 80 with 8-byte ones. Inserting,
   removing or swapping a member redirects calls to the wrong function without any link error. */
typedef struct ilua_vtable {
    int(ABI_METHOD* Top)(ILuaBase* self);
    void(ABI_METHOD* Push)(ILuaBase* self, int pos);
    void(ABI_METHOD* Pop)(ILuaBase* self, int count);
    void(ABI_METHOD* GetTable)(ILuaBase* self, int pos);
    void(ABI_METHOD* GetField)(ILuaBase* self, int pos, const char* name);
    void(ABI_METHOD* SetField)(ILuaBase* self, int pos, const char* name);
    void(ABI_METHOD* CreateTable)(ILuaBase* self);
    void(ABI_METHOD* SetTable)(ILuaBase* self, int pos);
    void(ABI_METHOD* SetMetaTable)(ILuaBase* self, int pos);
    _Bool(ABI_METHOD* GetMetaTable)(ILuaBase* self, int pos);
    void(ABI_METHOD* Call)(ILuaBase* self, int args, int results);
    int(ABI_METHOD* PCall)(ILuaBase* self, int args, int results, int errfunc);
    int(ABI_METHOD* Equal)(ILuaBase* self, int a, int b);
    int(ABI_METHOD* RawEqual)(ILuaBase* self, int a, int b);
    void(ABI_METHOD* Insert)(ILuaBase* self, int pos);
    void(ABI_METHOD* Remove)(ILuaBase* self, int pos);
    int(ABI_METHOD* Next)(ILuaBase* self, int pos);
    void*(ABI_METHOD* NewUserdata)(ILuaBase* self, unsigned int size);
    void(ABI_METHOD* ThrowError)(ILuaBase* self, const char* text);
    void(ABI_METHOD* CheckType)(ILuaBase* self, int pos, int type);
    void(ABI_METHOD* ArgError)(ILuaBase* self, int arg, const char* text);
    void(ABI_METHOD* RawGet)(ILuaBase* self, int pos);
    void(ABI_METHOD* RawSet)(ILuaBase* self, int pos);
    /* The length is written through an unsigned int pointer, 4 bytes even on 64-bit targets; a
       size_t there would be only partly filled. */
    const char*(ABI_METHOD* GetString)(ILuaBase* self, int pos, unsigned int* length);
    double(ABI_METHOD* GetNumber)(ILuaBase* self, int pos);
    _Bool(ABI_METHOD* GetBool)(ILuaBase* self, int pos);
    CFunc(ABI_METHOD* GetCFunction)(ILuaBase* self, int pos);
    void*(ABI_METHOD* GetUserdata)(ILuaBase* self, int pos);
    void(ABI_METHOD* PushNil)(ILuaBase* self);
    void(ABI_METHOD* PushString)(ILuaBase* self, const char* text, unsigned int length);
    void(ABI_METHOD* PushNumber)(ILuaBase* self, double value);
    void(ABI_METHOD* PushBool)(ILuaBase* self, _Bool value);
    void(ABI_METHOD* PushCFunction)(ILuaBase* self, CFunc fn);
    void(ABI_METHOD* PushCClosure)(ILuaBase* self, CFunc fn, int upvalues);
    void(ABI_METHOD* PushUserdata)(ILuaBase* self, void* pointer);
    int(ABI_METHOD* ReferenceCreate)(ILuaBase* self);
    void(ABI_METHOD* ReferenceFree)(ILuaBase* self, int ref);
    void(ABI_METHOD* ReferencePush)(ILuaBase* self, int ref);
    void(ABI_METHOD* PushSpecial)(ILuaBase* self, int kind);
    _Bool(ABI_METHOD* IsType)(ILuaBase* self, int pos, int type);
    int(ABI_METHOD* GetType)(ILuaBase* self, int pos);
    const char*(ABI_METHOD* GetTypeName)(ILuaBase* self, int type);
    void(ABI_METHOD* CreateMetaTableType)(ILuaBase* self, const char* name, int type);
    const char*(ABI_METHOD* CheckString)(ILuaBase* self, int pos);
    double(ABI_METHOD* CheckNumber)(ILuaBase* self, int pos);
    /* Appended after the first publication: the module must call none but SetState. */
    int(ABI_METHOD* ObjLen)(ILuaBase* self, int pos);
    const abi_angle*(ABI_METHOD* GetAngle)(ILuaBase* self, int pos);
    const abi_vector*(ABI_METHOD* GetVector)(ILuaBase* self, int pos);
    void(ABI_METHOD* PushAngle)(ILuaBase* self, const abi_angle* value);
    void(ABI_METHOD* PushVector)(ILuaBase* self, const abi_vector* value);
    void(ABI_METHOD* SetState)(ILuaBase* self, lua_State* L);
    int(ABI_METHOD* CreateMetaTable)(ILuaBase* self, const char* name);
    _Bool(ABI_METHOD* PushMetaTable)(ILuaBase* self, int type);
    void(ABI_METHOD* PushUserType)(ILuaBase* self, void* data, int type);
    void(ABI_METHOD* SetUserType)(ILuaBase* self, int pos, void* data);
} ilua_vtable;

#define ABI_SLOT_COUNT 55
/* Turns a member's byte offset into its index by dividing by the size of a function pointer, for
   example 40 / 4 = 10 for Call on a 32-bit target. */
#define ABI_SLOT_OF(member) (offsetof(ilua_vtable, member) / sizeof(void (*)(void)))

/* Catches an added or dropped member: the table must take 220 bytes with 4-byte pointers or 440
   with 8-byte ones. */
_Static_assert(sizeof(ilua_vtable) == ABI_SLOT_COUNT * sizeof(void (*)(void)), "55 slots, no padding");
/* These spot checks catch a shift that leaves the total unchanged. Two members swapped between
   checked slots still pass, so the order there has to be kept by hand. */
_Static_assert(ABI_SLOT_OF(Call) == 10, "slot of Call");
_Static_assert(ABI_SLOT_OF(CheckType) == 19, "slot of CheckType");
_Static_assert(ABI_SLOT_OF(GetString) == 23, "slot of GetString");
_Static_assert(ABI_SLOT_OF(PushString) == 29, "slot of PushString");
_Static_assert(ABI_SLOT_OF(PushSpecial) == 38, "slot of PushSpecial");
_Static_assert(ABI_SLOT_OF(CheckNumber) == 44, "slot of CheckNumber");
_Static_assert(ABI_SLOT_OF(SetState) == 50, "slot of SetState");
_Static_assert(ABI_SLOT_OF(SetUserType) == 54, "slot of SetUserType");

/* The interface object: its first word points to the virtual table. */
struct ILuaBase {
    /* Must stay the first member. A call names the object twice, as in base->vtable->Top(base),
       because C does not pass self implicitly. */
    const ilua_vtable* vtable;
};

/* Values are spelled out because they cross the binary boundary as plain int, where the enum's
   name gives no protection. */
enum abi_type {
    ABI_TYPE_NONE = -1,
    ABI_TYPE_NIL = 0,
    ABI_TYPE_BOOL = 1,
    ABI_TYPE_LIGHTUSERDATA = 2,
    ABI_TYPE_NUMBER = 3,
    ABI_TYPE_STRING = 4,
    ABI_TYPE_TABLE = 5,
    ABI_TYPE_FUNCTION = 6,
    ABI_TYPE_USERDATA = 7,
    ABI_TYPE_THREAD = 8,
    ABI_TYPE_ENTITY = 9,
    ABI_TYPE_VECTOR = 10,
    ABI_TYPE_ANGLE = 11,
};

enum abi_special { ABI_SPECIAL_GLOBALS = 0, ABI_SPECIAL_ENVIRONMENT = 1, ABI_SPECIAL_REGISTRY = 2 };

#endif
