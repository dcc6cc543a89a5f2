/* The interface object the game hands the module: all 55 slots over the mock's
 * stacks, each counted and checked (the this pointer, the calling thread, the
 * handles' bytes, a state set with SetState, slots that moved). */
#include "abi_platform.h"
#include "game_lua.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every slot of the mock interface is a static function here that turns one call into work on a
   game thread's stack. A slot begins with SLOT, where enter runs check_caller and then looks up
   the thread for g->current; SetState checks the caller itself, since it is what fills g->current.
   Wrong use of the interface is recorded with game_violation and the slot may go on, while
   game_raise leaves the slot at once. The slots find their game through the_game, so
   game_interface_init must run before the first call. */
static game* the_game;

/* The order is the slot numbering: index 10 must be "Call" because Call passes 10 to SLOT. A name
   out of place would mislabel every message about that slot. */
static const char* const slot_names[ABI_SLOT_COUNT] = {
    "Top",          "Push",        "Pop",          "GetTable",       "GetField",        "SetField",
    "CreateTable",  "SetTable",    "SetMetaTable", "GetMetaTable",   "Call",            "PCall",
    "Equal",        "RawEqual",    "Insert",       "Remove",         "Next",            "NewUserdata",
    "ThrowError",   "CheckType",   "ArgError",     "RawGet",         "RawSet",          "GetString",
    "GetNumber",    "GetBool",     "GetCFunction", "GetUserdata",    "PushNil",         "PushString",
    "PushNumber",   "PushBool",    "PushCFunction", "PushCClosure",  "PushUserdata",    "ReferenceCreate",
    "ReferenceFree", "ReferencePush", "PushSpecial", "IsType",       "GetType",         "GetTypeName",
    "CreateMetaTableType", "CheckString", "CheckNumber", "ObjLen",   "GetAngle",        "GetVector",
    "PushAngle",    "PushVector",  "SetState",     "CreateMetaTable", "PushMetaTable",  "PushUserType",
    "SetUserType",
};

/* An index outside the table gives "?", so callers may print a number they have not checked. */
const char* game_slot_name(int slot)
{
    return slot >= 0 && slot < ABI_SLOT_COUNT ? slot_names[slot] : "?";
}

/* True for 45 to 54 except 50: 44 gives 0, 45 gives 1, SetState at 50 gives 0, 51 gives 1 and 55
   gives 0. */
int game_slot_moved(int slot)
{
    return slot >= 45 && slot < ABI_SLOT_COUNT && slot != 50;
}

static void check_caller(game* g, ILuaBase* self, int slot)
{
    /* Counted before the checks, so a call that is then reported or refused still shows in the
       counts. */
    g->slot_calls[slot]++;
    if (!abi_on_game_thread()) {
        /* Nothing here may be touched off the game thread: stop before it breaks. */
        printf("FAIL: slot %d (%s) called from a thread other than the game's\n", slot, slot_names[slot]);
        /* _Exit need not write out buffered output, so without this flush the message could be
           lost. */
        fflush(stdout);
        _Exit(1);
    }
    /* A wrong this pointer is recorded but does not stop the call, because the slots work from
       the_game and not from self. */
    if (self != &g->iface)
        game_violation(g, "slot %d (%s) called with this %p, not the interface %p", slot, slot_names[slot],
                       (void*)self, (void*)&g->iface);
    if (game_slot_moved(slot))
        game_violation(g, "slot %d (%s) called: a slot appended after the first publication", slot,
                       slot_names[slot]);
    /* The handles are checked on every slot call, so a stray write is reported at the next call
       and not only when the function ends. */
    game_check_handles(g);
}

/* The state to work on: the one SetState named since the module function began. */
static game_thread* enter(ILuaBase* self, int slot)
{
    /* Taken from the global, so a bad self cannot send the slot to the wrong memory. */
    game* g = the_game;
    check_caller(g, self, slot);
    /* g->current is NULL from run_module_function until SetState succeeds. The raise does not
       return, so the lookup below runs with a handle that SetState has already accepted. */
    if (!g->current) {
        game_violation(g, "slot %d (%s) called before SetState", slot, slot_names[slot]);
        game_raise(g, "%s called before SetState", slot_names[slot]);
    }
    return game_thread_of(g, g->current);
}

