/* The game's own functions that the module calls: Msg, MsgC, Color, CurTime and
 * file.Read, with every console call kept for the checks. */
#include "game_lua.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Host functions the module can reach through the globals table, plus the record of what they
   print. They are registered with module 0, so game_call runs them directly, without the checks
   for module functions; they read arguments with game_at, push results and return their number.
   Msg and MsgC add entries to g->console, which stay there until game_destroy. The cast from
   handle to thread needs the handle to be the first member of game_thread. */
static game_thread* caller(lua_State* L)
{
    return (game_thread*)L;   /* the game calls its own functions with its own handles */
}

/* Keeps the text closed by a zero byte that length does not count: 3 bytes plus a part of 2 needs
   6. *text may be NULL at the start, as realloc then allocates. */
static void append(char** text, size_t* length, const char* part, size_t part_length)
{
    char* grown = realloc(*text, *length + part_length + 1);
    if (!grown) exit(2);
    memcpy(grown + *length, part, part_length);
    *length += part_length;
    grown[*length] = '\0';
    *text = grown;
}

static console_line* new_console_line(game* g, int msgc)
{
    if (g->console_count == g->console_capacity) {
        int capacity = g->console_capacity ? g->console_capacity * 2 : 64;
        /* Growth goes 64, 128, 256 and may move the array, so a console_line pointer is good only
           until the next line is added. */
        console_line* grown = realloc(g->console, sizeof(console_line) * (size_t)capacity);
        if (!grown) exit(2);
        g->console = grown;
        g->console_capacity = capacity;
    }
    console_line* line = &g->console[g->console_count++];
    /* realloc leaves the new entries unset, so the colour count and the rest must be cleared here. */
    memset(line, 0, sizeof *line);
    line->msgc = msgc;
    /* An allocated text even for a line without arguments, so it can be printed, extended and
       freed like the others. */
    line->text = calloc(1, 1);
    if (!line->text) exit(2);
    return line;
}

/* A table counts as a colour when r, g and b are all numbers; alpha is not looked at. The outputs
   are written only on success, with fractions cut off. */
static int colour_of(gvalue v, int* r, int* g, int* b)
{
    if (v.type != ABI_TYPE_TABLE) return 0;
    gvalue c[3] = {game_get_field(v.as.table, "r"), game_get_field(v.as.table, "g"),
                   game_get_field(v.as.table, "b")};
    for (int i = 0; i < 3; i++)
        if (c[i].type != ABI_TYPE_NUMBER) return 0;
    *r = (int)c[0].as.number;
    *g = (int)c[1].as.number;
    *b = (int)c[2].as.number;
    return 1;
}

/* Msg(...) and MsgC(...): the text of every argument; MsgC takes colours too. */
static int console_write(lua_State* L, int msgc)
{
    game_thread* t = caller(L);
    console_line* line = new_console_line(t->g, msgc);
    size_t length = 0;
    int r, g, b;
    for (int pos = 1; pos <= game_frame_size(t); pos++) {
        gvalue* v = game_at(t, pos);
        /* Msg skips the colour test, so a colour passed to it falls through and is written as its
           type name. */
        if (msgc && colour_of(*v, &r, &g, &b)) {
            /* The first colour's values are kept, while the counter includes the later ones. */
            if (line->colours++ == 0) {
                line->r = r;
                line->g = g;
                line->b = b;
            }
        } else if (game_to_text(t->g, v)) {
            append(&line->text, &length, v->as.string->text, v->as.string->length);
        } else {
            /* Values without a text form appear as their type, so true is written as "boolean". */
            const char* name = game_type_name(v->type);
            append(&line->text, &length, name, strlen(name));
        }
    }
    if (t->g->options.echo) fputs(line->text, stdout);
    return 0;
}

static int game_msg(lua_State* L)
{
    return console_write(L, 0);
}

static int game_msgc(lua_State* L)
{
    return console_write(L, 1);
}

