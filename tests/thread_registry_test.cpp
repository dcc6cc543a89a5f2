// The thread registry, sleeping and locks, without the module around them.
#include "support/fault_inject.h"
#include "support/thread.h"

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#ifdef __linux__
#include <dirent.h>
#endif
#ifndef _WIN32
#include <clocale>
#include <csignal>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#endif

namespace {

// A routine that records its registry id and blocks until released.
struct gate {
    std::atomic<bool> open{false};
    std::atomic<int32_t> seen_id{-2};
    std::atomic<bool> done{false};
};

void gated_routine(void* p)
{
    gate* g = static_cast<gate*>(p);
    g->seen_id.store(thread_current_id());
    while (!g->open.load()) thread_sleep(0.0);
    g->done.store(true);
}

// A routine that readies the next thread first, as a worker does after its first pass.
void ready_then_gated_routine(void* p)
{
    thread_ready_spare();
    gated_routine(p);
}

void quick_routine(void* p)
{
    static_cast<gate*>(p)->seen_id.store(thread_current_id());
    static_cast<gate*>(p)->done.store(true);
}

void wait_until(const std::atomic<bool>& flag)
{
    while (!flag.load()) std::this_thread::yield();
}

bool registered(int32_t id)
{
    thread_registry_lock();
    bool found = thread_find(id) != nullptr;
    thread_registry_unlock();
    return found;
}

class registry : public ::testing::Test {
protected:
    void SetUp() override { thread_init(); }
    void TearDown() override
    {
        while (registered(0)) thread_deinit();
    }
};

TEST_F(registry, ids_count_from_one_and_restart_after_the_last_release)
{
    gate a, b;
    a.open = b.open = true;
    EXPECT_EQ(thread_create(quick_routine, &a), 1);
    EXPECT_EQ(thread_create(quick_routine, &b), 2);
    EXPECT_EQ(thread_wait(1), 1);
    EXPECT_EQ(thread_wait(2), 1);
    EXPECT_EQ(thread_deinit(), 0);
    thread_init();
    gate c;
    EXPECT_EQ(thread_create(quick_routine, &c), 1);
    thread_wait(1);
}

TEST_F(registry, a_refused_thread_uses_up_its_id_but_a_failed_entry_does_not)
{
    gate a, b, c;
    EXPECT_EQ(thread_create(quick_routine, &a), 1);
    velocitrak_test_fail_after(FAULT_THREAD_START, 1);
    EXPECT_EQ(thread_create(quick_routine, &b), -1);
    velocitrak_test_fail_after(FAULT_THREAD_ENTRY_ALLOC, 1);
    EXPECT_EQ(thread_create(quick_routine, &b), -1);
    EXPECT_EQ(thread_create(quick_routine, &c), 3);
    thread_wait(1);
    thread_wait(3);
}

TEST_F(registry, current_id_on_the_three_kinds_of_thread)
{
    EXPECT_EQ(thread_current_id(), 0);
    gate g;
    g.open = true;
    int32_t id = thread_create(gated_routine, &g);
    thread_wait(id);
    EXPECT_EQ(g.seen_id.load(), id);
    int32_t foreign = -2;
    std::thread([&] { foreign = thread_current_id(); }).join();
    EXPECT_EQ(foreign, -1);
}

TEST_F(registry, a_returned_routine_leaves_no_entry)
{
    gate g;
    int32_t id = thread_create(gated_routine, &g);
    EXPECT_TRUE(registered(id));
    g.open = true;
    EXPECT_EQ(thread_wait(id), 1);
    wait_until(g.done);
    while (registered(id)) thread_sleep(0.0);   // the entry goes right after the routine
    EXPECT_EQ(thread_wait(id), 1);
    EXPECT_FALSE(registered(id));
}

TEST_F(registry, only_the_last_release_stops_the_registry)
{
    thread_init();
    gate g;
    int32_t id = thread_create(gated_routine, &g);
    EXPECT_EQ(thread_deinit(), 0);
    EXPECT_TRUE(registered(0));
    EXPECT_TRUE(registered(id));
    EXPECT_FALSE(g.done.load());
    g.open = true;
    EXPECT_EQ(thread_deinit(), 0);   // waits for the thread to end by itself
    EXPECT_TRUE(g.done.load());
    EXPECT_FALSE(registered(0));
    EXPECT_EQ(thread_create(quick_routine, &g), -1);
    thread_init();
}

#ifdef _WIN32
TEST_F(registry, a_thread_that_will_not_end_is_stopped_by_force)
{
    thread_set_stop_wait(0.05);
    gate g;
    int32_t id = thread_create(gated_routine, &g);
    while (g.seen_id.load() != id) thread_sleep(0.0);   // past its lookup: it holds no lock
    EXPECT_EQ(thread_deinit(), 0);
    EXPECT_EQ(thread_deinit_forced(), 1);
    g.open = true;   // the release joined the stopped thread: it never sees this
    EXPECT_FALSE(g.done.load());
    thread_init();
    gate h;
    h.open = true;
    EXPECT_EQ(thread_create(quick_routine, &h), 1);
    thread_wait(1);
    EXPECT_TRUE(h.done.load());
    thread_set_stop_wait(5.0);
}
#else
TEST_F(registry, a_thread_that_will_not_end_is_abandoned_safely)
{
    thread_set_stop_wait(0.05);
    gate g;
    thread_create(gated_routine, &g);
    EXPECT_EQ(thread_deinit(), 1);
    EXPECT_FALSE(g.done.load());
    EXPECT_EQ(thread_abandoned_running(), 1);
    thread_init();   // a fresh start beside the abandoned thread
    gate h;
    h.open = true;
    EXPECT_EQ(thread_create(quick_routine, &h), 1);
    thread_wait(1);
    EXPECT_EQ(thread_deinit(), 0);   // a clean release: the earlier one still counts
    EXPECT_EQ(thread_abandoned_running(), 1);
    thread_init();
    g.open = true;   // the abandoned thread finishes and removes its own entry
    wait_until(g.done);
    while (thread_abandoned_running() != 0) thread_sleep(0.0);
    EXPECT_EQ(thread_deinit_forced(), 0);
    thread_set_stop_wait(5.0);
}
#endif

// The process's threads, where the OS lists them (Linux); 0 elsewhere.
int os_thread_count()
{
    int count = 0;
#ifdef __linux__
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
        closedir(d);
    }
#endif
    return count;
}

