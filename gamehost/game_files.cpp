// file.Read(name, "LUA") and include(name): files under the addon's Lua root only.
// A name that is absolute, climbs out of the root or holds a zero byte is refused
// before anything is opened.
#include "gamehost/game_host.h"

#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <sys/stat.h>

// Gives Lua two ways to reach the addon's files: one returns the bytes as a string, the other
// compiles and runs them. Both go through read_lua_file, which checks the name, joins it to
// lua_root and reads the file in one go. A failure there becomes nil for the reader and a Lua
// error for include.
static game_host* game_host_of(lua_State* L)
{
    return static_cast<game_host*>(lua_touserdata(L, lua_upvalueindex(1)));
}

static bool name_stays_in_root(const char* name, size_t length)
{
    // strlen stops at the first zero byte, so "a\0b" measures 1 against Lua's length of 3.
    if (length == 0 || strlen(name) != length) return false;
    if (name[0] == '/' || name[0] == '\\' || strchr(name, ':')) return false;
    for (const char* part = name; *part;) {
        size_t n = strcspn(part, "/\\");
        // Only a whole part of two dots counts: "a/../b" is refused, "a..b" passes.
        if (n == 2 && part[0] == '.' && part[1] == '.') return false;
        part += n;
        if (*part) ++part;
    }
    return true;
}

// The file's text from the first root holding it as a regular file, or false when
// none does or it is unreadable.
static bool read_lua_file(game_host* host, const char* name, size_t length, std::string* text)
{
    if (!name_stays_in_root(name, length)) return false;
    std::string path;
    struct stat st;
    for (const std::string& root : host->options.lua_roots) {
        path = root + "/" + name;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) break;
        path.clear();
    }
    if (path.empty()) return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    text->resize(static_cast<size_t>(st.st_size));
    size_t got = fread(&(*text)[0], 1, text->size(), f);
    fclose(f);
    text->resize(got);
    return true;
}

static int game_file_read(lua_State* L)
{
    size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    const char* where = luaL_optstring(L, 2, "DATA");
    std::string text;
    if (strcmp(where, "LUA") == 0 && read_lua_file(game_host_of(L), name, length, &text))
        lua_pushlstring(L, text.data(), text.size());
    else
        lua_pushnil(L);
    return 1;
}

static int game_include(lua_State* L)
{
    size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    std::string text;
    if (!read_lua_file(game_host_of(L), name, length, &text)) return luaL_error(L, "Couldn't include file '%s'", name);
    // The "@" marks the chunk name as a file name, so Lua's messages show it as name:line.
    std::string chunkname = std::string("@") + name;
    if (luaL_loadbuffer(L, text.data(), text.size(), chunkname.c_str()) != 0) return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

void game_files_open(game_host* host)
{
    lua_State* L = host->L;
    lua_newtable(L);
    lua_pushlightuserdata(L, host);
    lua_pushcclosure(L, game_file_read, 1);
    lua_setfield(L, -2, "Read");
    lua_setglobal(L, "file");
    lua_pushlightuserdata(L, host);
    lua_pushcclosure(L, game_include, 1);
    lua_setglobal(L, "include");
}
