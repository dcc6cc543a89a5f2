// What the worker scripts see of the module: print, SendMessage, RecvMessage and
// the globals that bind them to their train, plus the reports the module itself
// puts into the shared output.
#pragma once

#include "support/text_buffer.h"

#include <lua.hpp>

struct train_sim;

int worker_send_message(lua_State* L);
int worker_recv_message(lua_State* L);
// CountError(): one error a script caught itself, counted among the train's errors
// for a host program; nothing else happens, and nothing at all in the game.
int worker_count_error(lua_State* L);

// Opens the standard libraries and sets VELOCITRAK, print, SendMessage,
// RecvMessage and CountError.  Run in protected mode (lua_cpcall) on a new state,
// followed by worker_interrupt_guard_handlers and worker_prepare_steps.
int worker_open_library(lua_State* L);

// Sets TrainNumber, the train's number as console lines show it (the registry id
// its worker's thread takes), given as a pointer to an int32_t, none when negative.
// Run in protected mode as the state is made, before any script runs.
int worker_set_train_number(lua_State* L);

// Binds the state to its record (_userdata and the module's own copy of it).
// Run in protected mode with the record as the light userdata argument.
int worker_bind_record(lua_State* L);

// Room for a report's text: as much as a print line holds before its line end.
constexpr size_t WORKER_REPORT_TEXT_SIZE = CONSOLE_LINE_SIZE - 1;

// The worker's own console line, its last, as it closes its state.
constexpr char WORKER_STOP_LINE[] = "[!] Terminating thread";
// Its line when its state was refused memory; first %d: the train's number (its
// thread's registry id), then the budget in MiB, or the MiB its state held.
constexpr char WORKER_BUDGET_LINE[] =
    "Railwright: train %d stopped: its Lua state reached the memory budget of %d MiB";
constexpr char WORKER_TRAINS_BUDGET_LINE[] =
    "Railwright: train %d stopped: the trains together reached their memory budget of %d MiB";
constexpr char WORKER_SYSTEM_MEMORY_LINE[] =
    "Railwright: train %d stopped: the system refused its Lua state more memory at %d MiB";

// Append a line of L's train to the shared output, cut to fit one print line: a
// text, or an error value at index as the worker's print shows it (see
// worker_value_text), counted as one of the train's errors.
void worker_report(lua_State* L, const char* text);
void worker_report_value(lua_State* L, int index);

// The value at index as the worker's print shows it, through the state's tostring
// in protected mode, cut to fit buffer.  When tostring fails (not callable, raises,
// gives no text) a string is shown as it is and anything else as a fixed text
// naming its type.  Never raises; the stack is left as it was.
const char* worker_value_text(lua_State* L, int index, char* buffer, size_t size);