#ifdef __linux__
// The process's threads that still have its memory mapped: a joined thread the
// kernel has not yet removed from /proc has let go of it already.
int os_threads_with_memory()
{
    int count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char path[300], stat[512] = {};
            snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
            FILE* f = fopen(path, "r");
            if (!f) continue;
            size_t n = fread(stat, 1, sizeof stat - 1, f);
            fclose(f);
            stat[n] = 0;
            const char* field = strrchr(stat, ')');   // the name may hold spaces; the fields follow it
            for (int i = 2; field && i < 23; ++i) field = strchr(field + 1, ' ');   // to vsize, field 23
            count += field && strtoull(field + 1, nullptr, 10) != 0;
        }
        closedir(d);
    }
    return count;
}
#endif

// Waits, with a generous deadline, until that many threads are parked.
bool parked_reaches(int count)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (thread_parked_count() != count)
        if (std::chrono::steady_clock::now() > deadline) return false;
        else thread_sleep(0.0);
    return true;
}

// What a routine finds of its thread as it begins.
struct thread_view {
    int32_t id = -2;
    uint32_t os_id = 0;
    int rounding = -1;
    int raised = -1;   // floating-point exception flags
    int error = -1;    // errno
    int held_signal = -1;     // the routine's signal held blocked (POSIX)
    int own_signal_stack = -1;   // an alternate signal stack the routine set up (POSIX)
    int own_locale = -1;      // a locale of the thread's own instead of the global one (POSIX)
};

#ifndef _WIN32
constexpr int ROUTINE_SIGNAL = SIGUSR2;
alignas(16) char routine_signal_stack[64 * 1024];
#endif

// What the POSIX thread keeps besides: -1 where there is none of it.
void observe_posix(thread_view* v)
{
#ifndef _WIN32
    sigset_t held;
    pthread_sigmask(SIG_BLOCK, nullptr, &held);
    v->held_signal = sigismember(&held, ROUTINE_SIGNAL);
    stack_t stack;
    sigaltstack(nullptr, &stack);
    v->own_signal_stack = stack.ss_sp == routine_signal_stack;
    v->own_locale = uselocale(nullptr) != LC_GLOBAL_LOCALE;
#else
    (void)v;
#endif
}

