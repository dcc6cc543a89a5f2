// A worker's step: the function a pass calls for each step, in two forms.
#include "worker/worker_step.h"

#include "worker/worker_chunk.h"

#include <lua.hpp>

// Upvalues 1 and 2 are the interned names "CurrentTime" and "Think", so a step
// does no string lookup; lua_settable and lua_gettable on the globals are what
// lua_setglobal and lua_getglobal do with those names, metamethods included.
int worker_step(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_settable(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_gettable(L, LUA_GLOBALSINDEX);
    lua_call(L, 0, 0);
    return 0;
}

// The direct step, for globals without a metatable, where setting CurrentTime and
// reading Think are raw and run no code.  A function Think is called by a tail
// call, so nothing of the step stands between Think and the protected call: its
// errors (error(text, 2) included) read as from a call made in C.  Anything else is
// called from C, where the runtime words the failure as the closure's call does.
// Made with the state, before any script can replace type.
static const char direct_step_source[] =
    "local type, call_from_c = ...\n"
    "return function(G, t)\n"
    "  G.CurrentTime = t\n"
    "  local think = G.Think\n"
    "  if type(think) == 'function' then return think() end\n"
    "  return call_from_c(think)\n"
    "end\n";

static worker_chunk direct_step_chunk = {direct_step_source, sizeof direct_step_source - 1, "=step", {}, 0, false};
static char direct_step_key;   // registry key of the direct step

static int call_from_c(lua_State* L)
{
    lua_call(L, 0, 0);
    return 0;
}

int worker_prepare_steps(lua_State* L)
{
    lua_pushlightuserdata(L, &direct_step_key);
    if (worker_chunk_load(L, &direct_step_chunk) != 0) lua_error(L);
    lua_getglobal(L, "type");
    lua_pushcfunction(L, call_from_c);
    lua_call(L, 2, 1);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

void worker_push_direct_step(lua_State* L)
{
    lua_pushlightuserdata(L, &direct_step_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}
