/* Loads the built module into the mock game and runs it as a server would: load
 * and refusal, the table's functions, a whole train from the main state and
 * from a coroutine's, unload and a second load.  One line per check, then
 * "N passed, M failed"; the exit status is 1 when any check failed.
 *
 * usage: abi_check --table ANNOTATIONS MODULE LUA_DIR... [--verbose] */
#include "abi_platform.h"
#include "game_lua.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives a module library through a mock game and counts outcomes in expect, which also fails a
   check when the mock has recorded interface misuse since the last one. main tries the refusals
   first, then runs the function, train, coroutine, error and re-entry checks against one
   long-lived game, closes it with a train still running, and repeats a shorter round after loading
   the library again. Many checks share a shape: mark the console, make a protected call, then
   compare result count, console text and stack height. State kept by the module links the checks,
   so their order matters: systems registered early are the ones later trains run. */
#define POLL_ROUNDS 10000   /* of at least 1 ms each: a generous bound on a loaded machine */
#define MAX_ARGS 8

/* The entry points lie inside the library, so open and close may be called only between
   load_module and unload_module. path points into argv and outlives both loads. */
typedef struct module {
    const char* path;
    void* library;
    entry_point open, close;
} module;

static int passed, failed;
/* Filled by main from the command line and copied by new_game, so that server and addon can differ
   per game while the Lua roots and the echo setting stay the same. */
static game_options base_options;
/* Summed over the games of the run, because a game's own counts go away with it; report_slots
   reads the totals at the end. */
static long total_slot_calls[ABI_SLOT_COUNT];

/* Formatted text that lives until four more are made: enough for one check's arguments. */
static const char* text(const char* format, ...)
{
    static char buffers[4][2048];
    static int next;
    char* buffer = buffers[next++ % 4];
    va_list args;
    va_start(args, format);
    /* The size comes from buffers[0] because buffer is a pointer. Longer text is cut to 2047
       characters, which can happen to a detail that quotes a console_view of up to 16383. */
    vsnprintf(buffer, sizeof buffers[0], format, args);
    va_end(args);
    return buffer;
}

/* One check: its own condition, and no misuse of the interface since the last one. */
static void expect(game* g, int ok, const char* what, const char* detail)
{
    char violations[GAME_VIOLATION_TEXT + 64] = "";
    /* g is null for checks made outside a game, such as those on loading the library. */
    if (g && g->violations) {
        snprintf(violations, sizeof violations, "%d interface violation(s): %s", g->violations, g->violation_text);
        /* Clearing the count charges a violation to one check, the first expect after it happened,
           and not to those that follow. */
        g->violations = 0;
        g->violation_text[0] = '\0';
    }
    /* A check whose own condition holds still fails when violations were counted. */
    if (ok && !violations[0]) {
        passed++;
        printf("ok: %s\n", what);
    } else {
        failed++;
        printf("FAIL: %s", what);
        /* detail is read only when the condition itself failed, so callers can pass an error
           buffer or a built text without testing the outcome first. */
        if (!ok && detail && detail[0]) printf(" (%s)", detail);
        if (violations[0]) printf(" [%s]", violations);
        printf("\n");
    }
    /* Flushed line by line, so that the results so far are still seen if the module brings the
       process down in the next check. */
    fflush(stdout);
}

static game* new_game(int server, int addon)
{
    /* A copy of the shared options: setting server and addon here does not reach the next game. */
    game_options options = base_options;
    options.server = server;
    options.addon = addon;
    return game_create(&options);
}

static void end_game(game* g)
{
    /* The counts must be taken before game_destroy, which ends the life of g. */
    for (int i = 0; i < ABI_SLOT_COUNT; i++) total_slot_calls[i] += g->slot_calls[i];
    game_destroy(g);
}

static void describe(char* out, size_t size, gvalue v)
{
    switch (v.type) {
    /* 17 significant digits tell any two doubles apart, while whole numbers print plainly: 8
       becomes "8", the form exchange_message compares with. */
    case ABI_TYPE_NUMBER: snprintf(out, size, "%.17g", v.as.number); break;
    /* The quotes keep the string "8" distinct from the number 8 when the texts are compared. */
    case ABI_TYPE_STRING: snprintf(out, size, "\"%s\"", v.as.string->text); break;
    case ABI_TYPE_BOOL: snprintf(out, size, "%s", v.as.boolean ? "true" : "false"); break;
    default: snprintf(out, size, "%s", game_type_name(v.type));
    }
}

/* Console calls since a mark, as one text, and how many there were of each kind. */
typedef struct console_view {
    int calls, msgc_calls, magenta_calls;
    char text[16384];
} console_view;

static void view_console(game* g, int mark, console_view* view)
{
    memset(view, 0, sizeof *view);
    for (int i = mark; i < g->console_count; i++) {
        console_line* line = &g->console[i];
        view->calls++;
        if (line->msgc) view->msgc_calls++;
        /* Counted apart from msgc_calls so that expect_relayed can demand that the total number of
           calls equals the magenta ones. */
        if (line->msgc && line->colours == 1 && line->r == 255 && line->g == 0 && line->b == 255)
            view->magenta_calls++;
        size_t used = strlen(view->text);
        /* used is at most sizeof view->text - 1, so the remaining size is never 0 and a long
           console is cut at the end instead of running over. */
        snprintf(view->text + used, sizeof view->text - used, "%s", line->text);
    }
}

/* Entry points, called the way the game's require does: a C function with no arguments. */
static int call_entry(game_thread* t, entry_point entry, const char* name, int expect_extra, char* error,
                      size_t error_size)
{
    game* g = t->g;
    int before = t->top;
    game_push(t, game_function(g, entry, 1, name));
    /* Set before the call because it concerns the frame about to run. check_refusal passes 2, the
       number of values it afterwards looks for in last_frame_values; the other callers pass 0. */
    g->expect_extra = expect_extra;
    if (game_pcall(t, 0, -1)) {
        gvalue* e = game_at(t, -1);
        snprintf(error, error_size, "%s", e->type == ABI_TYPE_STRING ? e->as.string->text : "(no text)");
        /* Popping the error value brings the stack back to its height before the call, so a failed
           call needs no further clearing. */
        game_pop(t, 1);
        return -1;
    }
    g->expect_extra = 0;
    /* The call consumes the function, so whatever the stack has grown by is the result count. The
       results are then dropped, since callers compare only their number. */
    int results = t->top - before;
    t->top = before;
    return results;
}