void spoil_posix(void)
{
#ifndef _WIN32
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, ROUTINE_SIGNAL);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    stack_t stack = {};
    stack.ss_sp = routine_signal_stack;
    stack.ss_size = sizeof routine_signal_stack;
    sigaltstack(&stack, nullptr);
    static locale_t own = newlocale(LC_ALL_MASK, "C", nullptr);
    uselocale(own);
#endif
}

void observe_routine(void* p)
{
    thread_view* v = static_cast<thread_view*>(p);
    v->error = errno;
    v->rounding = fegetround();
    v->raised = fetestexcept(FE_ALL_EXCEPT);
    v->id = thread_current_id();
    v->os_id = thread_os_id();
    observe_posix(v);
}

// Leaves behind what a routine may change of its thread.
void spoil_routine(void* p)
{
    static_cast<thread_view*>(p)->os_id = thread_os_id();
    fesetround(FE_UPWARD);
    feraiseexcept(FE_DIVBYZERO | FE_INEXACT);
    spoil_posix();
    errno = ERANGE;
}

void run_and_park(thread_routine routine, thread_view* view, int parked_after)
{
    int32_t id = thread_create(routine, view);
    ASSERT_GT(id, 0);
    thread_wait(id);
    ASSERT_TRUE(parked_reaches(parked_after));
}

TEST_F(registry, a_thread_reused_for_a_routine_begins_it_as_a_new_thread_would)
{
    thread_view fresh, spoiled, reused;
    run_and_park(observe_routine, &fresh, 1);
    run_and_park(spoil_routine, &spoiled, 1);
    run_and_park(observe_routine, &reused, 1);
    EXPECT_EQ(spoiled.os_id, fresh.os_id) << "the parked thread ran the routine";
    EXPECT_EQ(reused.os_id, fresh.os_id);
    const struct {
        const char* what;
        int fresh, reused;
    } carried[] = {
        {"rounding mode", fresh.rounding, reused.rounding},
        {"exception flags", fresh.raised, reused.raised},
        {"errno", fresh.error, reused.error},
        {"signal mask", fresh.held_signal, reused.held_signal},
        {"alternate signal stack", fresh.own_signal_stack, reused.own_signal_stack},
        {"locale", fresh.own_locale, reused.own_locale},
    };
    for (const auto& c : carried) EXPECT_EQ(c.reused, c.fresh) << c.what;
    EXPECT_EQ(fresh.id, 1);
    EXPECT_EQ(reused.id, 3) << "a new id for each routine";
    EXPECT_FALSE(registered(1));
}

TEST_F(registry, parked_threads_are_bounded_and_each_goes_to_the_next_routine)
{
    const int started = THREAD_PARK_LIMIT + 2;
    std::vector<gate> gates(started);
    std::vector<int32_t> ids;
    for (gate& g : gates) ids.push_back(thread_create(gated_routine, &g));
    for (int32_t id : ids) ASSERT_GT(id, 0);
    EXPECT_EQ(thread_parked_count(), 0);
    for (gate& g : gates) g.open = true;
    for (int32_t id : ids) thread_wait(id);   // every routine returned: no thread still on its way to park
    ASSERT_TRUE(parked_reaches(THREAD_PARK_LIMIT));
    std::vector<gate> again(THREAD_PARK_LIMIT + 1);
    for (int i = 0; i < THREAD_PARK_LIMIT; ++i) {
        ASSERT_GT(thread_create(gated_routine, &again[i]), 0);
        EXPECT_EQ(thread_parked_count(), THREAD_PARK_LIMIT - 1 - i);
    }
    ASSERT_GT(thread_create(gated_routine, &again.back()), 0);   // none parked: a new thread
    for (gate& g : again) g.open = true;
    for (gate& g : again) wait_until(g.done);
    ASSERT_TRUE(parked_reaches(THREAD_PARK_LIMIT));
}

TEST_F(registry, the_last_release_ends_parked_threads_at_once_and_a_refusal_spares_them)
{
    thread_view view;
    run_and_park(observe_routine, &view, 1);
    velocitrak_test_fail_after(FAULT_THREAD_START, 1);
    EXPECT_EQ(thread_create(observe_routine, &view), -1);
    EXPECT_EQ(thread_parked_count(), 1) << "a refused start keeps the parked thread";
    int with_parked = os_thread_count();
    EXPECT_EQ(thread_deinit(), 0);
    EXPECT_EQ(thread_deinit_forced(), 0);
    EXPECT_EQ(thread_abandoned_running(), 0);
    EXPECT_EQ(thread_parked_count(), 0);
    EXPECT_EQ(os_thread_count(), with_parked > 0 ? with_parked - 1 : 0) << "the parked thread has ended";
    thread_init();
    EXPECT_EQ(thread_create(quick_routine, &view), 1);
    thread_wait(1);
}