static gvalue* existing(game_thread* t, int pos, const char* slot)
{
    /* NULL comes back just for a positive position past the top, such as 3 in a frame of 2. Zero
       and too low negative positions are reported and raised inside game_at. */
    gvalue* v = game_at(t, pos);
    if (!v) {
        game_violation(t->g, "%s: no value at position %d of the %s state", slot, pos, t->name);
        game_raise(t->g, "%s: no value at position %d", slot, pos);
    }
    return v;
}

static gtable* indexable(game_thread* t, int pos, const char* slot)
{
    gvalue* v = existing(t, pos, slot);
    /* A value of the wrong type is an ordinary Lua error, not a violation: it is raised but not
       counted against the module. */
    if (v->type != ABI_TYPE_TABLE) game_raise(t->g, "attempt to index a %s value", game_type_name(v->type));
    return v->as.table;
}

/* A missing argument reads as ABI_TYPE_NONE instead of failing, which the type checks rely on.
   Position 0 or a negative one below the frame still raises in game_at. */
static int type_at(game_thread* t, int pos)
{
    gvalue* v = game_at(t, pos);
    return v ? v->type : ABI_TYPE_NONE;
}

/* Does not return. The function name comes from t->running, giving for example "bad argument #2 to
   'Read' (string expected, got no value)". */
static void type_error(game_thread* t, int pos, int expected)
{
    game_raise(t->g, "bad argument #%d to '%s' (%s expected, got %s)", pos, t->running, game_type_name(expected),
               game_type_name(type_at(t, pos)));
}

/* Accepts numbers and texts that are numbers as a whole. On a text it may write *out and still
   return 0, so callers must look at the result before using the value. */
static int number_of(gvalue* v, double* out)
{
    if (v && v->type == ABI_TYPE_NUMBER) {
        *out = v->as.number;
        return 1;
    }
    if (v && v->type == ABI_TYPE_STRING) {
        char* end;
        *out = strtod(v->as.string->text, &end);
        /* The first test rejects a text with no number at its start, the second one with something
           after it: "12" passes, "12x" stops at the x and fails. */
        return end != v->as.string->text && *end == '\0';
    }
    return 0;
}

/* Declares t for the slot body and runs the checks first. The number must be the slot's place in
   the interface, as the counts, names and moved-slot check go by it. */
#define SLOT(n) game_thread* t = enter(self, n)

static int ABI_METHOD Top(ILuaBase* self)
{
    SLOT(0);
    return game_frame_size(t);
}

static void ABI_METHOD Push(ILuaBase* self, int pos)
{
    SLOT(1);
    /* The value is copied before the push; a table or string copied this way is still the same
       object. */
    game_push(t, *existing(t, pos, "Push"));
}

static void ABI_METHOD Pop(ILuaBase* self, int count)
{
    SLOT(2);
    game_pop(t, count);
}

static void ABI_METHOD GetTable(ILuaBase* self, int pos)
{
    SLOT(3);
    gtable* table = indexable(t, pos, "GetTable");
    /* The key on top is overwritten with the result, so the stack keeps its height. game_get looks
       at no metatable, so __index has no effect. */
    gvalue* key = existing(t, -1, "GetTable");
    *key = game_get(table, *key);
}

static void ABI_METHOD GetField(ILuaBase* self, int pos, const char* name)
{
    SLOT(4);
    /* The position is resolved before the push, so a negative one counts from the stack as the
       caller left it. A missing field pushes nil. */
    game_push(t, game_get_field(indexable(t, pos, "GetField"), name));
}

static void ABI_METHOD SetField(ILuaBase* self, int pos, const char* name)
{
    SLOT(5);
    /* Called for its type check alone; game_assign needs the whole value, to hand it to a
       __newindex function. */
    indexable(t, pos, "SetField");
    /* Copied because game_assign pops and pushes, after which the position would mean another
       value. */
    gvalue table = *game_at(t, pos);
    existing(t, -1, "SetField");
    game_assign(t, table, game_cstring(t->g, name));
}