/* Velocitrak[name](args...) on state t.  The results stay on the stack above
 * *before; -1 with the error text when it raised. */
static int call_library(game_thread* t, const char* name, int nargs, const gvalue* args, int* before, char* error,
                        size_t error_size)
{
    game* g = t->g;
    *before = t->top;
    gvalue library = game_get_field(g->globals, "Velocitrak");
    /* Without a Velocitrak table, nil takes the function's place, so no field is looked up through
       a value that is not a table and the arguments keep their positions. */
    game_push(t, library.type == ABI_TYPE_TABLE ? game_get_field(library.as.table, name) : game_nil());
    for (int i = 0; i < nargs; i++) game_push(t, args[i]);
    /* Emptied up front, so that callers can hand error to expect as the detail after a call that
       succeeded but gave the wrong outcome. */
    error[0] = '\0';
    if (game_pcall(t, nargs, -1)) {
        gvalue* e = game_at(t, -1);
        snprintf(error, error_size, "%s", e->type == ABI_TYPE_STRING ? e->as.string->text : "(no text)");
        game_pop(t, 1);
        return -1;
    }
    /* The results lie from stack index *before up to the top; the caller reads them there and must
       set t->top back itself. */
    return t->top - *before;
}

/* The same, for calls whose results are not looked at: the stack is restored. */
static int call_simple(game_thread* t, const char* name, int nargs, const gvalue* args, char* error,
                       size_t error_size)
{
    int before;
    int results = call_library(t, name, nargs, args, &before, error, error_size);
    /* A failed call has already popped its error value, so only a successful one has anything to
       drop. */
    if (results >= 0) t->top = before;
    return results;
}

static int load_module(module* m)
{
    char error[1024] = "";
    m->library = abi_library_open(m->path, error, sizeof error);
    /* Looked up only when the library opened; otherwise the entry points become null and the check
       below reports the loader's error text. */
    m->open = m->library ? abi_library_entry(m->library, "gmod13_open") : NULL;
    m->close = m->library ? abi_library_entry(m->library, "gmod13_close") : NULL;
    expect(NULL, m->library && m->open && m->close, text("%s loads and exports gmod13_open and gmod13_close", m->path),
           m->library ? "an entry point is missing" : error);
    /* False makes main skip everything that needs the module, while the failure counted above
       still sets the exit status. */
    return m->library && m->open && m->close;
}

static void unload_module(module* m)
{
    abi_library_close(m->library);
    m->library = NULL;
}

/* A host that hands no state, or a state without an interface: nothing to report to. */
static void check_null_handles(module* m)
{
    lua_State empty;
    /* Filling the rest with a non-zero pattern means that a module reading anything but luabase
       gets a wild value, not a null that could pass for a handled case. */
    memset(&empty, 0x5A, sizeof empty);
    empty.luabase = NULL;
    expect(NULL, m->open(NULL) == 0, "gmod13_open with a null state returns 0", "");
    expect(NULL, m->open(&empty) == 0, "gmod13_open with a null interface pointer returns 0", "");
}

static int valid_build_date(const char* date)
{
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    /* The three-letter names lie end to end, so month i starts at offset 3 * i. The length test
       comes first because the indexes below reach up to 10. */
    if (strlen(date) != 11 || date[3] != ' ' || date[6] != ' ') return 0;
    int month = 0;
    for (int i = 0; i < 12; i++)
        if (strncmp(date, months + 3 * i, 3) == 0) month = 1;
    /* C's __DATE__ pads a day below ten with a space, so the first place may be a space or a digit
       and the second must be a digit. This looks at the form, not the range. */
    int day = (date[4] == ' ' || isdigit((unsigned char)date[4])) && isdigit((unsigned char)date[5]);
    int year = 1;
    for (int i = 7; i < 11; i++) year = year && isdigit((unsigned char)date[i]);
    return month && day && year;
}

/* Compared byte for byte, newline included, so a change of the module's wording has to be made
   here as well. */
static const char text_not_server[] =
    "Railwright: DLL failed to initialize (gm_velocitrak.dll can only be used on server)\n";
static const char text_no_addon[] =
    "Railwright: DLL failed to initialize (cannot be used standalone without railwright addon)\n";

static void check_refusal(module* m, int server, const char* expected, const char* what)
{
    /* The addon is absent in both refusals. Without SERVER both reasons to refuse hold at once, so
       expecting the server text also fixes which test the module makes first. */
    game* g = new_game(server, 0);
    game_thread* t = game_new_thread(g, "main");
    char error[1024];
    int results = call_entry(t, m->open, "gmod13_open", 2, error, sizeof error);
    console_view view;
    view_console(g, 0, &view);
    /* A single console call is required, so a refusal text split over two calls fails even though
       the joined text would match. */
    expect(g, results == 0 && view.calls == 1 && view.msgc_calls == 0 && strcmp(view.text, expected) == 0,
           text("refusal %s: one Msg with the refusal line", what),
           results < 0 ? error : text("%d console calls: \"%s\"", view.calls, view.text));
    /* The frame is inspected through what the mock kept of it, since call_entry has already cut
       the stack. The table is compared by address: a copy of the globals would not do. */
    expect(g,
           g->last_frame == 2 && g->last_frame_values[0].type == ABI_TYPE_TABLE &&
               g->last_frame_values[0].as.table == g->globals && g->last_frame_values[1].type == ABI_TYPE_NIL,
           text("refusal %s: leaves the globals table and nil in its frame", what),
           text("%d values left", g->last_frame));
    expect(g, game_get_field(g->globals, "Velocitrak").type == ABI_TYPE_NIL,
           text("refusal %s: no Velocitrak table", what), "");
    /* Closing must also work when opening set nothing up. */
    results = call_entry(t, m->close, "gmod13_close", 0, error, sizeof error);
    expect(g, results == 0 && t->top == 0, text("refusal %s: gmod13_close after it returns 0", what),
           results < 0 ? error : "");
    end_game(g);
}

/* The table's functions, as the editor annotations declare them ("function
 * Velocitrak.NAME(" lines). */