// While a thread is kept ready, each start takes a parked thread and the routine
// readies the next one: one at most, each start under the next id.
TEST_F(registry, a_ready_thread_waits_for_the_first_start_and_each_one_after)
{
    thread_keep_ready(true);
    ASSERT_TRUE(parked_reaches(1)) << "one thread ready at once";
    std::vector<gate> gates(4);
    for (size_t i = 0; i < gates.size(); ++i) {
        EXPECT_EQ(thread_create(ready_then_gated_routine, &gates[i]), int32_t(i + 1));
        ASSERT_TRUE(parked_reaches(1)) << "start " << i << " readied the next thread";
    }
    thread_sleep(0.02);
    EXPECT_EQ(thread_parked_count(), 1) << "a spare starts no other";
    for (gate& g : gates) g.open = true;
    for (gate& g : gates) wait_until(g.done);
    ASSERT_TRUE(parked_reaches(int(gates.size()) + 1));
    for (size_t i = 0; i < gates.size(); ++i) EXPECT_EQ(gates[i].seen_id, int32_t(i + 1));
}

// The spare's start uses no fault point: a fault armed before it still refuses the
// start it was aimed at, and the spare stays for the next.
TEST_F(registry, a_spare_leaves_the_faults_aimed_at_a_start)
{
    const struct {
        fault_site site;
        int32_t next_id;   // a refused hand-over uses up its id; a refused entry does not
    } cases[] = {{FAULT_THREAD_START, 2}, {FAULT_THREAD_ENTRY_ALLOC, 1}};
    for (const auto& c : cases) {
        velocitrak_test_fail_after(c.site, 1);
        thread_keep_ready(true);
        ASSERT_TRUE(parked_reaches(1)) << c.site;
        gate g;
        g.open = true;
        EXPECT_EQ(thread_create(quick_routine, &g), -1) << c.site;
        EXPECT_EQ(thread_parked_count(), 1) << c.site;
        EXPECT_EQ(thread_create(quick_routine, &g), c.next_id) << c.site;
        wait_until(g.done);
        velocitrak_test_fail_after(c.site, 0);
        EXPECT_EQ(thread_deinit(), 0);
        thread_init();
    }
}

// A start hands its routine to the ready thread, which starts the next spare as the
// release comes: the release ends that spare too, however far its start has gone.
TEST_F(registry, the_last_release_ends_a_spare_that_is_still_starting)
{
    std::thread([] {}).join();   // a sanitizer's own thread starts with the first thread
    int before = os_thread_count();
    thread_deinit();
    for (int round = 0; round < 100; ++round) {
        thread_init();
        thread_keep_ready(true);
        ASSERT_TRUE(parked_reaches(1));
        gate g;
        g.open = true;
        ASSERT_EQ(thread_create(ready_then_gated_routine, &g), 1);
        // The release comes a little later each round, to meet the spare's start.
        auto release_at = std::chrono::steady_clock::now() + std::chrono::microseconds(4 * round);
        while (std::chrono::steady_clock::now() < release_at) {
        }
        EXPECT_EQ(thread_deinit(), 0);
        EXPECT_EQ(thread_abandoned_running(), 0);
        EXPECT_EQ(thread_parked_count(), 0);
        ASSERT_EQ(os_thread_count(), before) << "round " << round;
    }
    thread_init();
    gate g;
    g.open = true;
    ASSERT_EQ(thread_create(ready_then_gated_routine, &g), 1);
    ASSERT_TRUE(parked_reaches(1));
    thread_sleep(0.02);
    EXPECT_EQ(thread_parked_count(), 1) << "a new registry keeps none ready until asked";
}

#ifdef __linux__
// A gated routine whose thread, once parked, runs only when the one CPU the test
// keeps is otherwise idle: woken by the release, it cannot end unless waited for.
void idle_class_routine(void* p)
{
    sched_param param = {};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    gated_routine(p);
}

