/* The mock game's values, tables, stacks, calls and errors. */
#include "game_lua.h"

#include "abi_platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The core that holds Lua values, runs calls and carries errors. Objects come from game_alloc,
   which links them into g->objects, and they live until game_destroy, as nothing is collected
   earlier. game_call gives the callee its own frame by moving base, then moves the results down
   over the function; module functions take the detour through run_module_function. game_raise
   jumps to the game_pcall entered last, whereas game_violation just records a fault and returns. */
typedef struct allocation {
    struct allocation* next;
    max_align_t align[];
} allocation;

/* The byte depends on its index (0 gives 0xA5, 1 gives 0xA2), so a block filled with one value or
   shifted by a byte does not match. */
static unsigned char handle_pattern(int i)
{
    return (unsigned char)(0xA5 ^ (i * 7));
}

void* game_alloc(game* g, size_t size)
{
    /* Cleared memory is part of the contract: a new table is empty and a new thread has an empty
       frame because their fields start at zero. */
    allocation* a = calloc(1, sizeof(allocation) + size);
    if (!a) {
        fprintf(stderr, "abi_check: out of memory\n");
        exit(2);
    }
    a->next = g->objects;
    g->objects = a;
    /* The caller gets the aligned area after the link, so this pointer must not be passed to free. */
    return a->align;
}

game* game_create(const game_options* options)
{
    game* g = calloc(1, sizeof *g);
    if (!g) exit(2);
    g->options = *options;
    /* Both tables must exist before game_library_open, which fills the globals and reads the
       options copied above. */
    g->globals = game_table(g).as.table;
    g->registry = game_table(g).as.table;
    g->next_meta_type = 255;
    g->expect_extra = 0;
    game_interface_init(g);
    game_library_open(g);
    return g;
}

void game_destroy(game* g)
{
    for (allocation* a = g->objects; a;) {
        /* Read before the free, since the link is inside the block. */
        allocation* next = a->next;
        free(a);
        a = next;
    }
    /* Console texts, the console array and the references come from the C allocator directly and
       are not on the list, so they are freed on their own. Threads are on it. */
    for (int i = 0; i < g->console_count; i++) free(g->console[i].text);
    free(g->console);
    free(g->references);
    free(g);
}

game_thread* game_new_thread(game* g, const char* name)
{
    if (g->thread_count == GAME_MAX_THREADS) return NULL;
    game_thread* t = game_alloc(g, sizeof *t);
    unsigned char* bytes = (unsigned char*)&t->handle;
    /* The bytes before luabase are filled with the pattern, so a write by the module into the
       handle can be seen. */
    for (int i = 0; i < ABI_LUABASE_OFFSET; i++) bytes[i] = handle_pattern(i);
    t->handle.luabase = &g->iface;
    /* The offset of 200 gives the guard other bytes than the handle, so copying one over the other
       is noticed. */
    for (int i = 0; i < GAME_GUARD_BYTES; i++) t->guard[i] = handle_pattern(i + 200);
    t->g = g;
    t->name = name;
    t->running = "?";
    g->threads[g->thread_count++] = t;
    return t;
}

game_thread* game_thread_of(game* g, lua_State* L)
{
    /* Compares addresses and does not read through L, so any pointer may be asked about; NULL and
       foreign ones give NULL. */
    for (int i = 0; i < g->thread_count; i++)
        if (&g->threads[i]->handle == L) return g->threads[i];
    return NULL;
}