static void ABI_METHOD CreateTable(ILuaBase* self)
{
    SLOT(6);
    game_push(t, game_table(t->g));
}

static void ABI_METHOD SetTable(ILuaBase* self, int pos)
{
    SLOT(7);
    /* The position counts with key and value still on the stack, so the table is checked and
       copied before they are popped. */
    indexable(t, pos, "SetTable");
    gvalue table = *game_at(t, pos);
    gvalue key = *existing(t, -2, "SetTable");
    gvalue value = *existing(t, -1, "SetTable");
    game_pop(t, 2);
    /* game_assign expects just the value on top and takes it off itself: [T, k, v] becomes [T],
       then [T, v], then [T]. */
    game_push(t, value);
    game_assign(t, table, key);
}

/* Gives the address of the field so that it can be both read and replaced. The field is in the
   shared object, so a change shows through every copy of the value; NULL means the type has no
   metatable here. */
static gtable** meta_slot(gvalue* v)
{
    if (v->type == ABI_TYPE_TABLE) return &v->as.table->meta;
    if (v->type == ABI_TYPE_USERDATA) return &v->as.userdata->meta;
    return NULL;
}

static void ABI_METHOD SetMetaTable(ILuaBase* self, int pos)
{
    SLOT(8);
    gtable** meta = meta_slot(existing(t, pos, "SetMetaTable"));
    gvalue* value = existing(t, -1, "SetMetaTable");
    /* Nil on top is allowed and removes the metatable. */
    if (!meta || (value->type != ABI_TYPE_TABLE && value->type != ABI_TYPE_NIL))
        game_raise(t->g, "SetMetaTable: unsupported values");
    *meta = value->type == ABI_TYPE_TABLE ? value->as.table : NULL;
    game_pop(t, 1);
}

static _Bool ABI_METHOD GetMetaTable(ILuaBase* self, int pos)
{
    SLOT(9);
    gvalue* v = game_at(t, pos);
    gtable** meta = v ? meta_slot(v) : NULL;
    /* Nothing is pushed when there is no metatable, so the caller must pop only after a true
       result. */
    if (!meta || !*meta) return 0;
    gvalue m = {ABI_TYPE_TABLE, {0}};
    m.as.table = *meta;
    game_push(t, m);
    return 1;
}

static void ABI_METHOD Call(ILuaBase* self, int args, int results)
{
    SLOT(10);
    /* An error in the callee jumps to the nearest game_pcall and does not come back here. After a
       module function has been called, g->current is its state or NULL, so the caller needs
       SetState before its next slot. */
    game_call(t, args, results);
}

static int ABI_METHOD PCall(ILuaBase* self, int args, int results, int errfunc)
{
    SLOT(11);
    /* Raised before game_pcall sets its own jump point, so this error goes to the enclosing
       protected call and is not returned as a result. */
    if (errfunc != 0) game_raise(t->g, "PCall: message handlers are not supported by this host");
    /* 0 means success with the results on the stack; 1 means failure with the error value in place
       of function and arguments. */
    return game_pcall(t, args, results);
}

static int ABI_METHOD Equal(ILuaBase* self, int a, int b)
{
    SLOT(12);
    gvalue* x = game_at(t, a);
    gvalue* y = game_at(t, b);
    /* No __eq is called. A positive position past the top makes the answer 0, even when both are
       missing. */
    return x && y && game_raw_equal(*x, *y);
}

static int ABI_METHOD RawEqual(ILuaBase* self, int a, int b)
{
    SLOT(13);
    gvalue* x = game_at(t, a);
    gvalue* y = game_at(t, b);
    return x && y && game_raw_equal(*x, *y);
}

static void ABI_METHOD Insert(ILuaBase* self, int pos)
{
    SLOT(14);
    gvalue* at = existing(t, pos, "Insert");
    /* Saved first, because the memmove overwrites the top slot. With [a, b, c] and position 1, a
       and b move up and c goes to the front: [c, a, b]. At position -1 nothing moves. */
    gvalue top = t->stack[t->top - 1];
    gvalue* last = &t->stack[t->top - 1];
    memmove(at + 1, at, sizeof(gvalue) * (size_t)(last - at));
    *at = top;
}

