/* A small mock of the game's Lua: values, tables, one stack per state handle with
 * call frames, errors that unwind to the last protected call, the globals the module
 * uses, the console, and the bookkeeping that catches interface misuse. */
#ifndef GAME_LUA_H
#define GAME_LUA_H

#include "abi_interface.h"

#include <setjmp.h>

#define GAME_STACK_SIZE 256
#define GAME_MAX_THREADS 4
#define GAME_GUARD_BYTES 16
#define GAME_MAX_ROOTS 4
#define GAME_VIOLATION_TEXT 4096

typedef struct gstring {
    size_t length;
    char text[];   /* NUL-terminated */
} gstring;

typedef struct gtable gtable;

typedef struct gfunction {
    CFunc fn;
    int module;   /* a function of the module: run with the interface checks */
    const char* name;
} gfunction;

typedef struct guserdata {
    void* data;
    int type;
    gtable* meta;
} guserdata;

typedef struct gvalue {
    int type; /* enum abi_type */
    union {
        int boolean;
        double number;
        void* pointer;
        gstring* string;
        gtable* table;
        gfunction* function;
        guserdata* userdata;
    } as;
} gvalue;

struct gtable {
    gvalue* keys;
    gvalue* values;
    int count, capacity;
    gtable* meta;
};

typedef struct game game;

/* A state handle as the game hands it out: the handle first, then guard bytes the
 * module must not touch either, then the host's own record of the state. */
typedef struct game_thread {
    lua_State handle;
    unsigned char guard[GAME_GUARD_BYTES];
    game* g;
    const char* name;
    const char* running;   /* name of the function in progress, for argument errors */
    int top, base;         /* stack[base .. top-1] is the current frame */
    gvalue stack[GAME_STACK_SIZE];
} game_thread;

typedef struct game_protect {
    jmp_buf jump;
    struct game_protect* previous;
} game_protect;

typedef struct console_line {
    int msgc;
    int colours;    /* colour arguments given to MsgC */
    int r, g, b;    /* the first colour */
    char* text;
} console_line;

enum game_server { GAME_SERVER_NIL, GAME_SERVER_TRUE, GAME_SERVER_FALSE };

typedef struct game_options {
    int server;     /* SERVER: one of enum game_server */
    int addon;      /* Railwright is a table, or nil */
    const char* roots[GAME_MAX_ROOTS];   /* file.Read(path, "LUA") looks here in order */
    int root_count;
    int echo;       /* copy console output to stdout */
} game_options;

struct game {
    ILuaBase iface;
    lua_State* current;      /* set by SetState; null (poisoned) when a module function starts */
    game_thread* invoked;    /* the state the running module function was called with */
    game_thread* threads[GAME_MAX_THREADS];
    int thread_count;
    gtable* globals;
    gtable* registry;
    gvalue* references;
    int reference_count;
    int next_meta_type;
    double now;              /* CurTime() */
    game_options options;
    void* objects;           /* every allocation, freed with the game */
    gvalue error;
    game_protect* protect;
    console_line* console;
    int console_count, console_capacity;
    long slot_calls[ABI_SLOT_COUNT];
    /* Misuse found since the last check took it. */
    int violations;
    char violation_text[GAME_VIOLATION_TEXT];
    /* What the last module function left in its frame: how many values, and the first
     * four above its arguments. */
    int expect_extra;        /* values a module function may leave above its arguments */
    int last_frame;
    gvalue last_frame_values[4];
};

game* game_create(const game_options* options);
void game_destroy(game* g);
game_thread* game_new_thread(game* g, const char* name);
game_thread* game_thread_of(game* g, lua_State* L);   /* null when L is no handle of g */

/* Values. */
gvalue game_nil(void);
gvalue game_bool(int b);
gvalue game_number(double n);
gvalue game_string(game* g, const char* text, size_t length);
gvalue game_cstring(game* g, const char* text);
gvalue game_table(game* g);
gvalue game_function(game* g, CFunc fn, int module, const char* name);
gvalue game_light(void* pointer);
gvalue game_userdata(game* g, void* data, int type);
void* game_alloc(game* g, size_t size);
int game_raw_equal(gvalue a, gvalue b);
const char* game_type_name(int type);
int game_to_text(game* g, gvalue* v);   /* a number becomes its text in place; 0 for other non-strings */

gvalue game_get(gtable* t, gvalue key);
gvalue game_get_field(gtable* t, const char* name);
void game_set(game* g, gtable* t, gvalue key, gvalue value);
void game_set_field(game* g, gtable* t, const char* name, gvalue value);
/* t[key] = value as Lua's assignment does it: a new key goes to __newindex when the
 * metatable has that function.  The value is at the top of t's stack and is popped. */
void game_assign(game_thread* thread, gvalue table, gvalue key);
int game_next(gtable* t, gvalue* key, gvalue* value);   /* 0 past the last entry */
int game_length(gtable* t);

/* The stack of one state: positions 1 up from the frame's base, -1 the top. */
gvalue* game_at(game_thread* t, int pos);   /* null for none */
void game_push(game_thread* t, gvalue v);
void game_pop(game_thread* t, int count);
int game_frame_size(game_thread* t);

/* Calls: the function lies below its arguments, as in Lua. */
void game_call(game_thread* t, int arguments, int results);
int game_pcall(game_thread* t, int arguments, int results);   /* 1 with the error value pushed */
#ifdef __GNUC__
__attribute__((noreturn, format(printf, 2, 3)))
#endif
void game_raise(game* g, const char* format, ...);
#ifdef __GNUC__
__attribute__((noreturn))
#endif
void game_raise_value(game* g, gvalue error);   /* raises the value itself, as error(value, 0) */
#ifdef __GNUC__
__attribute__((format(printf, 2, 3)))
#endif
void game_violation(game* g, const char* format, ...);
void game_check_handles(game* g);   /* a violation for every changed opaque or guard byte */

/* The interface the module is handed (game_interface.c). */
void game_interface_init(game* g);
const char* game_slot_name(int slot);
int game_slot_moved(int slot);   /* slots the facts mark as appended later, SetState excepted */

/* The game's own functions (game_library.c). */
void game_library_open(game* g);
int game_console_mark(game* g);
gvalue game_failing_function(game* g, const char* name);   /* raises "NAME failed" when called */

#endif