void game_check_handles(game* g)
{
    for (int n = 0; n < g->thread_count; n++) {
        game_thread* t = g->threads[n];
        const unsigned char* bytes = (const unsigned char*)&t->handle;
        for (int i = 0; i < ABI_LUABASE_OFFSET; i++)
            if (bytes[i] != handle_pattern(i)) {
                game_violation(g, "%s state: byte %d of the handle changed", t->name, i);
                /* Serves as the flag for the restore below; the loop stops at the first changed
                   byte, giving one report for the handle. */
                bytes = NULL;
                break;
            }
        if (t->handle.luabase != &g->iface) game_violation(g, "%s state: luabase changed", t->name);
        for (int i = 0; i < GAME_GUARD_BYTES; i++)
            if (t->guard[i] != handle_pattern(i + 200)) {
                /* The number counts from the start of the handle, so it can be read as an offset
                   from the pointer the module holds. */
                game_violation(g, "%s state: byte %d after luabase changed", t->name,
                               (int)sizeof(lua_State) + i);
                break;
            }
        if (!bytes) { /* restore, so one write is reported once */
            unsigned char* own = (unsigned char*)&t->handle;
            for (int i = 0; i < ABI_LUABASE_OFFSET; i++) own[i] = handle_pattern(i);
        }
        /* Pointer and guard are put back without a test, so the next check does not report the
           same write again. */
        t->handle.luabase = &g->iface;
        for (int i = 0; i < GAME_GUARD_BYTES; i++) t->guard[i] = handle_pattern(i + 200);
    }
}

void game_violation(game* g, const char* format, ...)
{
    g->violations++;
    size_t used = strlen(g->violation_text);
    /* Faults beyond the eighth are counted without text, as are those for which no room is left
       after the separator. */
    if (g->violations > 8 || used + 2 >= sizeof g->violation_text) return;
    if (used) {
        strcat(g->violation_text, "; ");
        used += 2;
    }
    va_list args;
    va_start(args, format);
    vsnprintf(g->violation_text + used, sizeof g->violation_text - used, format, args);
    va_end(args);
}

void game_raise(game* g, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    /* The text is copied into a game string first, because the jump discards this function's
       buffer. */
    game_raise_value(g, game_cstring(g, text));
}

void game_raise_value(game* g, gvalue error)
{
    /* Kept in the game, since locals are lost in the jump; game_pcall pushes it from here. */
    g->error = error;
    if (!g->protect) {
        fprintf(stderr, "abi_check: error outside any protected call: %s\n",
                error.type == ABI_TYPE_STRING ? error.as.string->text : game_type_name(error.type));
        exit(2);
    }
    /* The rest of every function between here and the setjmp is skipped, including module code, so
       state they would have put back must be restored in game_pcall. */
    longjmp(g->protect->jump, 1);
}

/* Values */

gvalue game_nil(void)
{
    gvalue v = {ABI_TYPE_NIL, {0}};
    return v;
}

gvalue game_bool(int b)
{
    gvalue v = {ABI_TYPE_BOOL, {0}};
    v.as.boolean = b != 0;
    return v;
}

gvalue game_number(double n)
{
    gvalue v = {ABI_TYPE_NUMBER, {0}};
    v.as.number = n;
    return v;
}

gvalue game_string(game* g, const char* text, size_t length)
{
    /* One byte extra for the closing zero, so the text works with C functions while the length
       still allows zero bytes inside. */
    gstring* s = game_alloc(g, sizeof *s + length + 1);
    memcpy(s->text, text, length);
    s->text[length] = '\0';
    s->length = length;
    gvalue v = {ABI_TYPE_STRING, {0}};
    v.as.string = s;
    return v;
}

gvalue game_cstring(game* g, const char* text)
{
    return game_string(g, text, strlen(text));
}

gvalue game_table(game* g)
{
    gvalue v = {ABI_TYPE_TABLE, {0}};
    v.as.table = game_alloc(g, sizeof(gtable));
    return v;
}

gvalue game_function(game* g, CFunc fn, int module, const char* name)
{
    gfunction* f = game_alloc(g, sizeof *f);
    f->fn = fn;
    /* Decides in game_call whether the function runs with the module checks or directly. */
    f->module = module;
    f->name = name;
    gvalue v = {ABI_TYPE_FUNCTION, {0}};
    v.as.function = f;
    return v;
}

gvalue game_light(void* pointer)
{
    gvalue v = {ABI_TYPE_LIGHTUSERDATA, {0}};
    v.as.pointer = pointer;
    return v;
}

