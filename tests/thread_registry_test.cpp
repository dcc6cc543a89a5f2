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
#include <string>
#ifdef __linux__
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#include <windows.h>
#else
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

// A reserved id is the caller's alone: later starts skip it, the reserved start runs
// under it, and an id not reserved, already given a thread (running or joined) or
// dropped is refused.
TEST_F(registry, a_reserved_id_goes_to_the_start_that_reserved_it)
{
    int32_t reserved = thread_reserve_id();
    EXPECT_EQ(reserved, 1);
    gate a, b;
    EXPECT_EQ(thread_create(quick_routine, &a), 2);
    EXPECT_EQ(thread_create_reserved(reserved, gated_routine, &b), reserved);
    gate refused;
    for (int32_t id : {reserved, 0, 3, -1})   // running, the first thread's, never taken, none
        EXPECT_EQ(thread_create_reserved(id, quick_routine, &refused), -1) << id;
    b.open = true;
    thread_wait(reserved);
    thread_wait(2);
    EXPECT_EQ(b.seen_id.load(), reserved);
    // Once its thread is joined an id is still spent: a caller may hold it yet.
    int32_t dropped = thread_reserve_id();
    thread_drop_reserved(dropped);
    int32_t pushed_out = thread_reserve_id();
    for (int i = 0; i < 64; ++i) thread_reserve_id();
    for (int32_t id : {reserved, 2, dropped, pushed_out})   // joined, joined unreserved, dropped, oldest of 65
        EXPECT_EQ(thread_create_reserved(id, quick_routine, &refused), -1) << id;
    EXPECT_FALSE(refused.done.load());
    int32_t retried = thread_reserve_id();   // a start the OS refused may be tried again
    gate c;
    velocitrak_test_fail_after(FAULT_THREAD_START, 1);
    EXPECT_EQ(thread_create_reserved(retried, quick_routine, &c), -1);
    EXPECT_EQ(thread_create_reserved(retried, quick_routine, &c), retried);
    thread_wait(retried);
    EXPECT_EQ(c.seen_id.load(), retried);
    EXPECT_EQ(thread_deinit(), 0);
    EXPECT_EQ(thread_reserve_id(), -1) << "no registry, no id";
    thread_init();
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

#ifdef __linux__
// The process's threads that can still run its code.  A joined thread may stay in
// /proc a while: it is left out once it is exiting (PF_EXITING, set as it enters
// the kernel's exit, before the wake of its joiner) or has let go of the memory.
int os_threads_with_memory()
{
    constexpr unsigned long long PF_EXITING_FLAG = 0x4;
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
            unsigned long long flags = 0, vsize = 0;   // fields 9 and 23
            const char* field = strrchr(stat, ')');   // the name may hold spaces; the fields follow it
            for (int i = 2; field && i < 23; ++i) {
                field = strchr(field + 1, ' ');
                if (field && i + 1 == 9) flags = strtoull(field + 1, nullptr, 10);
                if (field && i + 1 == 23) vsize = strtoull(field + 1, nullptr, 10);
            }
            count += field && vsize != 0 && (flags & PF_EXITING_FLAG) == 0;
        }
        closedir(d);
    }
    return count;
}
#endif

// The threads that have not ended, where the OS lists them (Linux); 0 elsewhere.
int live_thread_count()
{
#ifdef __linux__
    return os_threads_with_memory();
#else
    return 0;
#endif
}

// Waits, with a generous deadline, until that many fresh threads are ready.
bool ready_reaches(int count)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (thread_ready_count() != count)
        if (std::chrono::steady_clock::now() > deadline) return false;
        else thread_sleep(0.0);
    return true;
}

#if defined(__i386__) || defined(__x86_64__)
unsigned sse_control_word()
{
    unsigned word = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(word));
    return word;
}

void set_sse_control_word(unsigned word)
{
    __asm__ __volatile__("ldmxcsr %0" : : "m"(word));
}