static int game_color(lua_State* L)
{
    game_thread* t = caller(L);
    static const char* const fields[] = {"r", "g", "b", "a"};
    gvalue colour = game_table(t->g);
    for (int i = 0; i < 4; i++) {
        gvalue* v = game_at(t, i + 1);
        /* Missing or non-number parts become 255: Color(10, 20) gives r 10, g 20, b 255, a 255. */
        double n = v && v->type == ABI_TYPE_NUMBER ? v->as.number : 255.0;
        game_set_field(t->g, colour.as.table, fields[i], game_number(n));
    }
    game_push(t, colour);
    return 1;
}

static int game_curtime(lua_State* L)
{
    game_thread* t = caller(L);
    /* Time is read from the game object and not from a clock, so it stands still until that field
       is changed. */
    game_push(t, game_number(t->g->now));
    return 1;
}

static gvalue read_file(game* g, const char* root, const char* path)
{
    char full[4096];
    snprintf(full, sizeof full, "%s/%s", root, path);
    FILE* file = fopen(full, "rb");
    /* Nil tells game_file_read to try the next root. */
    if (!file) return game_nil();
    char* text = NULL;
    size_t length = 0;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) append(&text, &length, chunk, got);
    fclose(file);
    /* An empty file leaves text NULL and yields an empty string, which keeps it apart from a file
       that was not found. */
    gvalue v = game_string(g, text ? text : "", length);
    free(text);
    return v;
}

/* file.Read(path, "LUA"): the first root that has the file; nil when none has. */
static int game_file_read(lua_State* L)
{
    game_thread* t = caller(L);
    gvalue* path = game_at(t, 1);
    gvalue* where = game_at(t, 2);
    /* Stays nil unless both arguments are strings, the second is "LUA" and the path has no ".."
       anywhere, even inside a name such as "a..b". The roots are then tried in order. */
    gvalue result = game_nil();
    if (path && path->type == ABI_TYPE_STRING && where && where->type == ABI_TYPE_STRING &&
        strcmp(where->as.string->text, "LUA") == 0 && !strstr(path->as.string->text, ".."))
        for (int i = 0; i < t->g->options.root_count && result.type == ABI_TYPE_NIL; i++)
            result = read_file(t->g, t->g->options.roots[i], path->as.string->text);
    game_push(t, result);
    return 1;
}

/* error(value [, level]): raises the value unchanged; the mock keeps no positions. */
static int game_error(lua_State* L)
{
    game_thread* t = caller(L);
    gvalue* value = game_at(t, 1);
    /* The level argument is not read, and a call without arguments raises nil. */
    game_raise_value(t->g, value ? *value : game_nil());
}

static int game_fail(lua_State* L)
{
    game_thread* t = caller(L);
    /* t->running is the name of the function being called, so one C function can fail under many
       names. */
    game_raise(t->g, "%s failed", t->running);
}

gvalue game_failing_function(game* g, const char* name)
{
    /* The name pointer is stored without a copy and must stay valid as long as the function is
       used. */
    return game_function(g, game_fail, 0, name);
}

void game_library_open(game* g)
{
    gtable* G = g->globals;
    /* Three cases: with GAME_SERVER_NIL the global is left unset, otherwise it is true or false. */
    if (g->options.server != GAME_SERVER_NIL)
        game_set_field(g, G, "SERVER", game_bool(g->options.server == GAME_SERVER_TRUE));
    if (g->options.addon) game_set_field(g, G, "Railwright", game_table(g));
    /* The name given here is what argument errors show; game_set leaves a name that is already
       set. */
    game_set_field(g, G, "Msg", game_function(g, game_msg, 0, "Msg"));
    game_set_field(g, G, "MsgC", game_function(g, game_msgc, 0, "MsgC"));
    game_set_field(g, G, "Color", game_function(g, game_color, 0, "Color"));
    game_set_field(g, G, "CurTime", game_function(g, game_curtime, 0, "CurTime"));
    game_set_field(g, G, "error", game_function(g, game_error, 0, "error"));
    gvalue file = game_table(g);
    game_set_field(g, file.as.table, "Read", game_function(g, game_file_read, 0, "Read"));
    game_set_field(g, G, "file", file);
}

int game_console_mark(game* g)
{
    /* The count works as a mark: entries from this index on were written after it was taken. */
    return g->console_count;
}
