// Each operation of the game's Lua interface is one or two LuaJIT calls on the state
// that the last SetState chose.  Module functions are pushed as C closures whose last
// upvalue holds the module function; the closure hands the module the game-shaped
// handle of the Lua thread that called it.
#include "gamehost/game_host.h"

#include <array>
#include <cstring>
#include <lua.hpp>
#include <utility>

namespace {

// Fills the opaque bytes of each new handle and is what they are compared with later. A byte that
// a module overwrites with any other value, zero included, shows up in the comparison.
constexpr unsigned char OPAQUE_PATTERN = 0xA5;
constexpr int MAX_MODULE_UPVALUES = 32;
const char META_ID[] = "MetaID";

// The handle a module sees, and behind it (out of the module's view) its LuaJIT thread.
struct state_block {
    // Must stay the first member: the map and the modules hold a pointer to it, and SetState and
    // game_state_handles_free cast that pointer back to the whole block.
    host_state state;
    lua_State* L;
};

// Lives in a Lua userdata that the closure holds as an upvalue, so the collector frees it with no
// destructor run. Keep its members plain.
struct module_function_box {
    game::CFunc fn;
    game_host* host;
};

struct user_type_box {
    void* data;
    unsigned char type;
};

// Restores the interface's state when the module function returns or raises.
struct interface_state_scope {
    game_lua_base& lua;
    lua_State* saved;
    explicit interface_state_scope(game_lua_base& l) : lua(l), saved(l.L) {}
    ~interface_state_scope() { lua.L = saved; }
};

// A C function receives nothing but L, so the upvalue count is fixed at compile time, one instance
// per count. With 2 module upvalues the box is upvalue 3.
template <int UPVALUES>
int call_module_function(lua_State* L)
{
    auto* box = static_cast<module_function_box*>(lua_touserdata(L, lua_upvalueindex(UPVALUES + 1)));
    game_host* host = box->host;
    // The handle belongs to the calling thread, so a coroutine gets its own. The interface's L is
    // not switched here: the module does that by passing the handle to SetState.
    host_state* state = game_state_handle(host, L);
    interface_state_scope scope(host->lua);
    int before = lua_gettop(L);
    int results = box->fn(state);
    // Results must lie on top of untouched arguments: with 2 arguments and 1 result the top must
    // be 3. A mismatch is only counted. A function that raises skips this check and the next.
    if (results < 0 || lua_gettop(L) != before + results) host->unbalanced_calls++;
    if (!game_state_handle_intact(state)) host->opaque_writes++;
    return results;
}

template <int... N>
constexpr std::array<lua_CFunction, sizeof...(N)> make_trampolines(std::integer_sequence<int, N...>)
{
    return {call_module_function<N>...};
}

// The index is the number of module upvalues, 0 to 32, hence the one extra entry. PushCClosure and
// trampoline_upvalues both rely on this order.
const auto trampolines = make_trampolines(std::make_integer_sequence<int, MAX_MODULE_UPVALUES + 1>());

// The number of module upvalues of a trampoline, or -1 for any other C function.
int trampoline_upvalues(lua_CFunction fn)
{
    for (size_t i = 0; i < trampolines.size(); ++i)
        if (trampolines[i] == fn) return static_cast<int>(i);
    return -1;
}

}  // namespace

host_state* game_state_handle(game_host* host, lua_State* L)
{
    // A thread keeps the same handle address from call to call, because entries are removed only
    // by game_state_handles_free.
    auto found = host->game_states.find(L);
    if (found != host->game_states.end()) return found->second;
    state_block* block = new state_block;
    memset(block->state.opaque, OPAQUE_PATTERN, sizeof block->state.opaque);
    block->state.luabase = &host->lua;
    block->L = L;
    host->game_states.emplace(L, &block->state);
    return &block->state;
}

// What every handle's opaque bytes hold, so one memcmp checks a handle per call.
static const struct untouched_opaque_bytes {
    unsigned char bytes[sizeof(host_state::opaque)];
    untouched_opaque_bytes() { memset(bytes, OPAQUE_PATTERN, sizeof bytes); }
} untouched_opaque;

bool game_state_handle_intact(const host_state* state)
{
    // Nothing refills the bytes, so a handle once written to keeps failing, and
    // call_module_function counts it again at each later call on that thread.
    return memcmp(state->opaque, untouched_opaque.bytes, sizeof state->opaque) == 0;
}

void game_state_handles_free(game_host* host)
{
    for (auto& entry : host->game_states) delete reinterpret_cast<state_block*>(entry.second);
    host->game_states.clear();
}

int game_lua_base::Top() { return lua_gettop(L); }
void game_lua_base::Push(int pos) { lua_pushvalue(L, pos); }
void game_lua_base::Pop(int count) { lua_pop(L, count); }
void game_lua_base::GetTable(int pos) { lua_gettable(L, pos); }
void game_lua_base::may_allocate()
{
    // Counts down to one error: set to 3, two operations pass, the third raises, and the counter
    // rests at 0, which turns it off. Callers run this before their Lua call, so the operation
    // that raises has changed nothing.
    if (raise_at_allocation > 0 && --raise_at_allocation == 0) luaL_error(L, "not enough memory (injected at an allocation)");
}

