/*
 * Hands out a block of counters for a train's start once keeping is switched on. A block is
 * reached through its Lua state's registry, or through a linked list owned by the game thread.
 * While a train runs, its worker updates the atomics with relaxed order and then raises passes
 * with release, so a reader that loads passes with acquire first sees figures at least as new as
 * that pass. At unload an exchange on the holder field settles which thread deletes the block.
 */
#include "worker/train_figures.h"

#include <cstring>
#include <lua.hpp>
#include <new>

static std::atomic<bool> figures_kept{false};
static char figures_key;   // registry key of a state's block

// Game thread only: every block of this load, newest first.
static train_figures* figures_list;
static int figures_count;

void train_figures_keep(void)
{
    figures_kept.store(true, std::memory_order_relaxed);
}

bool train_figures_kept(void)
{
    return figures_kept.load(std::memory_order_relaxed);
}

// Runs inside lua_cpcall, because lua_rawset may raise a memory error, which outside a protected
// call would reach Lua's panic function. Slot 1 holds the block as light userdata.
static int store_block(lua_State* L)
{
    lua_pushlightuserdata(L, &figures_key);
    lua_pushvalue(L, 1);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

train_figures* train_figures_begin(lua_State* L, double start_time)
{
    if (!train_figures_kept()) return nullptr;
    train_figures* figures = new (std::nothrow) train_figures;
    if (!figures) return nullptr;
    if (L && lua_cpcall(L, store_block, figures) != 0) {
        // The error message must come off the caller's stack. The block is not on the list yet, so
        // deleting it is enough.
        lua_pop(L, 1);
        delete figures;
        return nullptr;
    }
    figures->start_time = start_time;
    figures->last_step_time.store(start_time, std::memory_order_relaxed);
    figures->clock.store(start_time, std::memory_order_relaxed);
    figures->next = figures_list;
    figures_list = figures;
    figures_count++;
    return figures;
}

train_figures* train_figures_of(lua_State* L)
{
    if (!train_figures_kept()) return nullptr;
    lua_pushlightuserdata(L, &figures_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // A state without a block gives nil here, which lua_touserdata turns into null.
    train_figures* figures = static_cast<train_figures*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return figures;
}

// Appends one line of tab-separated fields when the whole line fits; tabs and line
// ends inside a field become spaces.
void train_figures_name_script(train_figures* figures, const char* kind, const char* name, const char* error)
{
    const char* fields[] = {kind, name, error};
    char line[VELOCITRAK_SCRIPTS_TEXT];
    size_t length = 0;
    for (const char* field : fields) {
        if (!field) continue;
        if (length > 0 && length < sizeof line) line[length++] = '\t';
        for (const char* c = field; *c && length < sizeof line; ++c) line[length++] = *c == '\t' || *c == '\n' ? ' ' : *c;
    }
    // The line needs room for its newline and the terminator too. With 1000 bytes used, a line of
    // 22 fits: the newline lands at 1022 and the terminator at 1023. One of 23 is dropped whole,
    // as is a line that filled its buffer.
    if (figures->scripts_length + length + 1 >= sizeof figures->scripts) return;
    memcpy(figures->scripts + figures->scripts_length, line, length);
    figures->scripts_length += length;
    figures->scripts[figures->scripts_length++] = '\n';
    figures->scripts[figures->scripts_length] = '\0';
}

// Game thread only, counted from the first load that keeps figures.
static uint32_t sends_to_no_train, receives_from_no_train;

void train_figures_count_no_train(bool send)
{
    if (!train_figures_kept()) return;
    if (send) sends_to_no_train++;
    else receives_from_no_train++;
}

uint32_t train_figures_sends_to_no_train(void)
{
    return sends_to_no_train;
}

uint32_t train_figures_receives_from_no_train(void)
{
    return receives_from_no_train;
}

void train_figures_count_error(lua_State* L)
{
    if (train_figures* figures = train_figures_of(L)) figures->errors.fetch_add(1, std::memory_order_relaxed);
}

output_tally* train_figures_tally(lua_State* L)
{
    train_figures* figures = train_figures_of(L);
    return figures ? &figures->lines : nullptr;
}

void train_figures_pass(train_figures* figures, uint64_t steps, double last_step_time, double clock)
{
    if (steps > 0) {
        // A load and a store do in place of an atomic add, since the worker is the one writer.
        figures->steps.store(figures->steps.load(std::memory_order_relaxed) + steps, std::memory_order_relaxed);
        figures->last_step_time.store(last_step_time, std::memory_order_relaxed);
    }
    figures->clock.store(clock, std::memory_order_relaxed);
    figures->passes.store(figures->passes.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void train_figures_jump(train_figures* figures, double seconds)
{
    figures->jumps.store(figures->jumps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    figures->seconds_skipped.store(figures->seconds_skipped.load(std::memory_order_relaxed) + seconds,
                                   std::memory_order_relaxed);
}

void train_figures_memory(train_figures* figures, uint64_t peak, bool stopped)
{
    figures->peak_memory.store(peak, std::memory_order_relaxed);
    // Only ever set, so the false passed after an ordinary pass cannot clear it.
    if (stopped) figures->memory_stopped.store(true, std::memory_order_relaxed);
}

void train_figures_end(train_figures* figures)
{
    figures->ended.store(true, std::memory_order_release);
}

const train_figures* train_figures_newest(void)
{
    return figures_list;
}

int train_figures_count(void)
{
    return figures_count;
}

void train_figures_let_go(train_figures* figures)
{
    // Finding FIGURES_FORGOTTEN means train_figures_release has already unlinked the block, so no
    // one else will free it. Otherwise it stays on the list, marked for release to delete.
    if (figures->holder.exchange(FIGURES_LET_GO, std::memory_order_acq_rel) == FIGURES_FORGOTTEN) delete figures;
}

void train_figures_release(void)
{
    while (train_figures* figures = figures_list) {
        // The next pointer is read before the exchange: once the block is marked forgotten, its
        // worker may delete it at any moment.
        figures_list = figures->next;
        // A start that never got its thread has no worker to let go.
        if (!figures->started || figures->holder.exchange(FIGURES_FORGOTTEN, std::memory_order_acq_rel) == FIGURES_LET_GO)
            delete figures;
    }
    figures_count = 0;
    sends_to_no_train = receives_from_no_train = 0;
}