unsigned x87_control_word()
{
    unsigned short word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void set_x87_control_word(unsigned word)
{
    unsigned short w = static_cast<unsigned short>(word);
    __asm__ __volatile__("fldcw %0" : : "m"(w));
}
#else
unsigned sse_control_word() { return 0; }
void set_sse_control_word(unsigned) {}
unsigned x87_control_word() { return 0; }
void set_x87_control_word(unsigned) {}
#endif

thread_local int routine_marker;   // zero in every thread that has not set it

#ifdef _WIN32
DWORD routine_tls_slot = TlsAlloc();

typedef HRESULT(WINAPI* get_description_fn)(HANDLE, PWSTR*);
typedef HRESULT(WINAPI* set_description_fn)(HANDLE, PCWSTR);

template <typename F>
F kernel_function(const char* name)
{
    for (const wchar_t* library : {L"kernelbase.dll", L"kernel32.dll"})
        if (HMODULE module = GetModuleHandleW(library))
            if (FARPROC f = GetProcAddress(module, name)) return reinterpret_cast<F>(reinterpret_cast<void*>(f));
    return nullptr;
}
#else
pthread_key_t routine_tls_key;
bool routine_tls_key_made = pthread_key_create(&routine_tls_key, nullptr) == 0;
#endif

// What a routine finds of its thread as it begins.
struct thread_view {
    int32_t id = -2;
    int rounding = -1;
    int raised = -1;   // floating-point exception flags
    unsigned sse = 0;   // the SSE control and status word
    unsigned x87 = 0;
    int error = -1;    // errno
    int marker = -1;   // a thread_local value
    int tls = -1;      // a value in the OS's thread-local storage: 1 when set
    std::string name;
    int priority = -100;   // nice on Linux, the thread priority on Windows
    int sched_class = -1;    // Linux
    int cpus = -1;           // Linux: the cpus the thread may run on
    long timer_slack = -1;   // Linux
    int cancel_state = -1;   // POSIX
    int held_signal = -1;     // the routine's signal held blocked (POSIX)
    int own_signal_stack = -1;   // an alternate signal stack the routine set up (POSIX)
    int own_locale = -1;      // a locale of the thread's own instead of the global one (POSIX)
};

#ifndef _WIN32
constexpr int ROUTINE_SIGNAL = SIGUSR2;
alignas(16) char routine_signal_stack[64 * 1024];
#endif

// What the OS keeps per thread besides: left at its value above where there is none.
void observe_os(thread_view* v)
{
#ifdef _WIN32
    v->tls = TlsGetValue(routine_tls_slot) != nullptr;
    v->priority = GetThreadPriority(GetCurrentThread());
    if (auto get = kernel_function<get_description_fn>("GetThreadDescription")) {
        PWSTR text = nullptr;
        if (SUCCEEDED(get(GetCurrentThread(), &text)) && text) {
            for (PWSTR c = text; *c; ++c) v->name += static_cast<char>(*c);
            LocalFree(text);
        }
    }
#else
    v->tls = routine_tls_key_made && pthread_getspecific(routine_tls_key) != nullptr;
    int old_state;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old_state);
    pthread_setcancelstate(old_state, nullptr);
    v->cancel_state = old_state;
    sigset_t held;
    pthread_sigmask(SIG_BLOCK, nullptr, &held);
    v->held_signal = sigismember(&held, ROUTINE_SIGNAL);
    stack_t stack;
    sigaltstack(nullptr, &stack);
    v->own_signal_stack = stack.ss_sp == routine_signal_stack;
    v->own_locale = uselocale(nullptr) != LC_GLOBAL_LOCALE;
#endif
#ifdef __linux__
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    v->name = name;
    v->priority = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    v->sched_class = sched_getscheduler(0);
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) v->cpus = CPU_COUNT(&cpus);
    v->timer_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
#endif
}

