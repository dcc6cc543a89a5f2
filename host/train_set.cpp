#include "host/train_set.h"

#include "support/pointer_set.h"
#include "support/ringbuffer.h"
#include "support/thread.h"
#include "worker/train_record.h"
#include "worker/train_sim.h"
#include "worker/worker_interrupt.h"
#include "worker/worker_wait.h"

#include <chrono>
#include <cstdlib>

static train_sim* live_trains;
static pointer_set bound_trains;

void train_set_track(train_sim* sim)
{
    sim->next_live = live_trains;
    live_trains = sim;
}

bool train_set_bind(train_sim* sim)
{
    return pointer_set_insert(&bound_trains, sim);
}

train_sim* train_set_bound(void* claimed)
{
    return pointer_set_contains(&bound_trains, claimed) ? static_cast<train_sim*>(claimed) : nullptr;
}

void train_set_unbind(train_sim* sim)
{
    pointer_set_remove(&bound_trains, sim);
}

void train_set_reap(void)
{
    for (train_sim** link = &live_trains; train_sim* sim = *link;) {
        if (train_record_finished(sim)) {
            *link = sim->next_live;
            train_record_free(sim);
        } else {
            link = &sim->next_live;
        }
    }
}

static int at_once_max = TRAINS_AT_ONCE_DEFAULT;

int train_set_at_once_max(void)
{
    return at_once_max;
}

void train_set_limit_at_once(int max)
{
    at_once_max = max;
}

int train_set_live_count(void)
{
    int n = 0;
    for (train_sim* sim = live_trains; sim; sim = sim->next_live) ++n;
    return n;
}

static std::atomic<bool> prefetching{true};

// Messages most trains have at a tick: a train's later ones are read as they come.
constexpr int PREFETCH_MESSAGES = 2;

static ringbuffer* from_sim_of(const void* bound)
{
    return static_cast<const train_sim*>(bound)->from_sim;
}

static ringbuffer* to_sim_of(const void* bound)
{
    return static_cast<const train_sim*>(bound)->to_sim;
}

// The bound set's slots are one array, so the walk chases no pointer from train to
// train: every record's ring pointers are asked for, then every ring's header, then
// every ring's position and oldest messages, then the slot each train's next
// SendMessage fills, each round's loads waiting together.
// A bound record's rings stay until it is unbound, as RecvMessage relies on too.
void train_set_prefetch_messages(void)
{
    if (!prefetching.load(std::memory_order_relaxed)) return;
    const void* const* slots = bound_trains.slots;
    size_t capacity = bound_trains.capacity;
    for (size_t i = 0; i < capacity; ++i)
        if (slots[i]) __builtin_prefetch(&static_cast<const train_sim*>(slots[i])->from_sim);
    for (size_t i = 0; i < capacity; ++i) {
        if (!slots[i]) continue;
        ringbuffer_prefetch_header(from_sim_of(slots[i]));
        __builtin_prefetch(to_sim_of(slots[i]));
        __builtin_prefetch(&to_sim_of(slots[i])->write_pos, 1);
    }
    for (size_t i = 0; i < capacity; ++i)
        if (slots[i]) ringbuffer_refresh_and_prefetch(from_sim_of(slots[i]), PREFETCH_MESSAGES);
    for (size_t i = 0; i < capacity; ++i)
        if (slots[i]) ringbuffer_prefetch_next_write(to_sim_of(slots[i]));
}

void train_set_configure_prefetch(bool on)
{
    prefetching.store(on, std::memory_order_relaxed);
}

static int count_running(void)
{
    int running = 0;
    for (train_sim* sim = live_trains; sim; sim = sim->next_live) running += !train_record_finished(sim);
    return running;
}

// Waits up to seconds for every worker to finish, doing act on each running one
// every ten milliseconds.  Returns the number still running.
static int wait_for_workers(double seconds, void (*act)(train_sim*))
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration<double>(seconds);
    for (int pass = 0;; ++pass) {
        if (act && pass % 10 == 0)
            for (train_sim* sim = live_trains; sim; sim = sim->next_live)
                if (!train_record_finished(sim)) act(sim);
        int running = count_running();
        if (running == 0 || clock::now() >= deadline) return running;
        thread_sleep(0.001);
    }
}

// Hands every record whose worker still runs over to that worker.
static void abandon_running(void)
{
    for (train_sim* sim = live_trains; sim;) {
        train_sim* next = sim->next_live;
        train_record_abandon(sim);
        sim = next;
    }
    live_trains = nullptr;
}

int train_set_stop_all(void)
{
    for (train_sim* sim = live_trains; sim; sim = sim->next_live) {
        sim->terminate.store(1, std::memory_order_release);
        worker_wake(sim);
    }
    pointer_set_free(&bound_trains);
    int running = wait_for_workers(STOP_WAIT_ASKED, nullptr);
    if (running > 0 && worker_interrupt_install())
        running = wait_for_workers(STOP_WAIT_SIGNALLED, worker_interrupt_signal);
    if (running > 0) running = wait_for_workers(STOP_WAIT_HOOKED, worker_interrupt_hook);
    train_set_reap();
    if (running == 0) {
        worker_interrupt_uninstall();
    } else {
        abandon_running();
    }
    return running;
}