#define MAX_LIBRARY_FUNCTIONS 64
/* 63 characters and the terminator, matching the %63 width in read_library_functions. */
static char library_functions[MAX_LIBRARY_FUNCTIONS][64];
static int library_function_count;

static int read_library_functions(const char* annotations)
{
    FILE* f = fopen(annotations, "r");
    if (!f) return 0;
    char line[512];
    while (fgets(line, sizeof line, f) && library_function_count < MAX_LIBRARY_FUNCTIONS)
        if (sscanf(line, "function Velocitrak.%63[A-Za-z0-9_](", library_functions[library_function_count]) == 1)
            library_function_count++;
    fclose(f);
    /* An empty list is refused because check_null_calls would then compare 0 with 0 and pass
       without having called anything. */
    return library_function_count > 0;
}

static void check_load(game* g, game_thread* t, module* m, const char* what)
{
    int mark = game_console_mark(g);
    gvalue sentinel = game_cstring(g, "below the module");
    /* The sentinel lies under the call, so a module that writes below its own frame is caught. */
    game_push(t, sentinel);
    char error[1024];
    int results = call_entry(t, m->open, "gmod13_open", 0, error, sizeof error);
    console_view view;
    view_console(g, mark, &view);
    const char* first = view.text;
    const char* second = strchr(first, '\n');
    second = second ? second + 1 : "";
    char date[64] = "";
    const char* prefix = "Railwright: DLL initialized (built ";
    /* 13 is the 11 characters of the date plus ")\n". The length is checked before the date is
       copied, so the copy stays within the first line. */
    int first_ok = strncmp(first, prefix, strlen(prefix)) == 0 && second - first == (int)strlen(prefix) + 13;
    if (first_ok) {
        memcpy(date, first + strlen(prefix), 11);
        first_ok = valid_build_date(date) && strncmp(first + strlen(prefix) + 11, ")\n", 2) == 0;
    }
    int cpus = 0;
    char tail[64] = "";
    /* The last conversion takes everything up to a '$', newlines included. Requiring the tail to
       be exactly "\n" therefore proves that nothing follows the processor line. */
    int second_ok = sscanf(second, "Railwright: Running with %d processors/cores%63[^$]", &cpus, tail) == 2 &&
                    cpus > 0 && strcmp(tail, "\n") == 0;
    expect(g, results == 0 && view.calls == 2 && view.msgc_calls == 0 && first_ok && second_ok,
           text("%s: two Msg lines, the build date and %d processors", what, cpus),
           results < 0 ? error : text("%d console calls: \"%s\"", view.calls, view.text));
    /* The result count above already tells whether the height changed; this shows that the value
       underneath is still the same one. */
    expect(g, t->top == 1 && game_raw_equal(t->stack[0], sentinel), text("%s: the stack is as before", what),
           text("%d values", t->top));
    /* Drops the sentinel: the checks that follow on this state demand an empty stack. */
    t->top = 0;

    gvalue library = game_get_field(g->globals, "Velocitrak");
    /* Two counts together prove an exact match. functions finds missing names and wrong types,
       fields finds extras: with 9 names annotated and one stray entry in the table they come to 9
       and 10. */
    int functions = 0, fields = 0;
    if (library.type == ABI_TYPE_TABLE) {
        for (int i = 0; i < library_function_count; i++)
            functions += game_get_field(library.as.table, library_functions[i]).type == ABI_TYPE_FUNCTION;
        /* As with Lua's next, a nil key starts the walk, and each step replaces it with the key
           just visited. */
        gvalue key = game_nil(), value;
        while (game_next(library.as.table, &key, &value)) fields++;
    }
    expect(g, functions == library_function_count && fields == library_function_count,
           text("%s: Velocitrak holds the %d annotated functions and nothing else", what, library_function_count),
           text("%d of them, %d fields", functions, fields));
}

static void check_close(game* g, game_thread* t, module* m, const char* what)
{
    char error[1024];
    /* The stack has to be empty on entry, because the check compares the height with 0 rather than
       with an earlier value. */
    int results = call_entry(t, m->close, "gmod13_close", 0, error, sizeof error);
    expect(g, results == 0 && t->top == 0, text("%s: gmod13_close returns 0, stack as before", what),
           results < 0 ? error : "");
}

/* Only a nil SERVER refuses: false passes the check. */
static void check_false_server(module* m)
{
    game* g = new_game(GAME_SERVER_FALSE, 1);
    game_thread* t = game_new_thread(g, "main");
    check_load(g, t, m, "load with SERVER false");
    /* Closing matters beyond this check: the library stays loaded, and main opens the same module
       again for the next game. */
    check_close(g, t, m, "load with SERVER false");
    end_game(g);
}

/* Calls with no results whose console output is exact. */
typedef struct console_case {
    const char* function;
    int nargs;
    /* Only the first nargs values are pushed. A value in a row with nargs 0 is a filler, since C
       before C23 has no empty initializer. */
    gvalue args[MAX_ARGS];
    const char* console;   /* the one Msg text expected, or null for none */
    const char* what;
} console_case;

