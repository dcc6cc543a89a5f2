// The two exports a host program reads the trains' figures through; the game never
// calls them (see host_figures.h).
#include "host/host_figures.h"

#include "host/lua_base.h"
#include "worker/shared_clock.h"
#include "worker/train_figures.h"

#include <cstring>

MODULE_EXPORT int velocitrak_host_keep_figures(int version)
{
    // The version stands for the layout of the structs copied out, so on a mismatch nothing is
    // switched on.
    if (version != VELOCITRAK_FIGURES_VERSION) return 0;
    train_figures_keep();
    return 1;
}

// Copies field by field while the worker may still be running: each atomic value is whole, but
// together they need not belong to one instant.
static void copy_figures(const train_figures* f, velocitrak_train_figures* o)
{
    o->steps = f->steps.load(std::memory_order_relaxed);
    o->start_time = f->start_time;
    o->last_step_time = f->last_step_time.load(std::memory_order_relaxed);
    o->clock = f->clock.load(std::memory_order_relaxed);
    o->target = target_time.load(std::memory_order_relaxed);
    o->rate = simulation_fps.load(std::memory_order_relaxed);
    o->errors = f->errors.load(std::memory_order_relaxed);
    o->scripts_missing = f->scripts_missing;
    o->scripts_failed = f->scripts_failed;
    o->lines_unshown = static_cast<uint32_t>(output_unshown(&f->lines));
    o->started = f->started ? 1 : 0;
    // A failed start counts as not running, whatever its ended flag says.
    o->running = f->started && !f->ended.load(std::memory_order_acquire) ? 1 : 0;
    // The acquire load keeps the step phase and step time below from being read ahead of the pass
    // count.
    o->passes = f->passes.load(std::memory_order_acquire);
    o->step_phase = f->step_phase.load(std::memory_order_relaxed);
    o->step_time = f->step_time.load(std::memory_order_relaxed);
    o->id = f->id.load(std::memory_order_relaxed);
    o->jumps = f->jumps.load(std::memory_order_relaxed);
    o->seconds_skipped = f->seconds_skipped.load(std::memory_order_relaxed);
    static_assert(sizeof o->scripts >= sizeof f->scripts, "the copy holds every line kept");
    memcpy(o->scripts, f->scripts, sizeof f->scripts);
    o->peak_memory = f->peak_memory.load(std::memory_order_relaxed);
    o->memory_stopped = f->memory_stopped.load(std::memory_order_relaxed) ? 1 : 0;
}

// Game thread only: the list it walks is added to by starts and freed at unload.
MODULE_EXPORT int velocitrak_host_read_figures(velocitrak_train_figures* out, int capacity)
{
    int count = train_figures_count();
    // The list runs from newest to oldest, so the index counts down to give starting order. With
    // five trains and a capacity of 3, indexes 4 and 3 are skipped and 2, 1, 0 are filled. The
    // count must match the list's length, or the index would go below zero.
    int index = count;
    for (const train_figures* f = train_figures_newest(); f; f = f->next)
        if (--index < capacity && out) copy_figures(f, &out[index]);
    // The full count, even when fewer were copied, so a null out serves to ask for the size.
    return count;
}

MODULE_EXPORT int velocitrak_host_read_load_figures(velocitrak_load_figures* out)
{
    // On 0 the caller's struct is left untouched.
    if (!train_figures_kept() || !out) return 0;
    out->sends_to_no_train = train_figures_sends_to_no_train();
    out->receives_from_no_train = train_figures_receives_from_no_train();
    return 1;
}