// Changes all that, as a script may through the FFI.
void spoil_os(void)
{
#ifdef _WIN32
    TlsSetValue(routine_tls_slot, &routine_marker);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    if (auto set = kernel_function<set_description_fn>("SetThreadDescription")) set(GetCurrentThread(), L"spoiled");
#else
    if (routine_tls_key_made) pthread_setspecific(routine_tls_key, &routine_marker);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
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
#ifdef __linux__
    prctl(PR_SET_NAME, "spoiled", 0, 0, 0);
    id_t self = static_cast<id_t>(syscall(SYS_gettid));
    int nice = getpriority(PRIO_PROCESS, self);
    setpriority(PRIO_PROCESS, self, nice < 17 ? nice + 2 : 19);
    cpu_set_t cpus, one;
    sched_getaffinity(0, sizeof cpus, &cpus);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &cpus)) {
            CPU_SET(cpu, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    sched_param param = {};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    prctl(PR_SET_TIMERSLACK, 123457, 0, 0, 0);
#endif
}

void observe_routine(void* p)
{
    thread_view* v = static_cast<thread_view*>(p);
    v->error = errno;
    v->rounding = fegetround();
    v->raised = fetestexcept(FE_ALL_EXCEPT);
    v->sse = sse_control_word() & ~0x3fu;   // the control bits, not the exception flags
    v->x87 = x87_control_word();
    v->marker = routine_marker;
    v->id = thread_current_id();
    observe_os(v);
}

// Leaves behind what a routine may change of its thread.
void spoil_routine(void* p)
{
    fesetround(FE_UPWARD);
    feraiseexcept(FE_DIVBYZERO | FE_INEXACT);
    set_sse_control_word((sse_control_word() & ~0x6000u) | 0x2000u | 0x8000u);   // round down, flush to zero
    set_x87_control_word((x87_control_word() & ~0x0f00u) | 0x0400u);   // single precision, round down
    routine_marker = 42;
    spoil_os();
    errno = ERANGE;
    observe_routine(p);
}

// Runs the routine on a thread of the registry's and waits until that thread has ended.
void run_to_end(thread_routine routine, void* param)
{
    int32_t id = thread_create(routine, param);
    ASSERT_GT(id, 0);
    thread_wait(id);
}

// A script can change its thread through the FFI without end; a thread that runs
// one routine only hands none of it on, however the next thread came.
TEST_F(registry, nothing_a_routine_sets_on_its_thread_reaches_the_next_routine)
{
    thread_pool_start();
    ASSERT_TRUE(ready_reaches(THREAD_READY_COUNT));
    thread_view fresh, spoiled, next, made_at_once;
    run_to_end(observe_routine, &fresh);
    ASSERT_TRUE(ready_reaches(THREAD_READY_COUNT));
    run_to_end(spoil_routine, &spoiled);
    ASSERT_TRUE(ready_reaches(THREAD_READY_COUNT));
    run_to_end(observe_routine, &next);
    for (int i = 0; i < THREAD_READY_COUNT; ++i) {   // the pool's threads all taken: the next is made at once
        gate g;
        g.open = true;
        run_to_end(quick_routine, &g);
    }
    thread_deinit();   // no pool: a start makes its own thread
    thread_init();
    run_to_end(spoil_routine, &spoiled);
    run_to_end(observe_routine, &made_at_once);
    const struct {
        const char* what;
        long fresh, spoiled;
    } changed[] = {
        {"rounding mode", fresh.rounding, spoiled.rounding},
        {"SSE control word", long(fresh.sse), long(spoiled.sse)},
        {"x87 control word", long(fresh.x87), long(spoiled.x87)},
        {"thread_local value", fresh.marker, spoiled.marker},
        {"OS thread-local value", fresh.tls, spoiled.tls},
        {"priority", fresh.priority, spoiled.priority},
#ifdef __linux__
        {"scheduling class", fresh.sched_class, spoiled.sched_class},
        {"timer slack", fresh.timer_slack, spoiled.timer_slack},
#endif
#ifndef _WIN32
        {"cancel state", fresh.cancel_state, spoiled.cancel_state},
        {"signal mask", fresh.held_signal, spoiled.held_signal},
#endif
    };
    for (const auto& c : changed) EXPECT_NE(c.spoiled, c.fresh) << "the routine could not change its " << c.what;
    for (const thread_view* after : {&next, &made_at_once}) {
        SCOPED_TRACE(after == &next ? "a ready thread" : "a thread made at the start");
        const struct {
            const char* what;
            long fresh, after;
        } carried[] = {
            {"rounding mode", fresh.rounding, after->rounding},
            {"exception flags", fresh.raised, after->raised},
            {"SSE control word", long(fresh.sse), long(after->sse)},
            {"x87 control word", long(fresh.x87), long(after->x87)},
            {"errno", fresh.error, after->error},
            {"thread_local value", fresh.marker, after->marker},
            {"OS thread-local value", fresh.tls, after->tls},
            {"priority", fresh.priority, after->priority},
            {"scheduling class", fresh.sched_class, after->sched_class},
            {"cpus", fresh.cpus, after->cpus},
            {"timer slack", fresh.timer_slack, after->timer_slack},
            {"cancel state", fresh.cancel_state, after->cancel_state},
            {"signal mask", fresh.held_signal, after->held_signal},
            {"alternate signal stack", fresh.own_signal_stack, after->own_signal_stack},
            {"locale", fresh.own_locale, after->own_locale},
        };
        for (const auto& c : carried) EXPECT_EQ(c.after, c.fresh) << c.what;
        EXPECT_EQ(after->name, fresh.name);
        EXPECT_NE(after->name, "spoiled");
    }
    EXPECT_EQ(fresh.id, 1);
    EXPECT_EQ(next.id, 3) << "a new id for each routine";
    EXPECT_FALSE(registered(1));
}

#ifdef __linux__
// A thread the wait returned for no longer holds the process's memory.
TEST_F(registry, a_wait_returns_once_the_thread_has_ended)
{
    std::thread([] {}).join();   // a sanitizer's own thread starts with the first thread
    int before = os_threads_with_memory();
    for (int round = 0; round < 20; ++round) {
        gate g;
        g.open = true;
        int32_t id = thread_create(quick_routine, &g);
        ASSERT_GT(id, 0);
        EXPECT_EQ(thread_wait(id), 1);
        EXPECT_EQ(os_threads_with_memory(), before) << "round " << round;
    }
}
#endif

// Each start takes a ready thread under the next id, and the pool makes another.
TEST_F(registry, the_pool_keeps_its_threads_ready_for_every_start)
{
    thread_pool_start();
    ASSERT_TRUE(ready_reaches(THREAD_READY_COUNT)) << "threads ready at once";
    std::vector<gate> gates(THREAD_READY_COUNT + 3);
    for (size_t i = 0; i < gates.size(); ++i) {
        EXPECT_EQ(thread_create(gated_routine, &gates[i]), int32_t(i + 1));
        ASSERT_TRUE(ready_reaches(THREAD_READY_COUNT)) << "after start " << i;
    }
    thread_sleep(0.02);
    EXPECT_EQ(thread_ready_count(), THREAD_READY_COUNT) << "no more than that";
    for (gate& g : gates) g.open = true;
    for (size_t i = 0; i < gates.size(); ++i) {
        thread_wait(int32_t(i + 1));
        EXPECT_EQ(gates[i].seen_id, int32_t(i + 1));
    }
    EXPECT_EQ(thread_ready_count(), THREAD_READY_COUNT) << "an ended routine's thread is not kept";
}

// The faults aimed at a start refuse it and leave the ready thread for the next.
TEST_F(registry, a_refused_start_leaves_the_ready_thread)
{
    const struct {
        fault_site site;
        int32_t next_id;   // a refused hand-over uses up its id; a refused entry does not
    } cases[] = {{FAULT_THREAD_START, 2}, {FAULT_THREAD_ENTRY_ALLOC, 1}};
    for (const auto& c : cases) {
        thread_pool_start();
        ASSERT_TRUE(ready_reaches(THREAD_READY_COUNT)) << c.site;
        velocitrak_test_fail_after(c.site, 1);
        gate g;
        g.open = true;
        EXPECT_EQ(thread_create(quick_routine, &g), -1) << c.site;
        EXPECT_EQ(thread_ready_count(), THREAD_READY_COUNT) << c.site;
        EXPECT_EQ(thread_create(quick_routine, &g), c.next_id) << c.site;
        thread_wait(c.next_id);
        EXPECT_TRUE(g.done) << c.site;
        velocitrak_test_fail_after(c.site, 0);
        EXPECT_EQ(thread_deinit(), 0);
        thread_init();
    }
}

// A start takes a ready thread and the pool makes the next as the release comes:
// the release ends the pool's thread and every thread it made, however far the
// making has gone, and a new registry has no pool until it is started.
TEST_F(registry, the_last_release_ends_the_pool_and_its_ready_threads)
{
    std::thread([] {}).join();   // a sanitizer's own thread starts with the first thread
    int before = live_thread_count();
    thread_deinit();
    for (int round = 0; round < 100; ++round) {
        thread_init();
        thread_pool_start();
        ASSERT_TRUE(ready_reaches(THREAD_READY_COUNT));
        gate g;
        g.open = true;
        ASSERT_EQ(thread_create(quick_routine, &g), 1);
        // The release comes a little later each round, to meet the pool's making.
        auto release_at = std::chrono::steady_clock::now() + std::chrono::microseconds(4 * round);
        while (std::chrono::steady_clock::now() < release_at) {
        }
        EXPECT_EQ(thread_deinit(), 0);
        EXPECT_EQ(thread_abandoned_running(), 0);
        EXPECT_EQ(thread_ready_count(), 0);
        ASSERT_EQ(live_thread_count(), before) << "round " << round;
    }
    thread_init();
    gate g;
    g.open = true;
    ASSERT_EQ(thread_create(quick_routine, &g), 1);
    thread_wait(1);
    thread_sleep(0.02);
    EXPECT_EQ(thread_ready_count(), 0) << "a new registry keeps none ready until asked";
}

#ifdef __linux__
// However short the stop wait, the release returns only once the pool's thread and
// its ready threads have ended, though they run only when the one cpu the test keeps
// is otherwise idle: the module's code may be unmapped right after.
TEST_F(registry, the_last_release_has_ended_the_pool_when_it_returns)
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
    thread_set_appearance("", THREAD_LEVEL_IDLE);
    thread_pool_start();
    bool ready = ready_reaches(THREAD_READY_COUNT);
    int with_pool = os_threads_with_memory();
    thread_set_stop_wait(0.0);
    EXPECT_EQ(thread_deinit(), 0);
    int after = os_threads_with_memory();
    thread_set_stop_wait(5.0);
    sched_setaffinity(0, sizeof all, &all);
    ASSERT_TRUE(ready);
    EXPECT_EQ(after, with_pool - THREAD_READY_COUNT - 1);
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

// Windows stops a running thread by force; POSIX has no safe way and refuses, so the
// thread runs on and ends by itself.
TEST_F(registry, kill_stops_a_running_thread_where_the_os_can)
{
    gate g;
    int32_t id = thread_create(gated_routine, &g);
    ASSERT_GT(id, 0);
    while (g.seen_id.load() != id) thread_sleep(0.0);   // past its lookup: it holds no lock
#ifdef _WIN32
    EXPECT_EQ(thread_kill(id), 1);
    EXPECT_FALSE(registered(id));
    EXPECT_EQ(thread_wait(id), 1);
    EXPECT_EQ(thread_kill(id), 0) << "gone already";
    g.open = true;
    thread_sleep(0.05);
    EXPECT_FALSE(g.done.load()) << "the stopped thread ran on";
#else
    EXPECT_EQ(thread_kill(id), 0);
    EXPECT_TRUE(registered(id));
    g.open = true;
    EXPECT_EQ(thread_wait(id), 1);
    EXPECT_TRUE(g.done.load());
#endif
}

TEST(registry_stopped, kill_and_wait_never_touch_the_starting_thread)
{
    thread_init();
    EXPECT_EQ(thread_kill(0), 0);
    EXPECT_EQ(thread_wait(0), 1);
    EXPECT_EQ(thread_kill(42), 0);
    EXPECT_EQ(thread_deinit(), 0);
}

#ifdef __linux__
// Every yield the support library makes on this thread, counted on its way to the C
// library's: the executable's definition comes before the C library's.
thread_local int yields_made;

}  // namespace

