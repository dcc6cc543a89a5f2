// Each operation of the module interface is one or two LuaJIT calls on the state of
// the call in progress.  Module functions are pushed as C closures that hand the
// module the host's state handle.
#include "gamehost/game_host.h"

#include <cstring>
#include <lua.hpp>

namespace {

// Restores the state of the enclosing call, also when the module function raised.
struct current_state_scope {
    host_lua_base& lua;
    lua_State* saved;
    current_state_scope(host_lua_base& l, lua_State* now) : lua(l), saved(l.L) { lua.L = now; }
    ~current_state_scope() { lua.L = saved; }
};

int call_module_function(lua_State* L)
{
    host_function fn = *static_cast<host_function*>(lua_touserdata(L, lua_upvalueindex(1)));
    game_host* host = static_cast<game_host*>(lua_touserdata(L, lua_upvalueindex(2)));
    current_state_scope scope(host->lua, L);
    int before = lua_gettop(L);
    int results = fn(&host->state);
    if (results < 0 || lua_gettop(L) != before + results) host->unbalanced_calls++;
    return results;
}

}  // namespace

void host_lua_base::PushSpecial(int kind)
{
    switch (kind) {
    case HOST_SPECIAL_ENVIRONMENT: lua_pushvalue(L, LUA_ENVIRONINDEX); break;
    case HOST_SPECIAL_REGISTRY: lua_pushvalue(L, LUA_REGISTRYINDEX); break;
    default: lua_pushvalue(L, LUA_GLOBALSINDEX); break;
    }
}

void host_lua_base::GetField(int position, const char* name)
{
    lua_getfield(L, position, name);
}

void host_lua_base::SetField(int position, const char* name)
{
    lua_setfield(L, position, name);
}

void host_lua_base::CreateTable()
{
    lua_newtable(L);
}

void host_lua_base::PushCFunction(host_function fn)
{
    *static_cast<host_function*>(lua_newuserdata(L, sizeof fn)) = fn;
    lua_pushlightuserdata(L, host);
    lua_pushcclosure(L, call_module_function, 2);
}

void host_lua_base::PushString(const char* text, unsigned int length)
{
    lua_pushlstring(L, text, length ? length : strlen(text));
}

void host_lua_base::PushNumber(double value)
{
    lua_pushnumber(L, value);
}

void host_lua_base::PushNil()
{
    lua_pushnil(L);
}

void host_lua_base::PushUserdata(void* pointer)
{
    lua_pushlightuserdata(L, pointer);
}

// Numbers have text too, as in the game (lua_tolstring converts them in place).
const char* host_lua_base::GetString(int position, unsigned int* length_out)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, position, &length);
    if (length_out) *length_out = text ? static_cast<unsigned int>(length) : 0;
    return text;
}

double host_lua_base::GetNumber(int position)
{
    return lua_tonumber(L, position);
}

void* host_lua_base::GetUserdata(int position)
{
    return lua_touserdata(L, position);
}

void host_lua_base::CheckType(int position, int type)
{
    if (lua_type(L, position) != type) luaL_typerror(L, position, lua_typename(L, type));
}

bool host_lua_base::IsType(int position, int type)
{
    return lua_type(L, position) == type;
}

void host_lua_base::Call(int arguments, int results)
{
    lua_call(L, arguments, results);
}

void host_lua_base::Pop(int count)
{
    lua_pop(L, count);
}

void host_lua_base::Push(int position)
{
    lua_pushvalue(L, position);
}