static void check_console_cases(game* g, game_thread* t)
{
    /* One table plays two parts: a value of the wrong type for a file name, and a train that was
       never started. */
    gvalue table = game_table(g);
    gvalue echo = game_cstring(g, "abi_echo"), file = game_cstring(g, "abi/echo.lua");
    /* The rows run in order on one module and leave state behind. The first registers abi_echo and
       a later one gives it "greeting=hello", the text that check_train afterwards expects in the
       worker's "abi echo ready greeting=hello" line. */
    const console_case cases[] = {
        {"RegisterSystem", 2, {echo, file}, "Railwright: Registering system abi_echo [abi/echo.lua]\n",
         "RegisterSystem prints the registration line"},
        {"RegisterSystem", 1, {echo}, NULL, "RegisterSystem with one argument does nothing"},
        {"RegisterSystem", 2, {game_nil(), file}, NULL, "RegisterSystem with a nil name does nothing"},
        {"RegisterSystem", 2, {echo, table}, NULL, "RegisterSystem with a table as file does nothing"},
        {"LoadSystem", 2, {echo, game_cstring(g, "greeting=hello")}, NULL, "LoadSystem prints nothing"},
        {"LoadSystem", 1, {echo}, NULL, "LoadSystem with one argument does nothing"},
        {"SetSimulationFPS", 1, {game_number(100)}, NULL, "SetSimulationFPS with a number"},
        {"SetTargetTime", 1, {game_number(0)}, NULL, "SetTargetTime with a number"},
        {"Think", 0, {game_nil()}, NULL, "Think with nothing printed makes no console call"},
        {"Think", 2, {game_number(1), table}, NULL, "Think ignores its arguments"},
        {"RecvMessage", 1, {table}, NULL, "RecvMessage on a train never started"},
        {"DeinitializeTrain", 1, {table}, NULL, "DeinitializeTrain on a train never started"},
        {"SendMessage", 6,
         {table, game_number(1), game_cstring(g, "a"), game_cstring(g, "b"), game_number(2), game_number(3)}, NULL,
         "SendMessage to a train never started"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const console_case* c = &cases[i];
        /* A fresh mark per row keeps one row's output from counting for the next. */
        int mark = game_console_mark(g);
        char error[1024];
        int results = call_simple(t, c->function, c->nargs, c->args, error, sizeof error);
        console_view view;
        view_console(g, mark, &view);
        /* A null console is a demand for silence, not a row without an expectation: any console
           call at all then fails it. */
        int console_ok = c->console ? view.calls == 1 && view.msgc_calls == 0 && strcmp(view.text, c->console) == 0
                                    : view.calls == 0;
        expect(g, results == 0 && console_ok && t->top == 0, c->what,
               results < 0 ? error : text("%d results, %d console calls \"%s\"", results, view.calls, view.text));
    }
    /* Looked at after the loop, so it covers the RecvMessage, DeinitializeTrain and SendMessage
       rows together: none of them may have bound the table. */
    expect(g, game_get_field(table.as.table, "_sim_userdata").type == ABI_TYPE_NIL,
           "a train never started has no _sim_userdata", "");
}

/* Calls that must raise the standard argument error. */
typedef struct error_case {
    const char* function;
    int nargs;
    gvalue args[MAX_ARGS];
    /* Compared whole, so a source position or other text added around the message fails the row. */
    const char* error;
} error_case;

static void check_argument_errors(game* g, game_thread* t)
{
    gvalue train = game_table(g), table = game_table(g);
    gvalue n = game_number(1), s = game_cstring(g, "text");
    /* Every SendMessage row has exactly one wrong or absent argument, so the number in the message
       is unambiguous. The rows are stricter than Lua's own luaL_checkstring, which would accept a
       number where a string is wanted. */
    const error_case cases[] = {
        {"SetSimulationFPS", 1, {s}, "bad argument #1 to 'SetSimulationFPS' (number expected, got string)"},
        {"SetSimulationFPS", 0, {n}, "bad argument #1 to 'SetSimulationFPS' (number expected, got no value)"},
        {"SetTargetTime", 1, {table}, "bad argument #1 to 'SetTargetTime' (number expected, got table)"},
        {"SetTargetTime", 1, {game_nil()}, "bad argument #1 to 'SetTargetTime' (number expected, got nil)"},
        {"SendMessage", 6, {train, s, s, s, n, n}, "bad argument #2 to 'SendMessage' (number expected, got string)"},
        {"SendMessage", 6, {train, n, n, s, n, n}, "bad argument #3 to 'SendMessage' (string expected, got number)"},
        {"SendMessage", 6, {train, n, s, table, n, n},
         "bad argument #4 to 'SendMessage' (string expected, got table)"},
        {"SendMessage", 6, {train, n, s, s, s, n}, "bad argument #5 to 'SendMessage' (number expected, got string)"},
        {"SendMessage", 6, {train, n, s, s, n, game_bool(1)},
         "bad argument #6 to 'SendMessage' (number expected, got boolean)"},
        {"SendMessage", 5, {train, n, s, s, n}, "bad argument #6 to 'SendMessage' (number expected, got no value)"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const error_case* c = &cases[i];
        char error[1024];
        int results = call_simple(t, c->function, c->nargs, c->args, error, sizeof error);
        /* t->top == 0 shows that the failed call left neither arguments nor partial results
           behind. */
        expect(g, results < 0 && strcmp(error, c->error) == 0 && t->top == 0, text("raises: %s", c->error),
               results < 0 ? error : "no error raised");
    }
}

/* Each function called with no state, or with a state without an interface. */
static void check_null_calls(game* g)
{
    lua_State empty;
    memset(&empty, 0x5A, sizeof empty);
    empty.luabase = NULL;
    gvalue library = game_get_field(g->globals, "Velocitrak");
    int returned_zero = 0;
    for (int i = 0; i < library_function_count && library.type == ABI_TYPE_TABLE; i++) {
        gvalue f = game_get_field(library.as.table, library_functions[i]);
        if (f.type != ABI_TYPE_FUNCTION) continue;
        /* The C function is called directly, as there is no state to make a protected call on. It
           must return before it touches the interface. */
        returned_zero += f.as.function->fn(NULL) == 0;
        returned_zero += f.as.function->fn(&empty) == 0;
    }
    /* Two calls per function, so 9 functions must give 18 zeros. A function absent from the table
       adds nothing and makes the sum fall short. */
    expect(g, returned_zero == 2 * library_function_count,
           "each function returns 0 given a null state or a null interface pointer",
           text("%d of %d calls returned 0", returned_zero, 2 * library_function_count));
}

/* A train on the worker scripts, driven from state t: start, steps, a message each
 * way, the relay of the worker's print, stop and the terminating line. */
static gvalue start_train(game* g, game_thread* t, const char* what)
{
    char error[1024];
    gvalue train = game_table(g);
    /* The clock is set before the start, and 100.0 is also the lower bound that exchange_message
       puts on the worker's clock in the answer. */
    g->now = 100.0;
    gvalue at_now = game_number(g->now);
    int mark = game_console_mark(g);
    /* The target time goes in before the train starts, so the new train does not begin with the
       time left by an earlier check. */
    int results = call_simple(t, "SetTargetTime", 1, &at_now, error, sizeof error);
    if (results == 0) results = call_simple(t, "InitializeTrain", 1, &train, error, sizeof error);
    gvalue bound = game_get_field(train.as.table, "_sim_userdata");
    console_view view;
    view_console(g, mark, &view);
    /* The silent console is part of the proof that the scripts loaded: a start that prints
       anything fails here. */
    expect(g,
           results == 0 && t->top == 0 && view.calls == 0 &&
               (bound.type == ABI_TYPE_LIGHTUSERDATA || bound.type == ABI_TYPE_USERDATA),
           text("%s: InitializeTrain binds _sim_userdata, loads every script", what),
           results < 0 ? error : text("_sim_userdata is %s; console \"%s\"", game_type_name(bound.type), view.text));
    return train;
}

/* SendMessage, then the game's loop until the answer comes back: the clock moves,
 * the target follows it and, when relay is set, Think shows the worker's output. */
static void exchange_message(game* g, game_thread* t, gvalue train, int relay, const char* what)
{
    char error[1024];
    /* The fraction in 7.9 matters: the line the worker prints for this message is expected to say
       7, and the answer to begin with 8. */
    gvalue message[6] = {train, game_number(7.9), game_cstring(g, "ping"), game_cstring(g, "abi"), game_number(1.5),
                         game_number(2.5)};
    int results = call_simple(t, "SendMessage", 6, message, error, sizeof error);
    expect(g, results == 0 && t->top == 0, text("%s: SendMessage to the worker", what), error);

    /* -1 stands for no answer yet. It also survives an error in RecvMessage, which leaves the loop
       at once, so the error text is what gets reported. */
    int answer = -1, before = 0, rounds = 0;
    for (; rounds < POLL_ROUNDS && answer < 0; rounds++) {
        /* The mock clock moves only here, by 10 ms a round, whatever the real time spent. At the
           limit of 10000 rounds it has advanced by about 100 seconds. */
        g->now += 0.01;
        gvalue target = game_number(g->now);
        call_simple(t, "SetTargetTime", 1, &target, error, sizeof error);
        /* Without relay the worker's line stays in the module, unshown. The error and re-entry
           checks rely on this to have a line waiting for their own Think. */
        if (relay) {
            int console_before = g->console_count;
            call_simple(t, "Think", 0, NULL, error, sizeof error);
            /* Recorded as a violation, not checked on the spot, so that the loop goes on and the
               next expect reports it. */
            if (g->console_count - console_before > 1) game_violation(g, "one Think made several console calls");
        }
        /* A positive count leaves the answer on the stack above before, where it is read after the
           loop. */
        int got = call_library(t, "RecvMessage", 1, &train, &before, error, sizeof error);
        if (got > 0) answer = got;
        else if (got == 0) abi_sleep_ms(1);
        else break;
    }
    char values[5][128] = {"", "", "", "", ""};
    /* Described only when there are exactly five results; otherwise the texts stay empty and the
       comparisons fail without reading past the top. */
    for (int i = 0; i < 5 && answer == 5; i++) describe(values[i], sizeof values[i], t->stack[before + i]);
    /* The fifth value depends on timing, so it is held only to being a number no smaller than the
       starting clock. */
    int answer_ok = answer == 5 && strcmp(values[0], "8") == 0 && strcmp(values[1], "\"abi\"") == 0 &&
                    strcmp(values[2], "\"ping\"") == 0 && strcmp(values[3], "3") == 0 &&
                    t->stack[before + 4].type == ABI_TYPE_NUMBER && t->stack[before + 4].as.number >= 100.0;
    expect(g, answer_ok, text("%s: RecvMessage returns the worker's answer (8, \"abi\", \"ping\", 3, its clock)", what),
           answer == 5 ? text("got %s %s %s %s %s", values[0], values[1], values[2], values[3], values[4])
                       : text("%d results after %d rounds; %s", answer, rounds, error));
    /* The answer is dropped only after its last use, as the checks above read it in place. */
    if (answer > 0) t->top = before;
}

/* Think until the console, since mark, holds the text; every call in magenta. */
static void expect_relayed(game* g, game_thread* t, int mark, const char* expected, const char* what)
{
    char error[1024] = "";
    console_view view;
    int found = 0, rounds = 0, failed_calls = 0;
    /* found starts at 0, so Think runs at least once and view is filled before it is read below,
       even if the text was already there. */
    for (; rounds < POLL_ROUNDS && !found; rounds++) {
        int console_before = g->console_count;
        /* Counts errors and unexpected results alike, since Think must return nothing. */
        failed_calls += call_simple(t, "Think", 0, NULL, error, sizeof error) != 0;
        if (g->console_count - console_before > 1) game_violation(g, "one Think made several console calls");
        view_console(g, mark, &view);
        /* The view is rebuilt from mark each round, so text relayed over several Think calls is
           matched as one piece. */
        found = strstr(view.text, expected) != NULL;
        if (!found) abi_sleep_ms(1);
    }
    /* The colour test covers all console calls since mark, not just the matching lines. A caller
       must therefore take its mark after any plain Msg output. */
    expect(g, found && failed_calls == 0 && view.calls == view.magenta_calls && t->top == 0,
           text("%s: Think relays the worker's lines, one MsgC in Color(255, 0, 255) each", what),
           text("%d calls, %d magenta, after %d rounds: \"%s\" %s", view.calls, view.magenta_calls, rounds, view.text,
                error));
}

static void stop_train(game* g, game_thread* t, gvalue train, const char* what)
{
    char error[1024];
    int results = call_simple(t, "DeinitializeTrain", 1, &train, error, sizeof error);
    int cleared = game_get_field(train.as.table, "_sim_userdata").type == ABI_TYPE_NIL;
    /* Tried only after a successful stop; -1 otherwise keeps the check failed and leaves the
       stop's error text in place. */
    int after = results == 0 ? call_simple(t, "RecvMessage", 1, &train, error, sizeof error) : -1;
    expect(g, results == 0 && cleared && after == 0 && t->top == 0,
           text("%s: DeinitializeTrain clears _sim_userdata; RecvMessage then returns nothing", what), error);
    /* The mark is taken after the stop, so a terminating line shown earlier for another train
       cannot satisfy this. */
    expect_relayed(g, t, game_console_mark(g), "[!] Terminating thread", text("%s: after the stop", what));
}

static void check_train(game* g, game_thread* t, const char* what, const char* greeting)
{
    /* Taken before the start, because the worker's ready line may be relayed at any time after it. */
    int mark = game_console_mark(g);
    gvalue train = start_train(g, t, what);
    exchange_message(g, t, train, 1, what);
    /* The two lines must follow each other directly. With the greeting "nil" the text sought is
       "abi echo ready nil", a newline, then "abi echo 7 ping abi". */
    expect_relayed(g, t, mark, text("abi echo ready %s\nabi echo 7 ping abi\n", greeting), what);
    stop_train(g, t, train, what);
}

/* The game's errors unwind through the module's frames without running its
 * destructors: nothing the module holds across a call into the game may stay
 * held, and what it was doing must not be half recorded. */
static void check_errors_unwind(game* g, game_thread* t)
{
    static const char* const consoles[] = {"Color", "MsgC"};
    char error[1024];
    gvalue msg = game_get_field(g->globals, "Msg");
    /* The real function is put back before the outcome is checked, so a failure here does not
       spoil the checks after it. */
    game_set_field(g, g->globals, "Msg", game_failing_function(g, "Msg"));
    gvalue args[2] = {game_cstring(g, "abi_broken"), game_cstring(g, "abi/missing.lua")};
    int results = call_simple(t, "RegisterSystem", 2, args, error, sizeof error);
    game_set_field(g, g->globals, "Msg", msg);
    expect(g, results < 0 && strcmp(error, "Msg failed") == 0 && t->top == 0,
           "errors: an error in Msg leaves RegisterSystem to the caller", results < 0 ? error : "no error");

    /* The game's error from a train object that refuses the field, raised unchanged. */
    gvalue refusing = game_table(g), meta = game_table(g);
    game_set_field(g, meta.as.table, "__newindex", game_failing_function(g, "__newindex"));
    /* __newindex runs when a key is absent from the table, so the very first write of
       _sim_userdata raises. The count of 0 below shows that nothing was stored past it. */
    refusing.as.table->meta = meta.as.table;
    results = call_simple(t, "InitializeTrain", 1, &refusing, error, sizeof error);
    expect(g, results < 0 && strcmp(error, "__newindex failed") == 0 && t->top == 0 && refusing.as.table->count == 0,
           "errors: InitializeTrain on a train that refuses _sim_userdata raises the game's error",
           results < 0 ? error : "no error");

    /* start_train checks that no file was loaded for the system whose Msg raised. */
    gvalue train = start_train(g, t, "errors: after Msg raised in RegisterSystem");
    for (int i = 0; i < 2; i++) {
        /* The name passed here lives in text's ring of four. exchange_message makes three more
           texts, one fewer than would overwrite it while it is still needed. */
        exchange_message(g, t, train, 0, text("errors: before %s raises in Think", consoles[i]));
        gvalue kept = game_get_field(g->globals, consoles[i]);
        game_set_field(g, g->globals, consoles[i], game_failing_function(g, consoles[i]));
        /* The exchange ran without Think, so a line is waiting. With nothing to show, Think would
           make no console call and never reach the failing function. */
        results = call_simple(t, "Think", 0, NULL, error, sizeof error);
        game_set_field(g, g->globals, consoles[i], kept);
        expect(g, results < 0 && strcmp(error, text("%s failed", consoles[i])) == 0 && t->top == 0,
               text("errors: an error in %s leaves Think to the caller", consoles[i]),
               results < 0 ? error : "no error");
    }
    /* A new mark keeps whatever the failed calls printed out of the last comparison. */
    int mark = game_console_mark(g);
    exchange_message(g, t, train, 1, "errors: afterwards the worker still prints");
    expect_relayed(g, t, mark, "abi echo 7 ping abi\n", "errors: afterwards");
    stop_train(g, t, train, "errors");
}

/* An addon's detour of a game function the module calls: once, from inside it, the
 * addon calls back into the module; then the game's own function does its work. */
typedef struct detour {
    /* Serves both as the function to pass the call on to and as the value the check puts back
       afterwards. */
    gvalue real;
    void (*inside)(game_thread* t);
    /* Only the first call runs inside. Calls caused by inside itself, or made later, go straight
       to the real function, which ends the recursion. */
    int calls;
} detour;

/* File-level state because a Lua C function receives nothing but the state. One detour can
   therefore be active at a time, and it must be set before the function is installed. */
static detour active_detour;
static gvalue nested_train;
/* Written inside the detour and read by check_reentry once the outer call is back, since a check
   made in the middle would run inside the module's own call. */
static int nested_result, nested_console_calls;
static char nested_error[1024];

static int detoured(lua_State* L)
{
    game_thread* t = (game_thread*)L;
    int nargs = game_frame_size(t);
    /* The count goes up before inside runs, so a nested call of this same function already finds
       it at 1. */
    if (active_detour.calls++ == 0) active_detour.inside(t);
    /* inside must leave the stack at the height it found: the arguments are located by counting
       down from the top. */
    int base = t->top - nargs;
    game_push(t, active_detour.real);
    /* The arguments are copied because the call consumes its own. With 2 arguments at base 0 and 1
       result, the top ends at 3, and 3 - (0 + 2) returns 1. */
    for (int i = 0; i < nargs; i++) game_push(t, t->stack[base + i]);
    game_call(t, nargs, -1);
    return t->top - (base + nargs);
}

static void start_from_inside(game_thread* t)
{
    /* nested_train has to be set before the outer call, so that the check can look at its binding
       afterwards. */
    nested_result = call_simple(t, "InitializeTrain", 1, &nested_train, nested_error, sizeof nested_error);
}

/* The worker prints a line (its answer proves it), then Think is called again. */
static void think_from_inside(game_thread* t)
{
    game* g = t->g;
    gvalue message[6] = {nested_train, game_number(7), game_cstring(g, "ping"), game_cstring(g, "abi"),
                         game_number(1.5), game_number(2.5)};
    call_simple(t, "SendMessage", 6, message, nested_error, sizeof nested_error);
    int answered = 0, before = 0;
    /* The same polling as exchange_message but without expect or Think: a Think here would show
       the line that the nested call below is about. */
    for (int rounds = 0; rounds < POLL_ROUNDS && !answered; rounds++) {
        g->now += 0.01;
        gvalue target = game_number(g->now);
        call_simple(t, "SetTargetTime", 1, &target, nested_error, sizeof nested_error);
        answered = call_library(t, "RecvMessage", 1, &nested_train, &before, nested_error, sizeof nested_error) > 0;
        if (answered) t->top = before;
        else abi_sleep_ms(1);
    }
    /* Reported through the violation count, which the next expect outside the detour turns into a
       failure. */
    if (!answered) game_violation(g, "nested Think: the worker never answered");
    /* before now holds a console count instead of a stack height, so that only the nested Think's
       own output is measured. */
    before = g->console_count;
    nested_result = call_simple(t, "Think", 0, NULL, nested_error, sizeof nested_error);
    nested_console_calls = g->console_count - before;
}

/* A detour that starts a new train at every call and lets the start's error through. */
static int started_at_every_call(lua_State* L)
{
    game_thread* t = (game_thread*)L;
    gvalue train = game_table(t->g);
    /* The start reads its scripts through file.Read, which is this function again, so the nesting
       ends only when the module refuses. Raising the text anew at each level carries that refusal
       out to the first start. */
    if (call_simple(t, "InitializeTrain", 1, &train, nested_error, sizeof nested_error) < 0)
        game_raise(t->g, "%s", nested_error);
    int nargs = game_frame_size(t);
    int base = t->top - nargs;
    game_push(t, active_detour.real);
    for (int i = 0; i < nargs; i++) game_push(t, t->stack[base + i]);
    game_call(t, nargs, -1);
    return t->top - (base + nargs);
}

/* A module function called from a coroutine, as an addon's detour may: it hands the
 * interface the coroutine's state. */
static void call_from_coroutine(game_thread* t)
{
    game* g = t->g;
    game_thread* co = game_new_thread(g, "detour's coroutine");
    /* A table that was never started, so the right outcome is 0 results and no error. */
    gvalue unbound = game_table(g);
    nested_result = call_simple(co, "RecvMessage", 1, &unbound, nested_error, sizeof nested_error);
}

/* Re-entry from detours: a start from inside a start's file.Read starts its train and
 * the outer start goes on; a Think from inside Think's Color call shows nothing and
 * loses no line. */
static void check_reentry(game* g, game_thread* t)
{
    gtable* file = game_get_field(g->globals, "file").as.table;
    /* calls starts at 0, which arms the detour for one nested call. */
    active_detour = (detour){game_get_field(file, "Read"), start_from_inside, 0};
    nested_train = game_table(g);
    game_set_field(g, file, "Read", game_function(g, detoured, 0, "Read"));
    gvalue train = start_train(g, t, "nested start from file.Read");
    /* Restored as soon as the outer start returns, before other trains are started. */
    game_set_field(g, file, "Read", active_detour.real);
    gvalue nested_bound = game_get_field(nested_train.as.table, "_sim_userdata");
    expect(g,
           nested_result == 0 &&
               (nested_bound.type == ABI_TYPE_LIGHTUSERDATA || nested_bound.type == ABI_TYPE_USERDATA),
           "nested start from file.Read: the nested train is bound",
           nested_result < 0 ? nested_error : game_type_name(nested_bound.type));
    int shown = game_console_mark(g);
    exchange_message(g, t, train, 1, "nested start from file.Read: the outer train runs");
    /* The answer can come before a Think has shown its line: shown now, it cannot join
     * the next part's text. */
    expect_relayed(g, t, shown, "abi echo 7 ping abi\n", "nested start from file.Read: the outer train's line");
    exchange_message(g, t, nested_train, 1, "nested start from file.Read: the nested train runs");
    /* Only the nested train is stopped; the outer one keeps running for the Think part below. */
    stop_train(g, t, nested_train, "nested start from file.Read: the nested train");

    int mark = game_console_mark(g);
    exchange_message(g, t, train, 0, "nested Think: a line waits");
    active_detour = (detour){game_get_field(g->globals, "Color"), think_from_inside, 0};
    /* Here the nested calls use the outer train itself, so the second line comes from the same
       worker whose first line is being shown. */
    nested_train = train;
    game_set_field(g, g->globals, "Color", game_function(g, detoured, 0, "Color"));
    char error[1024];
    int results = call_simple(t, "Think", 0, NULL, error, sizeof error);
    game_set_field(g, g->globals, "Color", active_detour.real);
    console_view view;
    view_console(g, mark, &view);
    /* Exactly one call and one line: the line printed during the Color call must not be shown by
       the nested Think, nor joined to the outer one's text. */
    expect(g,
           results == 0 && nested_result == 0 && nested_console_calls == 0 && view.calls == 1 &&
               strcmp(view.text, "abi echo 7 ping abi\n") == 0,
           "nested Think from Color: the nested call shows nothing, the outer one its line",
           results < 0 ? error : text("nested %d console calls; outer console \"%s\"", nested_console_calls,
                                      view.text));
    /* Uses the same mark as the check above, so both lines must stand in order with nothing
       between them. */
    expect_relayed(g, t, mark, "abi echo 7 ping abi\nabi echo 7 ping abi\n",
                   "nested Think from Color: the line printed meanwhile comes next");
    stop_train(g, t, train, "nested calls");

    /* The start carries on on its own state after a coroutine's call in file.Read. */
    active_detour = (detour){game_get_field(file, "Read"), call_from_coroutine, 0};
    game_set_field(g, file, "Read", game_function(g, detoured, 0, "Read"));
    train = start_train(g, t, "a coroutine's call from file.Read");
    game_set_field(g, file, "Read", active_detour.real);
    expect(g, nested_result == 0, "a coroutine's call from file.Read: it returns nothing", nested_error);
    exchange_message(g, t, train, 1, "a coroutine's call from file.Read: the train runs");
    stop_train(g, t, train, "a coroutine's call from file.Read");

    /* Starts nested without end: the one 16 deep raises through ThrowError, and every
     * start of the nest fails with it. */
    active_detour = (detour){game_get_field(file, "Read"), NULL, 0};
    game_set_field(g, file, "Read", game_function(g, started_at_every_call, 0, "Read"));
    gvalue endless = game_table(g);
    results = call_simple(t, "InitializeTrain", 1, &endless, error, sizeof error);
    game_set_field(g, file, "Read", active_detour.real);
    /* The outermost start must report the limit as well, which shows that the refusal passed
       through all the levels between. */
    expect(g, results < 0 && strstr(error, "InitializeTrain called from inside 16 starts") != NULL,
           "a detour that starts a train at every call: the start 16 deep raises", results < 0 ? error : "no error");
}

static void check_functions(game* g, game_thread* t)
{
    check_console_cases(g, t);
    check_argument_errors(g, t);
    check_null_calls(g);
}

/* A coroutine has a state of its own with the same interface: every call must land
 * on its stack and leave the main state's alone. */
static void check_coroutine(game* g, game_thread* main_state)
{
    game_thread* co = game_new_thread(g, "coroutine");
    gvalue sentinel = game_cstring(g, "main state's own value");
    /* Something to lose: with an empty main stack, a call landing on the wrong state could go
       unnoticed. */
    game_push(main_state, sentinel);
    char error[1024];
    gvalue args[2] = {game_cstring(g, "abi_echo_again"), game_cstring(g, "abi/echo.lua")};
    int mark = game_console_mark(g);
    int results = call_simple(co, "RegisterSystem", 2, args, error, sizeof error);
    console_view view;
    view_console(g, mark, &view);
    expect(g,
           results == 0 && strcmp(view.text, "Railwright: Registering system abi_echo_again [abi/echo.lua]\n") == 0,
           "coroutine: RegisterSystem prints its line", results < 0 ? error : view.text);
    /* The greeting is "nil" because abi_echo_again was registered without a LoadSystem call to
       give it a text. */
    check_train(g, co, "coroutine", "nil");
    expect(g, main_state->top == 1 && game_raw_equal(main_state->stack[0], sentinel) && co->top == 0,
           "coroutine: the main state's stack is untouched", text("main %d values, coroutine %d", main_state->top,
                                                                  co->top));
    /* Removes the sentinel, as the checks after this one expect the main stack to be empty. */
    main_state->top = 0;
}

static void report_slots(void)
{
    char used[4096] = "";
    long moved = 0;
    for (int i = 0; i < ABI_SLOT_COUNT; i++) {
        if (!total_slot_calls[i]) continue;
        size_t length = strlen(used);
        /* Appends at the current end within the space left, with a comma only when an entry is
           already there. */
        snprintf(used + length, sizeof used - length, "%s%d %s x%ld", length ? ", " : "", i, game_slot_name(i),
                 total_slot_calls[i]);
        if (game_slot_moved(i)) moved += total_slot_calls[i];
    }
    printf("slots called: %s\n", used);
    /* Needs no game: the totals were collected by end_game, so this must run after the last one
       has ended. */
    expect(NULL, moved == 0, "no slot appended after the first publication is called (45-49, 51-54)",
           text("%ld calls", moved));
    expect(NULL, total_slot_calls[50] > 0, "every module function starts with SetState", "SetState never called");
}

int main(int argc, char** argv)
{
    module m = {0};
    const char* annotations = NULL;
    /* The first plain argument is the module and the later ones are Lua roots, so their order
       counts while the two options may stand anywhere. */
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--verbose") == 0) base_options.echo = 1;
        else if (strcmp(argv[i], "--table") == 0 && i + 1 < argc) annotations = argv[++i];
        else if (!m.path) m.path = argv[i];
        else if (base_options.root_count < GAME_MAX_ROOTS) base_options.roots[base_options.root_count++] = argv[i];
    }
    if (!m.path || base_options.root_count == 0 || !annotations) {
        fprintf(stderr, "usage: abi_check --table ANNOTATIONS MODULE LUA_DIR... [--verbose]\n");
        /* 2 marks a run that could not begin, apart from the 1 for failed checks. */
        return 2;
    }
    if (!read_library_functions(annotations)) {
        fprintf(stderr, "abi_check: no Velocitrak functions in %s\n", annotations);
        return 2;
    }
    abi_platform_init();
    if (load_module(&m)) {
        check_refusal(&m, GAME_SERVER_NIL, text_not_server, "without SERVER");
        check_refusal(&m, GAME_SERVER_TRUE, text_no_addon, "without Railwright");
        check_false_server(&m);

        game* g = new_game(GAME_SERVER_TRUE, 1);
        game_thread* t = game_new_thread(g, "main");
        check_load(g, t, &m, "load");
        check_functions(g, t);
        /* Made while the module is open in a game, so the train check that follows also shows that
           these calls did not disturb it. */
        check_null_handles(&m);
        check_train(g, t, "train", "greeting=hello");
        check_coroutine(g, t);
        check_errors_unwind(g, t);
        check_reentry(g, t);
        /* Unload ends the workers of trains never stopped, before the code goes away. */
        gvalue running = start_train(g, t, "unload with a train running");
        /* The answer proves that the worker is running when the module is closed. */
        exchange_message(g, t, running, 1, "unload with a train running");
        check_close(g, t, &m, "unload with a train running");
        /* The order is close, game, library: the game's tables still refer to functions in the
           module's code, so that code must go last. */
        end_game(g);
        unload_module(&m);

        if (load_module(&m)) {
            g = new_game(GAME_SERVER_TRUE, 1);
            t = game_new_thread(g, "main");
            check_load(g, t, &m, "second load");
            int mark = game_console_mark(g);
            /* Registered anew because the second load is expected to remember nothing of the
               first; the greeting "nil" below checks that the earlier LoadSystem text is gone too. */
            gvalue args[2] = {game_cstring(g, "abi_echo"), game_cstring(g, "abi/echo.lua")};
            char error[1024];
            int results = call_simple(t, "RegisterSystem", 2, args, error, sizeof error);
            /* The return alone would not show that the line was printed, so the console must have
               grown by exactly one call. */
            expect(g, results == 0 && g->console_count == mark + 1, "second load: RegisterSystem", error);
            check_train(g, t, "second load", "nil");
            check_close(g, t, &m, "second load");
            end_game(g);
            unload_module(&m);
            /* Reached only when both loads worked, as the totals are meant to cover the whole run. */
            report_slots();
        }
    }
    printf("%d passed, %d failed\n", passed, failed);
    /* The number of failures is reduced to 1, since an exit status may keep only its low eight
       bits and 256 failures would look like success. */
    return failed ? 1 : 0;
}
