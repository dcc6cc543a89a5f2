#include "worker/worker_memory.h"

#include "support/thread.h"
#include "worker/worker_interrupt.h"

#include <atomic>
#include <cstdlib>
#include <lua.hpp>

constexpr int MIB_SHIFT = 20;

// A state takes from the trains' budget in chunks, so growing by small allocations
// touches the shared count once per chunk, not once per allocation; it keeps at most
// two chunks more than it holds.
constexpr size_t TRAINS_CHUNK = size_t{256} << 10;

// What one state holds.  Only the thread running the state allocates, and the
// state passes from the game thread to its worker at thread start, so no field
// needs to be atomic.
struct state_memory {
    size_t used;
    size_t peak;
    size_t budget;
    size_t reserved;     // taken from the trains' budget: whole chunks, at least used
    size_t held_at_refusal;   // counted in trains_closing from the refusal to the close's end
    size_t core_size;    // the state's core block, what it holds last while closing
    unsigned budget_mib;
    worker_memory_stop why;
    bool closing;
    bool handed_back;    // the close has LuaJIT's own allocator again
    lua_State* state;
    lua_Alloc inner;    // LuaJIT's own allocator, whose arena the state's close frees
    void* inner_data;
};

static unsigned budget_mib = WORKER_MEMORY_DEFAULT_MIB;   // game thread only
static worker_memory_stop new_state_refusal;              // game thread only
static std::atomic<size_t> trains_budget{size_t{TRAINS_MEMORY_DEFAULT_MIB} << MIB_SHIFT};
static std::atomic<size_t> trains_reserved{0};
// What states refused memory still hold until their close gives it back: a worker
// refused meanwhile waits for it rather than stop too, as many growing at once would.
static std::atomic<size_t> trains_closing{0};
constexpr int CLOSING_WAIT_MS = 1000;
static std::atomic<unsigned> arenas_kept{0};   // closes that could not free the arena whole

void worker_memory_set_budget(unsigned mib)
{
    budget_mib = mib;
}

void worker_memory_set_trains_budget(unsigned mib)
{
    trains_budget.store(size_t{mib} << MIB_SHIFT, std::memory_order_relaxed);
}

unsigned worker_memory_trains_budget(void)
{
    return static_cast<unsigned>(trains_budget.load(std::memory_order_relaxed) >> MIB_SHIFT);
}

size_t worker_memory_trains_reserved(void)
{
    return trains_reserved.load(std::memory_order_relaxed);
}

unsigned worker_memory_arenas_kept(void)
{
    return arenas_kept.load(std::memory_order_relaxed);
}

// Takes whole chunks from the trains' budget until the state may hold total bytes.
static bool reserve(state_memory* memory, size_t total)
{
    size_t want = (total - memory->reserved + TRAINS_CHUNK - 1) / TRAINS_CHUNK * TRAINS_CHUNK;
    size_t limit = trains_budget.load(std::memory_order_relaxed);
    size_t taken = trains_reserved.load(std::memory_order_relaxed);
    do {
        if (taken > limit || want > limit - taken) return false;
    } while (!trains_reserved.compare_exchange_weak(taken, taken + want, std::memory_order_relaxed));
    memory->reserved += want;
    return true;
}

static void give_back(state_memory* memory, size_t keep)
{
    trains_reserved.fetch_sub(memory->reserved - keep, std::memory_order_relaxed);
    memory->reserved = keep;
}

// Waits, on a worker only, while a refused state's close is giving memory back;
// true when it came back and the allocation may be tried again.
static bool wait_for_closes(state_memory* memory)
{
    if (memory->closing || thread_current_id() <= 0) return false;   // never the game thread
    if (trains_closing.load(std::memory_order_acquire) == 0) return false;
    for (int waited = 0; waited < CLOSING_WAIT_MS; ++waited) {
        thread_sleep(0.001);
        if (trains_closing.load(std::memory_order_acquire) == 0) return true;
    }
    return false;
}

static void* refuse(state_memory* memory, worker_memory_stop why)
{
    if (memory->why == WORKER_MEMORY_GOES_ON) {
        memory->why = why;
        if (!memory->closing) {
            memory->held_at_refusal = memory->reserved;
            trains_closing.fetch_add(memory->reserved, std::memory_order_acq_rel);
        }
        // No hook runs while the state closes; its finalizers meet the refusals.
        if (!memory->closing) worker_interrupt_stop_state(memory->state);
    }
    return nullptr;
}

