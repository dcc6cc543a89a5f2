/*
 * Holds the wording of the module's console lines and the calls that print them through the game's
 * own Lua functions. The texts are plain strings or printf formats whose directives the caller
 * must match in number, order and type. The printing functions look up Msg, MsgC and Color by name
 * at the time of the call and, once the calls return, leave the Lua stack at the height they found
 * it. The remaining helpers work on caller-owned buffers alone: one makes an operator's value fit
 * to stand inside a line, the other formats a line within a fixed size.
 */
#include "host/console.h"

#include "host/build_info.h"

#include <cstdio>
#include <cstring>

// A const array at namespace scope is private to its source file unless declared extern first, so
// these definitions need the declarations in console.h to be linkable elsewhere.
const char CONSOLE_NOT_SERVER[] =
    "Railwright: DLL failed to initialize (gm_velocitrak.dll can only be used on server)\n";
const char CONSOLE_NO_ADDON[] =
    "Railwright: DLL failed to initialize (cannot be used standalone without railwright addon)\n";
const char CONSOLE_NO_LOCK[] = "Railwright: DLL failed to initialize (cannot create the output lock)\n";
const char CONSOLE_INITIALIZED[] = "Railwright: DLL initialized (built " VELOCITRAK_BUILD_DATE ")\n";
const char CONSOLE_PROCESSORS[] = "Railwright: Running with %d processors/cores\n";
const char CONSOLE_BUDGET_SET[] = "Railwright: memory budget per train: %d MiB (VELOCITRAK_TRAIN_MEMORY_MB)\n";
const char CONSOLE_BUDGET_IGNORED[] =
    "Railwright: VELOCITRAK_TRAIN_MEMORY_MB=%s is not a whole number of MiB from 1 to %d; "
    "the budget per train stays %d MiB\n";
const char CONSOLE_PRIORITY_IGNORED[] =
    "Railwright: VELOCITRAK_WORKER_PRIORITY=%s is not one of same, low, lowest, batch, idle; "
    "the workers run at %s\n";
const char CONSOLE_TRAINS_BUDGET_SET[] =
    "Railwright: memory budget of all trains together: %d MiB (VELOCITRAK_TRAINS_MEMORY_MB)\n";
const char CONSOLE_TRAINS_BUDGET_IGNORED[] =
    "Railwright: VELOCITRAK_TRAINS_MEMORY_MB=%s is not a whole number of MiB from 1 to %d; "
    "the budget of all trains together stays %d MiB\n";
const char CONSOLE_UNLOAD_KEPT[] =
    "velocitrak: %d worker thread(s) did not stop at unload; module kept in memory\n";
const char CONSOLE_UNLOAD_FORCED[] = "velocitrak: %d worker thread(s) did not stop at unload; stopped by force\n";

const char CONSOLE_REGISTERING[] = "Railwright: Registering system %s [%s]\n";
const char CONSOLE_NOT_REGISTERED[] = "Railwright: System %s not registered (%s)\n";
const char CONSOLE_REASON_NEWLINE[] = "name or file contains a newline";
const char CONSOLE_REASON_FULL[] = "system list is full";

const char CONSOLE_DROPPED[] = "Railwright: %llu line(s) of worker output dropped\n";
const char CONSOLE_JUMPED[] =
    "Railwright: %d train(s) fell more than a second behind and jumped ahead, skipping %s simulated "
    "second(s) in all; the likely cause: more busy trains than free cores\n";
const char CONSOLE_CUT[] = "Railwright: %llu line(s) of worker output cut short, %llu character(s) left out\n";

// Unlike its neighbours this text carries no newline.
const char CONSOLE_FILE_NOT_FOUND[] = "File not found!";
const char CONSOLE_NAME_TOO_LONG[] = "Railwright: system file name too long\n";
const char CONSOLE_NO_MEMORY[] = "Railwright: cannot start %s (out of memory)\n";
const char CONSOLE_NO_THREAD[] = "Railwright: cannot start %s (no thread)\n";
const char CONSOLE_NO_MEMORY_FOR_STATE[] = "Railwright: cannot start %s (out of memory for its Lua state)\n";
const char CONSOLE_NO_MEMORY_FOR_RECORD[] = "Railwright: cannot start %s (out of memory for its record and rings)\n";
const char CONSOLE_OVER_BUDGET[] = "Railwright: cannot start %s (its Lua state reached the memory budget of %d MiB)\n";
const char CONSOLE_OVER_TRAINS_BUDGET[] =
    "Railwright: cannot start %s (the trains together reached their memory budget of %d MiB)\n";