gvalue game_userdata(game* g, void* data, int type)
{
    guserdata* u = game_alloc(g, sizeof *u);
    u->data = data;
    u->type = type;
    gvalue v = {ABI_TYPE_USERDATA, {0}};
    v.as.userdata = u;
    return v;
}

int game_raw_equal(gvalue a, gvalue b)
{
    if (a.type != b.type) return 0;
    switch (a.type) {
    case ABI_TYPE_NIL: return 1;
    case ABI_TYPE_BOOL: return a.as.boolean == b.as.boolean;
    case ABI_TYPE_NUMBER: return a.as.number == b.as.number;
    case ABI_TYPE_STRING:
        /* Lengths are compared first, so memcmp reads no further than either text. */
        return a.as.string->length == b.as.string->length &&
               memcmp(a.as.string->text, b.as.string->text, a.as.string->length) == 0;
    /* Tables, functions and userdata are equal only when they are the same object. */
    default: return a.as.pointer == b.as.pointer;
    }
}

const char* game_type_name(int type)
{
    static const char* const names[] = {"nil",   "boolean",  "userdata", "number", "string", "table",
                                        "function", "userdata", "thread", "Entity", "Vector", "Angle"};
    if (type == ABI_TYPE_NONE) return "no value";
    if (type < 0 || type >= (int)(sizeof names / sizeof names[0])) return "unknown";
    return names[type];
}

/* On success the value itself is a string afterwards: 3 becomes "3" and 1e15 becomes "1e+15".
   Other types are left as they are and give 0. */
int game_to_text(game* g, gvalue* v)
{
    if (v->type == ABI_TYPE_STRING) return 1;
    if (v->type != ABI_TYPE_NUMBER) return 0;
    char text[64];
    snprintf(text, sizeof text, "%.14g", v->as.number);
    *v = game_cstring(g, text);
    return 1;
}

/* Tables: entries in insertion order; a nil value marks a removed entry. */

static int find_entry(const gtable* t, gvalue key)
{
    for (int i = 0; i < t->count; i++)
        if (game_raw_equal(t->keys[i], key)) return i;
    return -1;
}

gvalue game_get(gtable* t, gvalue key)
{
    int i = find_entry(t, key);
    /* A removed entry holds nil, so it reads the same as one that was not there. */
    return i < 0 ? game_nil() : t->values[i];
}

gvalue game_get_field(gtable* t, const char* name)
{
    for (int i = 0; i < t->count; i++) {
        gvalue k = t->keys[i];
        /* strcmp stops at a zero byte, so the length test keeps a key with one inside from
           matching its first part. */
        if (k.type == ABI_TYPE_STRING && strcmp(k.as.string->text, name) == 0 &&
            k.as.string->length == strlen(name))
            return t->values[i];
    }
    return game_nil();
}

void game_set(game* g, gtable* t, gvalue key, gvalue value)
{
    if (key.type == ABI_TYPE_NIL) game_raise(g, "table index is nil");
    /* NaN differs from itself, so such an entry could not be found again. */
    if (key.type == ABI_TYPE_NUMBER && key.as.number != key.as.number) game_raise(g, "table index is NaN");
    if (value.type == ABI_TYPE_FUNCTION && key.type == ABI_TYPE_STRING && !value.as.function->name)
        value.as.function->name = key.as.string->text;   /* how argument errors name it */
    int i = find_entry(t, key);
    if (i >= 0) {
        /* Storing nil keeps the key in place, which lets game_next continue from an entry cleared
           during a walk. */
        t->values[i] = value;
        return;
    }
    if (value.type == ABI_TYPE_NIL) return;
    if (t->count == t->capacity) {
        int capacity = t->capacity ? t->capacity * 2 : 8;
        /* Capacity goes 8, 16, 32. The old arrays are not freed here but remain on the game's list
           until it is destroyed. */
        gvalue* keys = game_alloc(g, sizeof(gvalue) * capacity);
        gvalue* values = game_alloc(g, sizeof(gvalue) * capacity);
        /* An empty table has NULL arrays, which must not be given to memcpy. */
        if (t->count) {
            memcpy(keys, t->keys, sizeof(gvalue) * t->count);
            memcpy(values, t->values, sizeof(gvalue) * t->count);
        }
        t->keys = keys;
        t->values = values;
        t->capacity = capacity;
    }
    t->keys[t->count] = key;
    t->values[t->count] = value;
    t->count++;
}