// However short the stop wait, the release returns only once every thread it does
// not abandon has ended: the module's code may be unmapped right after.
TEST_F(registry, the_last_release_has_ended_its_parked_threads_when_it_returns)
{
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);   // the threads started now inherit it
    std::vector<gate> gates(THREAD_PARK_LIMIT);   // all running at once: each on a thread of its own
    for (gate& g : gates) ASSERT_GT(thread_create(idle_class_routine, &g), 0);
    for (gate& g : gates) g.open = true;
    bool parked = parked_reaches(THREAD_PARK_LIMIT);
    int with_parked = os_threads_with_memory();
    thread_set_stop_wait(0.0);
    EXPECT_EQ(thread_deinit(), 0);
    int after = os_threads_with_memory();
    thread_set_stop_wait(5.0);
    sched_setaffinity(0, sizeof all, &all);
    ASSERT_TRUE(parked);
    EXPECT_EQ(after, with_parked - THREAD_PARK_LIMIT);
}
#endif

TEST(registry_stopped, release_without_start_changes_nothing)
{
    EXPECT_EQ(thread_deinit(), 0);
    EXPECT_EQ(thread_current_id(), -1);
    thread_init();
    EXPECT_EQ(thread_current_id(), 0);
    gate g;
    EXPECT_EQ(thread_create(quick_routine, &g), 1);
    thread_wait(1);
    EXPECT_EQ(thread_deinit(), 0);
}

TEST(registry_stopped, kill_and_wait_never_touch_the_starting_thread)
{
    thread_init();
    EXPECT_EQ(thread_kill(0), 0);
    EXPECT_EQ(thread_wait(0), 1);
    EXPECT_EQ(thread_kill(42), 0);
    EXPECT_EQ(thread_deinit(), 0);
}

TEST(thread_sleep, millisecond_rule)
{
    const struct {
        double seconds;
        int32_t ms;
    } cases[] = {
        {0.0, 1}, {-5.0, 1}, {0.001, 1}, {0.0014, 1}, {0.0015, 2}, {0.0016, 2}, {0.25, 250},
        {30.0 * 86400, INT32_MAX}, {INFINITY, INT32_MAX}, {-INFINITY, 1}, {NAN, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(thread_sleep_ms(c.seconds), c.ms) << c.seconds;
}

TEST(locks, invalid_handles_do_nothing)
{
    EXPECT_EQ(lock_enter(LOCK_INVALID), LOCK_INVALID);
    lock_leave(LOCK_INVALID);
    lock_sync(LOCK_INVALID);
    lock_destroy(LOCK_INVALID);
    for (lock_handle h : {lock_handle{0}, LOCK_INVALID}) {
        rwlock_acquire_shared(h);
        rwlock_release_shared(h);
        rwlock_acquire_exclusive(h);
        rwlock_release_exclusive(h);
        rwlock_destroy(h);
    }
}

TEST(locks, allocation_failure_gives_the_invalid_handle)
{
    velocitrak_test_fail_after(FAULT_MUTEX_ALLOC, 1);
    EXPECT_EQ(lock_create(), LOCK_INVALID);
    lock_handle h = lock_create();
    EXPECT_NE(h, LOCK_INVALID);
    lock_destroy(h);
}

TEST(locks, mutex_and_rwlock_exclude)
{
    lock_handle m = lock_create(), rw = rwlock_create();
    long counter = 0, guarded = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            lock_enter(m);
            ++counter;
            lock_leave(m);
            rwlock_acquire_exclusive(rw);
            ++guarded;
            rwlock_release_exclusive(rw);
            rwlock_acquire_shared(rw);
            rwlock_release_shared(rw);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(guarded, 40000);
    lock_destroy(m);
    rwlock_destroy(rw);
}

}  // namespace

// A name fits what Linux keeps and never loses a digit of the number.
TEST(thread_names, the_number_is_kept_whole_within_fifteen_characters)
{
    const struct {
        const char* prefix;
        int32_t id;
        const char* name;
    } cases[] = {
        {"velocitrak", 1, "velocitrak 1"},       {"velocitrak", 9999, "velocitrak 9999"},
        {"velocitrak", 12345, "velocitrak12345"}, {"velocitrak", 2147483647, "veloc2147483647"},
        {"velocitrak", -1, "velocitrak idle"},   {"vt", 7, "vt 7"},
    };
    for (const auto& c : cases) {
        char name[THREAD_NAME_MAX + 1];
        thread_format_name(name, sizeof name, c.prefix, c.id);
        EXPECT_STREQ(name, c.name);
    }
}