const char CONSOLE_TRAINS_AT_ONCE[] = "Railwright: cannot start %s (%d trains at once, the most on a 32-bit server)\n";
const char CONSOLE_NOT_KEPT[] =
    "Railwright: cannot start %s (the train object does not give back the _sim_userdata stored in it)\n";
// Fills the %s of the "cannot start" lines, as in "cannot start train 3 (no thread)".
const char CONSOLE_PART_TRAIN_NUMBERED[] = "train %d";
const char CONSOLE_PART_TRAIN_UNNUMBERED[] = "a train";

void console_msg_from(ILuaBase* lua, int globals, const char* const* texts, int count)
{
    host_get_field(lua, globals, "Msg");
    // A call consumes the function it runs, so one copy is stacked per text: for three texts, the
    // field read plus two pushes. The count must be at least 1, or the field read would stay on
    // the stack.
    for (int i = 1; i < count; i++) lua->Push(-1);
    for (int i = 0; i < count; i++) {
        lua->PushString(texts[i], 0);
        host_call(lua, 1, 0);
    }
}

void console_msg(ILuaBase* lua, const char* text)
{
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    console_msg_from(lua, -1, &text, 1);
    lua->Pop(1);
}

void console_msgc(ILuaBase* lua, console_colour colour, const char* text)
{
    lua->PushSpecial(HOST_SPECIAL_GLOBALS);
    host_get_field(lua, -1, "MsgC");
    // The globals table is at -2 now that MsgC lies on top of it.
    host_get_field(lua, -2, "Color");
    lua->PushNumber(colour.r);
    lua->PushNumber(colour.g);
    lua->PushNumber(colour.b);
    // The colour returned lands just above MsgC and so becomes its first argument, with the text
    // pushed next as the second.
    host_call(lua, 3, 1);
    lua->PushString(text, 0);
    host_call(lua, 2, 0);
    lua->Pop(1);
}

// A control character of a value as an escape; the count written.
static int show_control(char* out, unsigned char c)
{
    switch (c) {
    case '\n': return sprintf(out, "\\n");
    case '\r': return sprintf(out, "\\r");
    case '\t': return sprintf(out, "\\t");
    // Four characters at most, as 0x1b gives \x1b; CONSOLE_VALUE_SHOWN_SIZE counts on that bound.
    default: return sprintf(out, "\\x%02x", c);
    }
}

void console_show_value(char (&shown)[CONSOLE_VALUE_SHOWN_SIZE], const char* text)
{
    char* out = shown;
    size_t taken = 0;
    for (; text[taken] && taken < CONSOLE_VALUE_SHOWN_MAX; ++taken) {
        // Unsigned, so that bytes from 0x80 up don't compare as negative and get escaped as
        // control characters.
        unsigned char c = static_cast<unsigned char>(text[taken]);
        if (c < 0x20 || c == 0x7f) {
            out += show_control(out, c);
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    // A character left over means the limit ended the loop; a value of exactly 64 characters gets
    // no mark. The empty string still writes the terminator.
    strcpy(out, text[taken] ? "[...]" : "");
}

void console_format(char (&line)[CONSOLE_LINE_SIZE], const char* format, const char* a, const char* b)
{
    memset(line, 0, sizeof line);
    // The result is the length the whole line needed, so one equal to the size was already cut.
    // The newline replaces the last character before the terminator. The cast keeps the comparison
    // signed, so an error's negative result isn't taken for a cut.
    if (snprintf(line, sizeof line, format, a, b) >= static_cast<int>(sizeof line)) line[sizeof line - 2] = '\n';
}