static void ABI_METHOD Remove(ILuaBase* self, int pos)
{
    SLOT(15);
    gvalue* at = existing(t, pos, "Remove");
    gvalue* end = &t->stack[t->top];
    /* With [a, b, c] and position 1, two values move down to give [b, c, c], and lowering top
       drops the spare one. */
    memmove(at, at + 1, sizeof(gvalue) * (size_t)(end - at - 1));
    t->top--;
}

static int ABI_METHOD Next(ILuaBase* self, int pos)
{
    SLOT(16);
    gtable* table = indexable(t, pos, "Next");
    gvalue key = *existing(t, -1, "Next");
    gvalue value;
    /* The key is taken off before the search, so the end of the table leaves nothing behind: [T,
       nil] becomes [T, k, v], and after the last entry [T]. The caller pops the value and keeps
       the key for the next step. */
    game_pop(t, 1);
    if (!game_next(table, &key, &value)) return 0;
    game_push(t, key);
    game_push(t, value);
    return 1;
}

static void* ABI_METHOD NewUserdata(ILuaBase* self, unsigned int size)
{
    SLOT(17);
    /* The block belongs to the game and is freed in game_destroy, so the pointer outlives the
       stack value. Size 0 still gets one byte. */
    void* data = game_alloc(t->g, size ? size : 1);
    game_push(t, game_userdata(t->g, data, ABI_TYPE_USERDATA));
    return data;
}

static void ABI_METHOD ThrowError(ILuaBase* self, const char* text)
{
    SLOT(18);
    /* Passed through "%s" so that percent signs in the module's text are not read as formats. */
    game_raise(t->g, "%s", text);
}

static void ABI_METHOD CheckType(ILuaBase* self, int pos, int type)
{
    SLOT(19);
    /* The match is exact: a text such as "5" does not pass as a number here, though CheckNumber
       would take it. */
    if (type_at(t, pos) != type) type_error(t, pos, type);
}

static void ABI_METHOD ArgError(ILuaBase* self, int arg, const char* text)
{
    SLOT(20);
    game_raise(t->g, "bad argument #%d to '%s' (%s)", arg, t->running, text);
}

static void ABI_METHOD RawGet(ILuaBase* self, int pos)
{
    SLOT(21);
    /* Same lookup as GetTable, since game_get is already raw. */
    gtable* table = indexable(t, pos, "RawGet");
    gvalue* key = existing(t, -1, "RawGet");
    *key = game_get(table, *key);
}

static void ABI_METHOD RawSet(ILuaBase* self, int pos)
{
    SLOT(22);
    gtable* table = indexable(t, pos, "RawSet");
    /* Goes straight to game_set, so unlike SetTable it does not run __newindex. */
    game_set(t->g, table, *existing(t, -2, "RawSet"), *existing(t, -1, "RawSet"));
    game_pop(t, 2);
}

static const char* ABI_METHOD GetString(ILuaBase* self, int pos, unsigned int* length)
{
    SLOT(23);
    gvalue* v = game_at(t, pos);
    /* A number is turned into text in its stack slot. Doing this to a key during a walk with Next
       changes the key, and the next step then looks for the text. */
    if (!v || !game_to_text(t->g, v)) {
        if (length) *length = 0;
        return NULL;
    }
    /* The length leaves out the closing zero byte and counts zero bytes inside the text. */
    if (length) *length = (unsigned int)v->as.string->length;
    return v->as.string->text;
}

static double ABI_METHOD GetNumber(ILuaBase* self, int pos)
{
    SLOT(24);
    double n;
    /* Anything that is not a number gives 0.0, which the caller cannot tell from a real zero;
       CheckNumber raises instead. */
    return number_of(game_at(t, pos), &n) ? n : 0.0;
}

static _Bool ABI_METHOD GetBool(ILuaBase* self, int pos)
{
    SLOT(25);
    gvalue* v = game_at(t, pos);
    /* Nil, false and a missing value are false; the number 0 counts as true, as in Lua. */
    return v && v->type != ABI_TYPE_NIL && !(v->type == ABI_TYPE_BOOL && !v->as.boolean);
}