void game_lua_base::GetField(int pos, const char* name)
{
    may_allocate();
    lua_getfield(L, pos, name);
}

void game_lua_base::SetField(int pos, const char* name)
{
    may_allocate();
    lua_setfield(L, pos, name);
}

void game_lua_base::CreateTable()
{
    may_allocate();
    lua_newtable(L);
}
void game_lua_base::SetTable(int pos) { lua_settable(L, pos); }
void game_lua_base::SetMetaTable(int pos) { lua_setmetatable(L, pos); }
bool game_lua_base::GetMetaTable(int pos) { return lua_getmetatable(L, pos) != 0; }
void game_lua_base::Call(int args, int results) { lua_call(L, args, results); }
int game_lua_base::PCall(int args, int results, int errfunc) { return lua_pcall(L, args, results, errfunc); }
int game_lua_base::Equal(int a, int b) { return lua_equal(L, a, b); }
int game_lua_base::RawEqual(int a, int b) { return lua_rawequal(L, a, b); }
void game_lua_base::Insert(int pos) { lua_insert(L, pos); }
void game_lua_base::Remove(int pos) { lua_remove(L, pos); }
int game_lua_base::Next(int pos) { return lua_next(L, pos); }
void* game_lua_base::NewUserdata(unsigned int size)
{
    may_allocate();
    return lua_newuserdata(L, size);
}
// The text goes through "%s" so that a percent sign in it is not read as a format directive.
void game_lua_base::ThrowError(const char* text) { luaL_error(L, "%s", text); }
void game_lua_base::ArgError(int arg, const char* text) { luaL_argerror(L, arg, text); }
void game_lua_base::RawGet(int pos) { lua_rawget(L, pos); }
void game_lua_base::RawSet(int pos) { lua_rawset(L, pos); }

void game_lua_base::CheckType(int pos, int type)
{
    if (GetType(pos) != type) luaL_typerror(L, pos, GetTypeName(type));
}

// Numbers have text too, as in the game (lua_tolstring converts them in place).
const char* game_lua_base::GetString(int pos, unsigned int* length)
{
    // A value that is neither string nor number gives null and length 0. Because a number is
    // converted in place, reading a numeric key this way during a Next walk would confuse the
    // walk.
    size_t size = 0;
    const char* text = lua_tolstring(L, pos, &size);
    if (length) *length = text ? static_cast<unsigned int>(size) : 0;
    return text;
}

double game_lua_base::GetNumber(int pos) { return lua_tonumber(L, pos); }
bool game_lua_base::GetBool(int pos) { return lua_toboolean(L, pos) != 0; }

game::CFunc game_lua_base::GetCFunction(int pos)
{
    // Works back from the function pointer to the box's place: trampoline 2 has its box at upvalue
    // 3. Lua functions and foreign C functions give null.
    int upvalues = trampoline_upvalues(lua_tocfunction(L, pos));
    if (upvalues < 0) return nullptr;
    lua_getupvalue(L, pos, upvalues + 1);
    game::CFunc fn = static_cast<module_function_box*>(lua_touserdata(L, -1))->fn;
    lua_pop(L, 1);
    return fn;
}

// The block of a full userdata, the pointer of a light one.
void* game_lua_base::GetUserdata(int pos) { return lua_touserdata(L, pos); }
void game_lua_base::PushNil() { lua_pushnil(L); }

void game_lua_base::PushString(const char* text, unsigned int length)
{
    may_allocate();
    // Length 0 means the text ends at its first zero byte, so text must not be null then. Text
    // with zero bytes inside needs its length given.
    lua_pushlstring(L, text, length ? length : strlen(text));
}

void game_lua_base::PushNumber(double value) { lua_pushnumber(L, value); }
void game_lua_base::PushBool(bool value) { lua_pushboolean(L, value); }
void game_lua_base::PushCFunction(game::CFunc fn) { PushCClosure(fn, 0); }

// The module's upvalues keep their places 1..n; the host's box comes after them.
void game_lua_base::PushCClosure(game::CFunc fn, int upvalues)
{
    // luaL_error does not return, so the index into trampolines below stays within 0 to 32.
    if (upvalues < 0 || upvalues > MAX_MODULE_UPVALUES)
        luaL_error(L, "PushCClosure: %d upvalues is more than this host supports", upvalues);
    may_allocate();
    // The module's upvalues are already on the stack, so the box pushed now becomes the last one.
    // lua_pushcclosure then pops them all and leaves the closure.
    auto* box = static_cast<module_function_box*>(lua_newuserdata(L, sizeof(module_function_box)));
    box->fn = fn;
    box->host = host;
    lua_pushcclosure(L, trampolines[upvalues], upvalues + 1);
}