void game_set_field(game* g, gtable* t, const char* name, gvalue value)
{
    game_set(g, t, game_cstring(g, name), value);
}

/* Expects the value on top of the stack and takes it off in both branches; table and key come as
   copies, as their stack positions may be gone. */
void game_assign(game_thread* thread, gvalue table, gvalue key)
{
    gvalue value = thread->stack[thread->top - 1];
    gtable* t = table.as.table;
    gvalue handler = t->meta ? game_get_field(t->meta, "__newindex") : game_nil();
    /* The handler runs just for a key with no value yet. A __newindex that is not a function is
       passed over and the value stored directly. */
    if (handler.type != ABI_TYPE_FUNCTION || game_get(t, key).type != ABI_TYPE_NIL) {
        game_set(thread->g, t, key, value);
        game_pop(thread, 1);
        return;
    }
    game_pop(thread, 1);
    /* Builds the call in the order game_call needs: [v] becomes [handler, table, key, v], and
       three arguments with no results leave nothing. */
    game_push(thread, handler);
    game_push(thread, table);
    game_push(thread, key);
    game_push(thread, value);
    game_call(thread, 3, 0);
}

int game_next(gtable* t, gvalue* key, gvalue* value)
{
    int i = 0;
    if (key->type != ABI_TYPE_NIL) {
        /* The previous key is searched again on each step. One that is not in the table ends the
           walk. */
        i = find_entry(t, *key);
        if (i < 0) return 0;
        i++;
    }
    for (; i < t->count; i++)
        if (t->values[i].type != ABI_TYPE_NIL) {
            *key = t->keys[i];
            *value = t->values[i];
            return 1;
        }
    return 0;
}

/* Stops at the first gap: with 1, 2 and 4 set the result is 2. */
int game_length(gtable* t)
{
    int n = 0;
    while (game_get(t, game_number(n + 1)).type != ABI_TYPE_NIL) n++;
    return n;
}

/* Stacks and calls */

gvalue* game_at(game_thread* t, int pos)
{
    int index;
    if (pos > 0) {
        /* Position 1 is the first value of the frame: with base 5 it is index 5. Past the top the
           answer is NULL, so callers can treat it as a missing argument. */
        index = t->base + pos - 1;
        return index < t->top ? &t->stack[index] : NULL;
    }
    /* With base 5 and top 8, -1 is index 7 and -3 is index 5; -4 would reach into the caller's
       frame and is refused, as is 0. */
    if (pos < 0 && t->top + pos >= t->base) return &t->stack[t->top + pos];
    game_violation(t->g, "position %d outside a frame of %d values on the %s state", pos, t->top - t->base,
                   t->name);
    game_raise(t->g, "bad stack position %d", pos);
}

void game_push(game_thread* t, gvalue v)
{
    if (t->top == GAME_STACK_SIZE) {
        game_violation(t->g, "%s state: stack overflow", t->name);
        game_raise(t->g, "stack overflow");
    }
    t->stack[t->top++] = v;
}

void game_pop(game_thread* t, int count)
{
    /* The limit is the current frame, so a function cannot pop values of its caller. */
    if (count < 0 || count > t->top - t->base) {
        game_violation(t->g, "pop of %d values from a frame of %d on the %s state", count, t->top - t->base,
                       t->name);
        game_raise(t->g, "bad pop");
    }
    t->top -= count;
}

int game_frame_size(game_thread* t)
{
    return t->top - t->base;
}

/* Runs a module function with the checks: the state it may use is poisoned until
 * it calls SetState, and it must leave exactly its arguments and its results.  The
 * interface keeps the state the last SetState named, also once the function has
 * returned: a module function called from Lua code that another one ran leaves the
 * interface on its own state, and the outer one must set its state again. */