static CFunc ABI_METHOD GetCFunction(ILuaBase* self, int pos)
{
    SLOT(26);
    gvalue* v = game_at(t, pos);
    return v && v->type == ABI_TYPE_FUNCTION ? v->as.function->fn : NULL;
}

static void* ABI_METHOD GetUserdata(ILuaBase* self, int pos)
{
    SLOT(27);
    gvalue* v = game_at(t, pos);
    if (v && v->type == ABI_TYPE_LIGHTUSERDATA) return v->as.pointer;
    /* Full userdata gives its data field, which SetUserType may have replaced since it was made. */
    if (v && v->type == ABI_TYPE_USERDATA) return v->as.userdata->data;
    return NULL;
}

static void ABI_METHOD PushNil(ILuaBase* self)
{
    SLOT(28);
    game_push(t, game_nil());
}

static void ABI_METHOD PushString(ILuaBase* self, const char* text, unsigned int length)
{
    SLOT(29);
    /* Length 0 means the text ends at its zero byte; any other length is taken as it is, zero
       bytes included. game_string copies, so the module may reuse its buffer. */
    game_push(t, game_string(t->g, text, length ? length : strlen(text)));
}

static void ABI_METHOD PushNumber(ILuaBase* self, double value)
{
    SLOT(30);
    game_push(t, game_number(value));
}

static void ABI_METHOD PushBool(ILuaBase* self, _Bool value)
{
    SLOT(31);
    game_push(t, game_bool(value));
}

static void ABI_METHOD PushCFunction(ILuaBase* self, CFunc fn)
{
    SLOT(32);
    /* The 1 marks a module function, which game_call then runs through run_module_function. Its
       name is NULL until game_set stores it under a string key. */
    game_push(t, game_function(t->g, fn, 1, NULL));
}

static void ABI_METHOD PushCClosure(ILuaBase* self, CFunc fn, int upvalues)
{
    SLOT(33);
    game_pop(t, upvalues);   /* kept by no slot of the interface, so not kept here */
    game_push(t, game_function(t->g, fn, 1, NULL));
}

static void ABI_METHOD PushUserdata(ILuaBase* self, void* pointer)
{
    SLOT(34);
    game_push(t, game_light(pointer));
}

static int ABI_METHOD ReferenceCreate(ILuaBase* self)
{
    SLOT(35);
    game* g = t->g;
    /* The list grows by one entry per reference, and numbers are not reused after ReferenceFree. */
    gvalue* grown = realloc(g->references, sizeof(gvalue) * (size_t)(g->reference_count + 1));
    if (!grown) exit(2);
    g->references = grown;
    g->references[g->reference_count++] = *existing(t, -1, "ReferenceCreate");
    game_pop(t, 1);
    /* The count after adding serves as the reference, so numbers start at 1: the first value is at
       index 0 and returns 1. The other two reference slots subtract 1 again. */
    return g->reference_count;
}

static void ABI_METHOD ReferenceFree(ILuaBase* self, int ref)
{
    SLOT(36);
    /* Numbers out of range are ignored. A freed one holds nil, which ReferencePush then gives. */
    if (ref >= 1 && ref <= t->g->reference_count) t->g->references[ref - 1] = game_nil();
}

static void ABI_METHOD ReferencePush(ILuaBase* self, int ref)
{
    SLOT(37);
    game* g = t->g;
    game_push(t, ref >= 1 && ref <= g->reference_count ? g->references[ref - 1] : game_nil());
}

static void ABI_METHOD PushSpecial(ILuaBase* self, int kind)
{
    SLOT(38);
    gvalue v = {ABI_TYPE_TABLE, {0}};
    /* Both kinds give the same table, as the mock has no separate environments. */
    if (kind == ABI_SPECIAL_GLOBALS || kind == ABI_SPECIAL_ENVIRONMENT) {
        v.as.table = t->g->globals;
    } else if (kind == ABI_SPECIAL_REGISTRY) {
        v.as.table = t->g->registry;
    } else {
        game_violation(t->g, "PushSpecial(%d): no such kind", kind);
        /* Nil is still pushed for an unknown kind, so the caller's stack has the height it
           expects. */
        v = game_nil();
    }
    game_push(t, v);
}