void game_lua_base::PushUserdata(void* pointer) { lua_pushlightuserdata(L, pointer); }
int game_lua_base::ReferenceCreate() { return luaL_ref(L, LUA_REGISTRYINDEX); }
void game_lua_base::ReferenceFree(int ref) { luaL_unref(L, LUA_REGISTRYINDEX, ref); }
void game_lua_base::ReferencePush(int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

void game_lua_base::PushSpecial(int kind)
{
    switch (kind) {
    case HOST_SPECIAL_ENVIRONMENT: lua_pushvalue(L, LUA_ENVIRONINDEX); break;
    case HOST_SPECIAL_REGISTRY: lua_pushvalue(L, LUA_REGISTRYINDEX); break;
    default: lua_pushvalue(L, LUA_GLOBALSINDEX); break;
    }
}

bool game_lua_base::IsType(int pos, int type) { return GetType(pos) == type; }

// Lua's types, or the type of a user type made with PushUserType.
int game_lua_base::GetType(int pos)
{
    int type = lua_type(L, pos);
    // lua_getmetatable pushes nothing when there is no metatable, so this early return leaves the
    // stack level. Past it, the metatable and the field are both popped. A userdata without a
    // numeric MetaID stays a plain userdata.
    if (type != LUA_TUSERDATA || !lua_getmetatable(L, pos)) return type;
    lua_getfield(L, -1, META_ID);
    if (lua_type(L, -1) == LUA_TNUMBER) type = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 2);
    return type;
}

const char* game_lua_base::GetTypeName(int type)
{
    static const char* const game_types[] = {"Entity", "Vector", "Angle"};
    if (type >= HOST_TYPE_NONE && type <= HOST_TYPE_THREAD) return lua_typename(L, type);
    if (type >= HOST_TYPE_ENTITY && type <= HOST_TYPE_ANGLE) return game_types[type - HOST_TYPE_ENTITY];
    auto found = type_names.find(type);
    return found != type_names.end() ? found->second.c_str() : "unknown";
}

void game_lua_base::CreateMetaTableType(const char* name, int type)
{
    // Leaves the metatable on the stack, newly made or already registered under that name.
    // CreateMetaTable relies on this to return with it pushed.
    luaL_newmetatable(L, name);
    lua_pushnumber(L, type);
    lua_setfield(L, -2, META_ID);
    type_names[type] = name;
}

const char* game_lua_base::CheckString(int pos) { return luaL_checkstring(L, pos); }
double game_lua_base::CheckNumber(int pos) { return luaL_checknumber(L, pos); }
int game_lua_base::ObjLen(int pos) { return static_cast<int>(lua_objlen(L, pos)); }

// luaL_error leaves by raising, so the return statements after a call to this serve only the
// signatures.
static void not_supported(lua_State* L, const char* what)
{
    luaL_error(L, "%s is not supported by this host", what);
}

const game::QAngle& game_lua_base::GetAngle(int)
{
    static const game::QAngle none{};
    not_supported(L, "GetAngle");
    return none;
}

const game::Vector& game_lua_base::GetVector(int)
{
    static const game::Vector none{};
    not_supported(L, "GetVector");
    return none;
}

void game_lua_base::PushAngle(const game::QAngle&) { not_supported(L, "PushAngle"); }
void game_lua_base::PushVector(const game::Vector&) { not_supported(L, "PushVector"); }

// Accepts only handles made by game_state_handle, since the cast reaches for the thread stored
// behind them. Null keeps the current state.
void game_lua_base::SetState(game::lua_State* state)
{
    if (state) L = reinterpret_cast<state_block*>(state)->L;
}

// Pushes the metatable of that name, made on first use, and gives its type.
int game_lua_base::CreateMetaTable(const char* name)
{
    for (const auto& entry : type_names)
        if (entry.second == name) {
            luaL_getmetatable(L, name);
            return entry.first;
        }
    // With next_type at its initial 200, the first new name gets 200 and the next 201. A name
    // already in type_names uses up no number.
    int type = next_type++;
    CreateMetaTableType(name, type);
    return type;
}

// When false, nothing was pushed, so the caller must not pop.
bool game_lua_base::PushMetaTable(int type)
{
    auto found = type_names.find(type);
    if (found == type_names.end()) return false;
    luaL_getmetatable(L, found->second.c_str());
    return true;
}

// Only the pointer is stored, and the data stays the module's to free. For a type with no recorded
// metatable the userdata is left without one, and GetType then reports plain userdata.
void game_lua_base::PushUserType(void* data, int type)
{
    auto* box = static_cast<user_type_box*>(lua_newuserdata(L, sizeof(user_type_box)));
    box->data = data;
    box->type = static_cast<unsigned char>(type);
    if (PushMetaTable(type)) lua_setmetatable(L, -2);
}

void game_lua_base::SetUserType(int pos, void* data)
{
    // The value at pos must come from PushUserType, as the block's layout is not checked. Anything
    // but a userdata gives null and is ignored.
    auto* box = static_cast<user_type_box*>(lua_touserdata(L, pos));
    if (box) box->data = data;
}