static void* grow(state_memory* memory, void* block, size_t old_size, size_t new_size)
{
    size_t growth = new_size - old_size;
    // While the state closes only its finalizers allocate: each allocation past a
    // budget fails, and the next within it may succeed.
    if (memory->why != WORKER_MEMORY_GOES_ON && !memory->closing) return nullptr;
    if (memory->used > memory->budget || growth > memory->budget - memory->used)
        return refuse(memory, WORKER_MEMORY_OWN_BUDGET);
    size_t total = memory->used + growth;
    if (total > memory->reserved && !reserve(memory, total) && !(wait_for_closes(memory) && reserve(memory, total)))
        return refuse(memory, WORKER_MEMORY_TRAINS_BUDGET);
    void* moved = memory->inner(memory->inner_data, block, old_size, new_size);
    if (!moved && wait_for_closes(memory)) moved = memory->inner(memory->inner_data, block, old_size, new_size);
    if (!moved) return refuse(memory, WORKER_MEMORY_SYSTEM);
    memory->used = total;
    if (total > memory->peak) memory->peak = total;
    return moved;
}

static void shrunk(state_memory* memory)
{
    size_t keep = (memory->used + TRAINS_CHUNK - 1) / TRAINS_CHUNK * TRAINS_CHUNK + TRAINS_CHUNK;
    if (memory->reserved > keep + TRAINS_CHUNK) give_back(memory, keep);
    // The close has freed all but the core block: LuaJIT frees its arena whole only
    // when the state's allocator is its own again.
    if (memory->closing && memory->used == memory->core_size) {
        lua_setallocf(memory->state, memory->inner, memory->inner_data);
        memory->handed_back = true;
    }
}

static void* counting_alloc(void* data, void* block, size_t old_size, size_t new_size)
{
    state_memory* memory = static_cast<state_memory*>(data);
    if (!block) old_size = 0;
    if (new_size > old_size) return grow(memory, block, old_size, new_size);
    void* kept = memory->inner(memory->inner_data, block, old_size, new_size);
    if (new_size != 0 && !kept) return nullptr;   // a shrink the arena could not make
    memory->used -= old_size - new_size;
    shrunk(memory);
    return kept;
}

// The size of a state's core block: the first allocation a new state makes.
static void* note_first_size(void* data, void*, size_t, size_t new_size)
{
    *static_cast<size_t*>(data) = new_size;
    return nullptr;
}

static size_t core_block_size(void)
{
    static size_t size = 0;   // game thread only
    if (size == 0) lua_newstate(note_first_size, &size);   // refused at once: no state is made
    return size;
}

// The state keeps LuaJIT's own allocator, an arena of its own that its close gives
// back whole, with the count wrapped around it: the C library's allocator would keep
// what thousands of short-lived trains freed in its per-thread arenas.
lua_State* worker_memory_new_state(void)
{
    new_state_refusal = WORKER_MEMORY_SYSTEM;
    size_t core_size = core_block_size();
    state_memory* memory = static_cast<state_memory*>(malloc(sizeof(state_memory)));
    if (!memory) return nullptr;
    *memory = state_memory{0, 0, static_cast<size_t>(budget_mib) << MIB_SHIFT, 0, 0, core_size, budget_mib,
                           WORKER_MEMORY_GOES_ON, false, false, nullptr, nullptr, nullptr};
    lua_State* L = luaL_newstate();
    if (!L) {
        free(memory);
        return nullptr;
    }
    memory->used = memory->peak =
        static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    if (!reserve(memory, memory->used)) {
        new_state_refusal = WORKER_MEMORY_TRAINS_BUDGET;
        lua_close(L);
        free(memory);
        return nullptr;
    }
    memory->state = L;
    memory->inner = lua_getallocf(L, &memory->inner_data);
    lua_setallocf(L, counting_alloc, memory);
    return L;
}

worker_memory_stop worker_memory_new_state_refusal(void)
{
    return new_state_refusal;
}

static state_memory* memory_of(lua_State* L)
{
    void* data = nullptr;
    lua_getallocf(L, &data);
    return static_cast<state_memory*>(data);
}

// The finalizers that lua_close runs allocate through the count, under the budgets;
// the count hands LuaJIT its own allocator back once only the core block is left.
void worker_memory_close_state(lua_State* L)
{
    state_memory* memory = memory_of(L);
    memory->closing = true;
    lua_close(L);
    if (!memory->handed_back) arenas_kept.fetch_add(1, std::memory_order_relaxed);
    if (memory->reserved > 0) give_back(memory, 0);
    if (memory->held_at_refusal > 0) trains_closing.fetch_sub(memory->held_at_refusal, std::memory_order_acq_rel);
    free(memory);
}

bool worker_memory_exhausted(lua_State* L)
{
    return memory_of(L)->why != WORKER_MEMORY_GOES_ON;
}

worker_memory_stop worker_memory_why(lua_State* L)
{
    return memory_of(L)->why;
}

unsigned worker_memory_state_budget(lua_State* L)
{
    return memory_of(L)->budget_mib;
}

size_t worker_memory_peak(lua_State* L)
{
    return memory_of(L)->peak;
}