static _Bool ABI_METHOD IsType(ILuaBase* self, int pos, int type)
{
    SLOT(39);
    return type_at(t, pos) == type;
}

static int ABI_METHOD GetType(ILuaBase* self, int pos)
{
    SLOT(40);
    /* Userdata made by PushUserType reports ABI_TYPE_USERDATA, because its own type number is kept
       inside the object. */
    return type_at(t, pos);
}

static const char* ABI_METHOD GetTypeName(ILuaBase* self, int type)
{
    SLOT(41);
    (void)t;
    return game_type_name(type);
}

/* Finds the table in the registry or makes it once. A second call with the same name returns the
   first table with its first MetaID, whatever type is passed. */
static gvalue meta_table_named(game* g, const char* name, int type)
{
    gvalue meta = game_get_field(g->registry, name);
    if (meta.type == ABI_TYPE_NIL) {
        meta = game_table(g);
        game_set_field(g, meta.as.table, "MetaName", game_cstring(g, name));
        game_set_field(g, meta.as.table, "MetaID", game_number(type));
        game_set_field(g, g->registry, name, meta);
    }
    return meta;
}

static void ABI_METHOD CreateMetaTableType(ILuaBase* self, const char* name, int type)
{
    SLOT(42);
    game_push(t, meta_table_named(t->g, name, type));
}

static const char* ABI_METHOD CheckString(ILuaBase* self, int pos)
{
    SLOT(43);
    gvalue* v = game_at(t, pos);
    /* Numbers pass and are converted in place, as in GetString. type_error does not return, so v
       is a string on the next line. */
    if (!v || !game_to_text(t->g, v)) type_error(t, pos, ABI_TYPE_STRING);
    return v->as.string->text;
}

static double ABI_METHOD CheckNumber(ILuaBase* self, int pos)
{
    SLOT(44);
    double n;
    if (!number_of(game_at(t, pos), &n)) type_error(t, pos, ABI_TYPE_NUMBER);
    return n;
}

static int ABI_METHOD ObjLen(ILuaBase* self, int pos)
{
    SLOT(45);
    gvalue* v = game_at(t, pos);
    if (v && v->type == ABI_TYPE_STRING) return (int)v->as.string->length;
    /* Counts from 1 up to the first missing number, not the number of entries. */
    if (v && v->type == ABI_TYPE_TABLE) return game_length(v->as.table);
    return 0;
}

static const abi_angle* ABI_METHOD GetAngle(ILuaBase* self, int pos)
{
    SLOT(46);
    (void)pos;
    /* game_raise ends in a jump or an exit, so the function needs no return value. The call has
       been counted and checked by then. */
    game_raise(t->g, "GetAngle is not supported by this host");
}

static const abi_vector* ABI_METHOD GetVector(ILuaBase* self, int pos)
{
    SLOT(47);
    (void)pos;
    game_raise(t->g, "GetVector is not supported by this host");
}

static void ABI_METHOD PushAngle(ILuaBase* self, const abi_angle* value)
{
    SLOT(48);
    (void)value;
    game_raise(t->g, "PushAngle is not supported by this host");
}

static void ABI_METHOD PushVector(ILuaBase* self, const abi_vector* value)
{
    SLOT(49);
    (void)value;
    game_raise(t->g, "PushVector is not supported by this host");
}

static void ABI_METHOD SetState(ILuaBase* self, lua_State* L)
{
    game* g = the_game;
    /* Not SLOT: enter would refuse the call while g->current is NULL, and this is the call that
       ends that condition. */
    check_caller(g, self, 50);
    game_thread* t = game_thread_of(g, L);
    if (!t) {
        game_violation(g, "SetState(%p): not a state of the game", (void*)L);
        /* g->current stays as it was, so an unknown handle is not stored. */
        return;
    }
    /* g->invoked is NULL outside module functions, where any state may be set. A mismatch is
       recorded, yet the switch still happens. */
    if (g->invoked && t != g->invoked)
        game_violation(g, "SetState(%s state) inside a function called on the %s state", t->name, g->invoked->name);
    g->current = L;
}

