// SERVER, CurTime, hook, timer and gamehost.Quit.  hook and timer are written in
// Lua, as the game's own are; the tick loop calls __gamehost_tick once per tick.
#include "gamehost/game_host.h"

#include <lua.hpp>
#include <unistd.h>

// The Lua chunk keeps hooks and timers in local tables shared by its functions, and
// game_library_open publishes CurTime and gamehost before running it. Timers read the clock
// through CurTime, so they move only when the host changes now. A tick calls due simple timers,
// then due named ones, then the Think hooks. Hooks run from a copy of their list, and a first
// result other than nil ends the pass. A named timer with delay 0.5 created at 10 and fired at
// 10.6 is next due at 11.0, not 11.1, so late ticks add no drift.
static const char library_source[] = R"lua(
local hooks = {}          -- event -> ordered list of {name, fn}
local timers = {}         -- name -> {delay, reps, fn, due, runs}
local simple = {}         -- list of {due, fn}

hook = {}
function hook.Add(event, name, fn)
  if type(fn) ~= "function" then return end
  local list = hooks[event] or {}
  hooks[event] = list
  for _, h in ipairs(list) do
    if h.name == name then h.fn = fn return end
  end
  list[#list + 1] = {name = name, fn = fn}
end
function hook.Remove(event, name)
  local list = hooks[event]
  if not list then return end
  for i, h in ipairs(list) do
    if h.name == name then table.remove(list, i) return end
  end
end
function hook.GetTable()
  local t = {}
  for event, list in pairs(hooks) do
    t[event] = {}
    for _, h in ipairs(list) do t[event][h.name] = h.fn end
  end
  return t
end
function hook.Run(event, ...)
  local list = hooks[event]
  if not list then return end
  local snapshot = {unpack(list)}
  for _, h in ipairs(snapshot) do
    local a, b, c, d, e, f = h.fn(...)
    if a ~= nil then return a, b, c, d, e, f end
  end
end
function hook.Call(event, gm, ...) return hook.Run(event, ...) end

timer = {}
function timer.Simple(delay, fn)
  simple[#simple + 1] = {due = CurTime() + (tonumber(delay) or 0), fn = fn}
end
function timer.Create(name, delay, reps, fn)
  timers[name] = {delay = tonumber(delay) or 0, reps = tonumber(reps) or 1, fn = fn,
                  due = CurTime() + (tonumber(delay) or 0), runs = 0}
end
function timer.Remove(name) timers[name] = nil end
function timer.Exists(name) return timers[name] ~= nil end

local function run_timers(now)
  local due, keep = {}, {}
  for _, t in ipairs(simple) do
    if t.due <= now then due[#due + 1] = t else keep[#keep + 1] = t end
  end
  simple = keep
  for _, t in ipairs(due) do t.fn() end
  for name, t in pairs(timers) do
    if t.due <= now then
      t.runs = t.runs + 1
      t.due = t.due + t.delay
      if t.reps > 0 and t.runs >= t.reps then timers[name] = nil end
      t.fn()
    end
  end
end

function __gamehost_tick()
  run_timers(CurTime())
  hook.Run("Think")
end

function __gamehost_has_work()
  return (hooks.Think ~= nil and #hooks.Think > 0) or #simple > 0 or next(timers) ~= nil
end
)lua";

// Works only inside closures made by set_closure, which stores the host as their first upvalue.
static game_host* game_host_of(lua_State* L)
{
    return static_cast<game_host*>(lua_touserdata(L, lua_upvalueindex(1)));
}

static int game_curtime(lua_State* L)
{
    lua_pushnumber(L, game_host_of(L)->now);
    return 1;
}

static int game_quit(lua_State* L)
{
    game_host* host = game_host_of(L);
    host->quit = true;
    // Quitting only sets fields, so the script runs on after the call. With no argument or nil the
    // code is 0.
    host->quit_code = static_cast<int>(luaL_optinteger(L, 1, 0));
    return 0;
}

// Expects the target table on top of the stack. Once the closure is pushed the table is at -2, and
// lua_setfield pops the closure, leaving the table on top for the next call.
static void set_closure(lua_State* L, game_host* host, lua_CFunction fn, const char* name)
{
    lua_pushlightuserdata(L, host);
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, -2, name);
}

void game_library_open(game_host* host)
{
    lua_State* L = host->L;
    lua_pushboolean(L, 1);
    lua_setglobal(L, "SERVER");
    lua_pushboolean(L, 0);
    lua_setglobal(L, "CLIENT");
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    set_closure(L, host, game_curtime, "CurTime");
    lua_pop(L, 1);
    lua_newtable(L);
    set_closure(L, host, game_quit, "Quit");
    lua_newtable(L);
    // Lua arrays start at 1, so options.args[0] becomes gamehost.args[1].
    for (size_t i = 0; i < host->options.args.size(); ++i) {
        lua_pushstring(L, host->options.args[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "args");
    lua_pushboolean(L, isatty(STDOUT_FILENO));
    lua_setfield(L, -2, "terminal");
    lua_setglobal(L, "gamehost");
    // The size leaves out the literal's closing zero byte, and the "=" makes messages show the
    // chunk name as plain gamehost.
    if (luaL_loadbuffer(L, library_source, sizeof library_source - 1, "=gamehost") != 0) lua_error(L);
    lua_call(L, 0, 0);
}