extern "C" int sched_yield(void)
{
    ++yields_made;
    return static_cast<int>(syscall(SYS_sched_yield));
}

namespace {

// Only a sleep of exactly zero gives up the processor first.
TEST(thread_sleep, only_a_zero_sleep_yields)
{
    const struct {
        double seconds;
        int yields;
    } cases[] = {{0.0, 1}, {-0.0, 1}, {-5.0, 0}, {-INFINITY, 0}, {NAN, 0}, {0.0005, 0}, {0.002, 0}};
    for (const auto& c : cases) {
        int before = yields_made;
        thread_sleep(c.seconds);
        EXPECT_EQ(yields_made - before, c.yields) << c.seconds;
    }
}
#endif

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

#ifdef __linux__
void read_own_name(void* p)
{
    prctl(PR_GET_NAME, static_cast<char*>(p), 0, 0, 0);
}

// The name a thread takes as it begins its routine keeps a six-digit id whole.
TEST_F(registry, a_thread_from_id_100000_on_carries_its_whole_number)
{
    thread_set_appearance("velocitrak", THREAD_LEVEL_SAME);
    while (thread_reserve_id() < 99999) {}
    char name[17] = {};
    EXPECT_EQ(thread_create(read_own_name, name), 100000);
    thread_wait(100000);
    EXPECT_STREQ(name, "velocitra100000");
}
#endif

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
        {"velocitrak", 12345, "velocitrak12345"}, {"velocitrak", 100000, "velocitra100000"},
        {"velocitrak", 2147483647, "veloc2147483647"},
        {"velocitrak", -1, "velocitrak idle"},   {"vt", 7, "vt 7"},
    };
    for (const auto& c : cases) {
        char name[THREAD_NAME_MAX + 1];
        thread_format_name(name, sizeof name, c.prefix, c.id);
        EXPECT_STREQ(name, c.name);
    }
}
