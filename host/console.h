// The game's console as the module uses it: the Msg and MsgC calls, and every line
// the game side prints (the worker's own line is WORKER_STOP_LINE, worker_library.h).
// The lines' wording is what operators read and the docs quote: change none lightly.
#pragma once

#include "host/lua_base.h"
#include "support/text_buffer.h"

// Load and unload.
extern const char CONSOLE_NOT_SERVER[];
extern const char CONSOLE_NO_ADDON[];
extern const char CONSOLE_NO_LOCK[];
extern const char CONSOLE_INITIALIZED[];
extern const char CONSOLE_PROCESSORS[];            // %d: the processor count
// Only when VELOCITRAK_TRAIN_MEMORY_MB is set; %d: MiB, %s: the value as set.
extern const char CONSOLE_BUDGET_SET[];
extern const char CONSOLE_BUDGET_IGNORED[];
// Only when VELOCITRAK_WORKER_PRIORITY holds no level; %s: the value as set, the level kept.
extern const char CONSOLE_PRIORITY_IGNORED[];
// Only when VELOCITRAK_TRAINS_MEMORY_MB is set; the same directives.
extern const char CONSOLE_TRAINS_BUDGET_SET[];
extern const char CONSOLE_TRAINS_BUDGET_IGNORED[];
extern const char CONSOLE_UNLOAD_KEPT[];           // %d: workers left running (to stderr)
extern const char CONSOLE_UNLOAD_FORCED[];         // %d: workers stopped by force (to stderr)

// RegisterSystem; %s %s: the name and the file, or the name and a refusal reason.
extern const char CONSOLE_REGISTERING[];
extern const char CONSOLE_NOT_REGISTERED[];
extern const char CONSOLE_REASON_NEWLINE[];
extern const char CONSOLE_REASON_FULL[];

// Think: ends the text of workers' lines when some were dropped (%llu: how many)
// or cut to fit a line (%llu %llu: how many, and the characters left out).
extern const char CONSOLE_DROPPED[];
extern const char CONSOLE_CUT[];
// Think, at most once per 10 s of game time: trains that jumped to the target since
// the last such line; %d: how many, %s: the simulated seconds skipped, to a tenth.
extern const char CONSOLE_JUMPED[];

// InitializeTrain, in the start-up problems' colour.  The lines of a start given up
// name its train first (%s): CONSOLE_PART_TRAIN_NUMBERED with the number its worker's
// thread was to take, or CONSOLE_PART_TRAIN_UNNUMBERED when the registry gave none.
extern const char CONSOLE_FILE_NOT_FOUND[];
extern const char CONSOLE_NAME_TOO_LONG[];
extern const char CONSOLE_NO_MEMORY[];
extern const char CONSOLE_NO_THREAD[];
extern const char CONSOLE_NO_MEMORY_FOR_STATE[];
extern const char CONSOLE_NO_MEMORY_FOR_RECORD[];
extern const char CONSOLE_OVER_BUDGET[];   // %d: the budget in MiB
extern const char CONSOLE_OVER_TRAINS_BUDGET[];   // %d: the trains' budget in MiB
extern const char CONSOLE_TRAINS_AT_ONCE[];   // %d: the trains a 32-bit server holds at once
extern const char CONSOLE_NOT_KEPT[];
extern const char CONSOLE_PART_TRAIN_NUMBERED[];   // %d: the number
extern const char CONSOLE_PART_TRAIN_UNNUMBERED[];

struct console_colour {
    int r, g, b;
};
constexpr console_colour COLOUR_WORKER_OUTPUT{255, 0, 255};
constexpr console_colour COLOUR_START_PROBLEM{255, 0, 127};

// Msg(text) for each text in turn, Msg read once from the table at position globals.
void console_msg_from(ILuaBase* lua, int globals, const char* const* texts, int count);
inline void console_msg_from(ILuaBase* lua, int globals, const char* text)
{
    console_msg_from(lua, globals, &text, 1);
}
// Msg(text), through the globals.
void console_msg(ILuaBase* lua, const char* text);
// MsgC(Color(r, g, b), text), through the globals.
void console_msgc(ILuaBase* lua, console_colour colour, const char* text);

// An operator's value as a console line shows it: its first CONSOLE_VALUE_SHOWN_MAX
// characters, control characters escaped (\n, \r, \t, \xHH) so the line stays one,
// and "[...]" after a value cut short.
constexpr size_t CONSOLE_VALUE_SHOWN_MAX = 64;
constexpr size_t CONSOLE_VALUE_SHOWN_SIZE = CONSOLE_VALUE_SHOWN_MAX * 4 + sizeof "[...]";
void console_show_value(char (&shown)[CONSOLE_VALUE_SHOWN_SIZE], const char* text);

// Formats one line into line, zeroed first; a line too long for it is cut but keeps
// its newline.
void console_format(char (&line)[CONSOLE_LINE_SIZE], const char* format, const char* a, const char* b);