static int run_module_function(game_thread* t, gfunction* f)
{
    game* g = t->g;
    game_thread* invoked = g->invoked;
    /* Taken and cleared before the call, so the allowance covers this function and not those it
       calls. */
    int expect_extra = g->expect_extra;
    int arguments = game_frame_size(t);
    g->expect_extra = 0;
    g->current = NULL;
    g->invoked = t;
    int results = abi_call_module(f->fn, &t->handle);
    game_check_handles(g);
    int frame = game_frame_size(t);
    g->last_frame = frame;
    /* Up to four values above the arguments are kept for inspection, because game_call then
       overwrites or drops them. */
    for (int i = 0; i < 4; i++)
        g->last_frame_values[i] = arguments + i < frame ? t->stack[t->base + arguments + i] : game_nil();
    if (results < 0 || results > frame)
        game_violation(g, "%s returned %d with %d values in its frame", f->name, results, frame);
    else if (frame != arguments + results && frame - arguments - results != expect_extra)
        game_violation(g, "%s left %d values above its %d arguments and returned %d", f->name, frame - arguments,
                       arguments, results);
    /* Brought into range so that the memmove in game_call stays within the frame. */
    if (results < 0) results = 0;
    if (results > frame) results = frame;
    g->invoked = invoked;
    return results;
}

void game_call(game_thread* t, int arguments, int results)
{
    game* g = t->g;
    /* One more than the arguments, since the function itself lies below them. */
    if (arguments < 0 || arguments + 1 > game_frame_size(t)) {
        game_violation(g, "call with %d arguments on a frame of %d values", arguments, game_frame_size(t));
        game_raise(g, "bad call");
    }
    /* With top at 8 and 2 arguments the function is at 5 and the new base is 6, which makes the
       first argument position 1. */
    int function = t->top - arguments - 1;
    gvalue callee = t->stack[function];
    if (callee.type != ABI_TYPE_FUNCTION) game_raise(g, "attempt to call a %s value", game_type_name(callee.type));
    int base = t->base;
    const char* running = t->running;
    t->base = function + 1;
    t->running = callee.as.function->name ? callee.as.function->name : "?";
    int n = callee.as.function->module ? run_module_function(t, callee.as.function)
                                       : callee.as.function->fn(&t->handle);
    /* The results replace the function and its arguments. The two ranges may overlap, hence
       memmove. */
    memmove(&t->stack[function], &t->stack[t->top - n], sizeof(gvalue) * n);
    t->top = function + n;
    t->base = base;
    t->running = running;
    /* A negative count keeps every result. Otherwise missing ones become nil and surplus ones are
       cut: from function index 5, one result with three wanted ends with top at 8. */
    if (results >= 0) {
        for (; n < results; n++) game_push(t, game_nil());
        t->top = function + results;
    }
}

int game_pcall(game_thread* t, int arguments, int results)
{
    game* g = t->g;
    game_protect p;
    /* Protected calls form a chain, so an error reaches the innermost one. The entry lives in this
       function's frame and must be unlinked on both ways out. */
    p.previous = g->protect;
    int base = t->base;
    int function = t->top - arguments - 1;
    const char* running = t->running;
    game_thread* invoked = g->invoked;
    g->protect = &p;
    if (setjmp(p.jump) == 0) {
        game_call(t, arguments, results);
        g->protect = p.previous;
        return 0;
    }
    /* Unlinked before the push below, which can raise on a full stack and must then reach the
       outer call. */
    g->protect = p.previous;
    t->base = base;
    /* Drops the function, its arguments and whatever the failed call left, so the error value
       lands where the function was. */
    t->top = function;
    t->running = running;
    /* The jump skipped the line in run_module_function that does this; without it SetState would
       compare with a function that has ended. */
    g->invoked = invoked;
    g->expect_extra = 0;
    game_push(t, g->error);
    return 1;
}
