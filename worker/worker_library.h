// What the worker scripts see of the module: print, SendMessage, RecvMessage and
// the globals that bind them to their train, plus the reports the module itself
// puts into the shared output.
#pragma once

#include <lua.hpp>

struct train_sim;

int worker_print(lua_State* L);
int worker_send_message(lua_State* L);
int worker_recv_message(lua_State* L);

// Opens the standard libraries and sets VELOCITRAK, print, SendMessage and
// RecvMessage.  Run in protected mode (lua_cpcall) on a new state.
int worker_open_library(lua_State* L);

// Binds the state to its record (_userdata and the module's own copy of it).
// Run in protected mode with the record as the light userdata argument.
int worker_bind_record(lua_State* L);

// Append a line to the shared output, cut to fit one print line: a text, or the
// value at index (strings and numbers as print shows them, anything else as
// "(error object is a <type> value)").  Neither raises nor runs Lua.
void worker_report(const char* text);
void worker_report_value(lua_State* L, int index);

// The value at index as report text (see above); buffer holds a formatted number.
const char* worker_error_text(lua_State* L, int index, char* buffer, size_t size);
