// Msg, MsgC and Color as the game has them, writing to stdout (24-bit ANSI colour
// when enabled) and, when capture is on, keeping every call for inspection.
#include "gamehost/game_host.h"

#include <algorithm>
#include <cstdio>
#include <lua.hpp>

// Turns print calls from Lua into console_call records and sends them to stdout, to the host's
// console list, or both. The print functions build a call from their arguments and hand it to
// game_console_write, which applies the echo, colour and capture options. Colours are recognised
// by their numeric fields, not by their metatable, so a plain table works as well as one made by
// the constructor. Every closure but the metatable's finds its host in an upvalue, which
// game_console_open attaches.
std::string console_call::text() const
{
    std::string all;
    for (const console_part& p : parts) all += p.text;
    return all;
}

void game_console_write(game_host* host, const console_call& call)
{
    if (host->options.echo) {
        for (const console_part& p : call.parts) {
            if (host->colour_output && p.coloured)
                printf("\x1b[38;2;%d;%d;%dm%s\x1b[0m", p.color.r, p.color.g, p.color.b, p.text.c_str());
            else
                fwrite(p.text.data(), 1, p.text.size(), stdout);
        }
        fflush(stdout);
    }
    if (host->options.capture) host->console.push_back(call);
}

static game_host* game_host_of(lua_State* L)
{
    return static_cast<game_host*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// The text of argument i through the global tostring, as print does it.
static std::string text_of(lua_State* L, int i)
{
    lua_getglobal(L, "tostring");
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t length = 0;
    const char* s = lua_tolstring(L, -1, &length);
    if (!s) luaL_error(L, "'tostring' must return a string to be printed");
    // Copied before the pop, since Lua may collect its string once it is off the stack.
    std::string text(s, length);
    lua_pop(L, 1);
    return text;
}

static bool number_field(lua_State* L, int i, const char* name, int* out)
{
    lua_getfield(L, i, name);
    bool ok = lua_type(L, -1) == LUA_TNUMBER;
    if (ok) *out = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return ok;
}

static bool is_color(lua_State* L, int i, console_color* c)
{
    if (!lua_istable(L, i)) return false;
    c->a = 255;
    // Alpha may be missing and then stays 255, whereas r, g and b must all be numbers for the
    // table to count as a colour.
    number_field(L, i, "a", &c->a);
    return number_field(L, i, "r", &c->r) && number_field(L, i, "g", &c->g) && number_field(L, i, "b", &c->b);
}

static int game_msg(lua_State* L)
{
    console_call call{false, {{false, {}, {}}}};
    for (int i = 1, n = lua_gettop(L); i <= n; ++i) call.parts[0].text += text_of(L, i);
    game_console_write(game_host_of(L), call);
    return 0;
}

// Colour arguments set the colour of the text after them.
static int game_msgc(lua_State* L)
{
    // MsgC("a", Color(255, 0, 0), "b", "c") gives three parts: "a" uncoloured, then "b" and "c"
    // both red. A colour with no text after it adds no part.
    console_call call{true, {}};
    console_color colour{255, 255, 255, 255};
    bool coloured = false;
    for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
        console_color c;
        if (is_color(L, i, &c)) {
            colour = c;
            coloured = true;
        } else {
            call.parts.push_back({coloured, colour, text_of(L, i)});
        }
    }
    game_console_write(game_host_of(L), call);
    return 0;
}

static int game_color_tostring(lua_State* L)
{
    console_color c{0, 0, 0, 0};
    is_color(L, 1, &c);
    lua_pushfstring(L, "%d %d %d %d", c.r, c.g, c.b, c.a);
    return 1;
}

static void set_channel(lua_State* L, const char* name, double value)
{
    // Caps the top of the range: 300 is stored as 255, while 12.5 keeps its fraction.
    lua_pushnumber(L, std::min(value, 255.0));
    lua_setfield(L, -2, name);
}

static int game_color(lua_State* L)
{
    double r = luaL_checknumber(L, 1), g = luaL_checknumber(L, 2), b = luaL_checknumber(L, 3);
    double a = luaL_optnumber(L, 4, 255.0);
    lua_createtable(L, 0, 4);
    set_channel(L, "r", r);
    set_channel(L, "g", g);
    set_channel(L, "b", b);
    set_channel(L, "a", a);
    // Fetched by the name game_console_open registered, so all colours share one __tostring.
    luaL_getmetatable(L, "Color");
    lua_setmetatable(L, -2);
    return 1;
}

void game_console_open(game_host* host)
{
    lua_State* L = host->L;
    luaL_newmetatable(L, "Color");
    lua_pushcfunction(L, game_color_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
    const luaL_Reg functions[] = {{"Msg", game_msg}, {"MsgC", game_msgc}, {"Color", game_color}};
    for (const luaL_Reg& f : functions) {
        lua_pushlightuserdata(L, host);
        lua_pushcclosure(L, f.func, 1);
        lua_setglobal(L, f.name);
    }
}