static int ABI_METHOD CreateMetaTable(ILuaBase* self, const char* name)
{
    SLOT(51);
    gvalue meta = meta_table_named(t->g, name, t->g->next_meta_type);
    /* The counter moves on when the table took the number offered. A first name gets 255 and the
       counter becomes 256; the same name again still has 255, so the counter stays and 255 is
       returned. */
    if (game_get_field(meta.as.table, "MetaID").as.number == t->g->next_meta_type) t->g->next_meta_type++;
    game_push(t, meta);
    return (int)game_get_field(meta.as.table, "MetaID").as.number;
}

static _Bool ABI_METHOD PushMetaTable(ILuaBase* self, int type)
{
    SLOT(52);
    /* A nil key starts game_next at the first entry. The type of MetaID is tested before its
       number is read, since registry tables need not have that field. */
    gvalue key = game_nil(), value;
    while (game_next(t->g->registry, &key, &value))
        if (value.type == ABI_TYPE_TABLE && game_get_field(value.as.table, "MetaID").type == ABI_TYPE_NUMBER &&
            game_get_field(value.as.table, "MetaID").as.number == type) {
            game_push(t, value);
            return 1;
        }
    return 0;
}

static void ABI_METHOD PushUserType(ILuaBase* self, void* data, int type)
{
    SLOT(53);
    /* The pointer is stored as given; the memory behind it is not copied or freed by the mock. */
    game_push(t, game_userdata(t->g, data, type));
}

static void ABI_METHOD SetUserType(ILuaBase* self, int pos, void* data)
{
    SLOT(54);
    gvalue* v = existing(t, pos, "SetUserType");
    if (v->type != ABI_TYPE_USERDATA) game_raise(t->g, "SetUserType: not a userdata");
    /* Just the pointer changes, not the type number, and every copy of this userdata sees it. */
    v->as.userdata->data = data;
}

/* Members are set by name, so the order of these lines does not matter. The slot number follows
   from the declaration of ilua_vtable, and the numbers given to SLOT must agree with it. */
static const ilua_vtable game_vtable = {
    .Top = Top,
    .Push = Push,
    .Pop = Pop,
    .GetTable = GetTable,
    .GetField = GetField,
    .SetField = SetField,
    .CreateTable = CreateTable,
    .SetTable = SetTable,
    .SetMetaTable = SetMetaTable,
    .GetMetaTable = GetMetaTable,
    .Call = Call,
    .PCall = PCall,
    .Equal = Equal,
    .RawEqual = RawEqual,
    .Insert = Insert,
    .Remove = Remove,
    .Next = Next,
    .NewUserdata = NewUserdata,
    .ThrowError = ThrowError,
    .CheckType = CheckType,
    .ArgError = ArgError,
    .RawGet = RawGet,
    .RawSet = RawSet,
    .GetString = GetString,
    .GetNumber = GetNumber,
    .GetBool = GetBool,
    .GetCFunction = GetCFunction,
    .GetUserdata = GetUserdata,
    .PushNil = PushNil,
    .PushString = PushString,
    .PushNumber = PushNumber,
    .PushBool = PushBool,
    .PushCFunction = PushCFunction,
    .PushCClosure = PushCClosure,
    .PushUserdata = PushUserdata,
    .ReferenceCreate = ReferenceCreate,
    .ReferenceFree = ReferenceFree,
    .ReferencePush = ReferencePush,
    .PushSpecial = PushSpecial,
    .IsType = IsType,
    .GetType = GetType,
    .GetTypeName = GetTypeName,
    .CreateMetaTableType = CreateMetaTableType,
    .CheckString = CheckString,
    .CheckNumber = CheckNumber,
    .ObjLen = ObjLen,
    .GetAngle = GetAngle,
    .GetVector = GetVector,
    .PushAngle = PushAngle,
    .PushVector = PushVector,
    .SetState = SetState,
    .CreateMetaTable = CreateMetaTable,
    .PushMetaTable = PushMetaTable,
    .PushUserType = PushUserType,
    .SetUserType = SetUserType,
};

void game_interface_init(game* g)
{
    g->iface.vtable = &game_vtable;
    g->current = NULL;
    /* There is one global, so the slots serve the game initialised last. */
    the_game = g;
}
