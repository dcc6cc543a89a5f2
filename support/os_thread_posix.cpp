// POSIX backend of the thread library: pthreads, nanosleep, sysconf, dlopen.
//
// Windows call            POSIX counterpart here
// CreateThread            pthread_create (joinable, default attributes)
// GetCurrentThreadId      a per-thread id from a process-wide counter (thread_local)
// GetCurrentThread        pthread_self
// TerminateThread         none: there is no safe forced stop, os_thread_terminate fails
// CloseHandle             os_thread_release (joins the thread with its last reference)
// (a thread's end)        the alternate signal stack it began with is put back
// WaitForSingleObject     a condition variable signalled when the routine returns
// SwitchToThread          sched_yield
// Sleep                   nanosleep, restarted after signals
// WaitOnAddress           futex (FUTEX_WAIT_PRIVATE, relative timeout); elsewhere, sleeps
// WakeByAddressAll        futex (FUTEX_WAKE_PRIVATE, every waiter)
// GetSystemInfo           sysconf(_SC_NPROCESSORS_ONLN)
// Get/SetThreadPriority   getpriority/setpriority on the thread's own id (Linux's
//                         per-thread nice) and pthread_setschedparam for its class
// SetThreadDescription    prctl(PR_SET_NAME) on the calling thread (Linux: 15 bytes)
// critical section        pthread_mutex_t (default, not recursive)
// slim reader-writer lock pthread_rwlock_t
// (thread interrupt)      pthread_kill with a real-time signal the game leaves alone;
//                         sigaction installs the handler, and SIG_IGN when it is put away
#include "support/os_thread.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <csignal>
#include <cstring>
#include <unistd.h>
#if defined(__linux__)
#include <climits>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

struct os_thread {
    pthread_t thread;
    void (*fn)(void*);
    void* arg;
    uint32_t id;
    std::atomic<int> refs;
    std::atomic<bool> finished;
    bool released_by_self;   // the thread's own business
    pthread_mutex_t done_lock;
    pthread_cond_t done_cond;
};

struct os_mutex {
    pthread_mutex_t m;
};

struct os_rwlock {
    pthread_rwlock_t l;
};

static std::atomic<uint32_t> next_thread_id{1};
static thread_local uint32_t current_thread_id = 0;

uint32_t os_current_thread_id(void)
{
    if (current_thread_id == 0) current_thread_id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return current_thread_id;
}

void* os_current_thread_native(void)
{
    return reinterpret_cast<void*>(pthread_self());
}

static void free_handle(os_thread* t)
{
    pthread_cond_destroy(&t->done_cond);
    pthread_mutex_destroy(&t->done_lock);
    free(t);
}

static void* thread_start_shim(void* p)
{
    os_thread* t = static_cast<os_thread*>(p);
    current_thread_id = t->id;
    // The C library and a sanitizer may free the alternate signal stack the thread
    // began with as it ends: one a routine set up may be freed memory by then.
    stack_t first_signal_stack;
    bool known = sigaltstack(nullptr, &first_signal_stack) == 0;
    first_signal_stack.ss_flags &= ~SS_ONSTACK;
    t->fn(t->arg);
    if (known) sigaltstack(&first_signal_stack, nullptr);
    if (t->released_by_self && t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {   // nobody will join it
        pthread_detach(t->thread);
        free_handle(t);
        return nullptr;
    }
    pthread_mutex_lock(&t->done_lock);
    t->finished.store(true, std::memory_order_release);
    pthread_cond_broadcast(&t->done_cond);
    pthread_mutex_unlock(&t->done_lock);
    return nullptr;
}

os_thread* os_thread_start(void (*fn)(void*), void* arg)
{
    os_thread* t = static_cast<os_thread*>(malloc(sizeof(os_thread)));
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    t->id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
    new (&t->refs) std::atomic<int>(1);
    t->released_by_self = false;
    new (&t->finished) std::atomic<bool>(false);
    pthread_mutex_init(&t->done_lock, nullptr);
    pthread_cond_init(&t->done_cond, nullptr);
    if (pthread_create(&t->thread, nullptr, thread_start_shim, t) != 0) {
        free_handle(t);
        return nullptr;
    }
    return t;
}

uint32_t os_thread_id_of(os_thread* t)
{
    return t->id;
}

bool os_thread_finished(os_thread* t)
{
    return t->finished.load(std::memory_order_acquire);
}

void os_thread_wait(os_thread* t)
{
    pthread_mutex_lock(&t->done_lock);
    while (!t->finished.load(std::memory_order_acquire)) pthread_cond_wait(&t->done_cond, &t->done_lock);
    pthread_mutex_unlock(&t->done_lock);
}

void os_thread_retain(os_thread* t)
{
    t->refs.fetch_add(1, std::memory_order_relaxed);
}

void os_thread_release(os_thread* t)
{
    if (t->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    pthread_join(t->thread, nullptr);
    free_handle(t);
}

void os_thread_release_self(os_thread* t)
{
    t->released_by_self = true;
}

bool os_thread_terminate(os_thread*)
{
    return false;
}

// The interrupt signal: the first real-time signal from SIGRTMIN + 4 that the game
// neither handles nor holds blocked.  Once taken it is never given back to its
// default, which ends the process: a signal sent to a worker may still be pending.
constexpr int INTERRUPT_FIRST = 4;
constexpr int INTERRUPT_CANDIDATES = 8;

// Read by the handler on any thread, also one a release left behind, as a later
// load installs it again.
static std::atomic<void (*)(void)> interrupt_handler{nullptr};
static int interrupt_signal;   // 0 while none is taken; game thread only
static std::atomic<bool> interrupt_installed{false};   // read by the handler

static void on_interrupt_signal(int)
{
    int saved = errno;
    if (interrupt_installed.load(std::memory_order_acquire)) interrupt_handler.load(std::memory_order_relaxed)();
    errno = saved;
}

static bool is_ours(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == on_interrupt_signal;
}

static bool is_free(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN);
}

// Takes sig unless the game has a handler on it or holds it blocked (it may wait for
// it with sigwait); the check and the take are one sigaction, so a handler the game
// installed just before is put straight back.
static bool take_signal(int sig)
{
    sigset_t held;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &held) != 0 || sigismember(&held, sig)) return false;
    struct sigaction action = {};
    action.sa_handler = on_interrupt_signal;
    action.sa_flags = 0;   // no SA_RESTART: a worker blocked in a write to a full pipe returns from it
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    if (sigaction(sig, &action, &previous) != 0) return false;
    if (is_free(previous) || is_ours(previous)) return true;
    sigaction(sig, &previous, nullptr);
    return false;
}

bool os_interrupt_install(void (*handler)(void))
{
    if (interrupt_installed.load(std::memory_order_relaxed)) return true;
    interrupt_handler.store(handler, std::memory_order_relaxed);
    if (interrupt_signal == 0 || !take_signal(interrupt_signal)) {
        interrupt_signal = 0;
        for (int i = 0; i < INTERRUPT_CANDIDATES && interrupt_signal == 0; ++i) {
            int sig = SIGRTMIN + INTERRUPT_FIRST + i;
            if (sig <= SIGRTMAX && take_signal(sig)) interrupt_signal = sig;
        }
    }
    interrupt_installed.store(interrupt_signal != 0, std::memory_order_release);
    return interrupt_signal != 0;
}

// Ignoring also discards any instance still pending, and SIG_IGN lives on after the
// module's code is unmapped, where the handler would not.
void os_interrupt_restore(void)
{
    if (!interrupt_installed.load(std::memory_order_relaxed)) return;
    interrupt_installed.store(false, std::memory_order_relaxed);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(interrupt_signal, &ignore, nullptr);
}

// The interrupt signal already takes a worker out of a blocking call (no SA_RESTART).
bool os_thread_cancel_io(os_thread*)
{
    return false;
}

int os_interrupt_signal(void)
{
    return interrupt_signal;
}

void os_interrupt_defer(bool defer)
{
    if (interrupt_signal == 0) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, interrupt_signal);
    pthread_sigmask(defer ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool os_thread_interrupt(os_thread* t)
{
    return interrupt_installed.load(std::memory_order_relaxed) && !os_thread_finished(t) &&
           pthread_kill(t->thread, interrupt_signal) == 0;
}

#if defined(__linux__)
// Linux keeps a nice value per thread: setpriority on the thread's own id changes it
// alone, and a thread the calling one starts inherits it.
static id_t own_kernel_id(void)
{
    return static_cast<id_t>(syscall(SYS_gettid));
}

int os_priority_base(void)
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, own_kernel_id());
    return errno == 0 ? nice : 0;
}

constexpr int NICE_LOW_STEP = 5;
constexpr int NICE_LOWEST = 19;

// Low is five nice steps above the base (a third of its share), lowest and batch are
// nice 19 (about a seventieth), idle is SCHED_IDLE.  Where the base is at nice 19
// already, every level is SCHED_IDLE: nothing else lies below it.  A thread may
// always lower itself; a change it may not make leaves it as it was.
void os_priority_set_own(os_priority_level level, int base)
{
    if (level == OS_PRIORITY_SAME) return;
    int nice = level == OS_PRIORITY_LOW ? base + NICE_LOW_STEP : NICE_LOWEST;
    if (nice > NICE_LOWEST) nice = NICE_LOWEST;
    int policy = level == OS_PRIORITY_BATCH ? SCHED_BATCH : level == OS_PRIORITY_IDLE ? SCHED_IDLE : SCHED_OTHER;
    if (nice <= base) policy = SCHED_IDLE;
    int current;
    sched_param param = {};
    if (pthread_getschedparam(pthread_self(), &current, &param) == 0 && current != policy) {
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), policy, &param);
    }
    setpriority(PRIO_PROCESS, own_kernel_id(), nice);
}
#else
int os_priority_base(void)
{
    return 0;
}

// Elsewhere a nice value is the whole process's: threads keep the process's level.
void os_priority_set_own(os_priority_level, int)
{
}
#endif

// The kernel refuses a longer name outright; the first 15 bytes are kept instead.
void os_thread_set_own_name(const char* name)
{
#if defined(__linux__)
    char kept[16];
    strncpy(kept, name, sizeof kept - 1);
    kept[sizeof kept - 1] = 0;
    prctl(PR_SET_NAME, kept, 0, 0, 0);
#else
    (void)name;
#endif
}

void os_yield(void)
{
    sched_yield();
}

void os_sleep_ms(int32_t ms)
{
    timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

#if defined(__linux__)
// The kernel's own timespec for this futex call: two longs on both i386 and x86-64,
// whatever width the C library gives time_t.
struct futex_timeout {
    long seconds;
    long nanoseconds;
};

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "a futex word is a plain 32-bit integer");

void os_park(std::atomic<int32_t>* word, int32_t expected, int64_t timeout_ns)
{
    if (timeout_ns <= 0) return;
    int64_t seconds = timeout_ns / 1000000000;
    futex_timeout t = {static_cast<long>(seconds > 0x7fffffff ? 0x7fffffff : seconds),
                       static_cast<long>(timeout_ns % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, &t, nullptr, 0);
}

void os_wake_all(std::atomic<int32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool os_park_blocks(void)
{
    return true;
}
#else
// No futex: sleeps in slices of a millisecond, looking at the word between them.
void os_park(std::atomic<int32_t>* word, int32_t expected, int64_t timeout_ns)
{
    for (; timeout_ns > 0 && word->load(std::memory_order_acquire) == expected; timeout_ns -= 1000000) {
        timespec slice = {0, static_cast<long>(timeout_ns < 1000000 ? timeout_ns : 1000000)};
        nanosleep(&slice, nullptr);
    }
}

void os_wake_all(std::atomic<int32_t>*)
{
}

bool os_park_blocks(void)
{
    return false;
}
#endif

int32_t os_cpu_count(void)
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : static_cast<int32_t>(n);
}

void os_pin_self(void)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&os_pin_self), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

os_mutex* os_registry_mutex(void)
{
    static os_mutex registry = {PTHREAD_MUTEX_INITIALIZER};
    return &registry;
}

os_mutex* os_mutex_new(void)
{
    os_mutex* m = static_cast<os_mutex*>(malloc(sizeof(os_mutex)));
    if (m) pthread_mutex_init(&m->m, nullptr);
    return m;
}

void os_mutex_delete(os_mutex* m)
{
    pthread_mutex_destroy(&m->m);
    free(m);
}

void os_mutex_lock(os_mutex* m)
{
    pthread_mutex_lock(&m->m);
}

void os_mutex_unlock(os_mutex* m)
{
    pthread_mutex_unlock(&m->m);
}

os_rwlock* os_rwlock_new(void)
{
    os_rwlock* l = static_cast<os_rwlock*>(malloc(sizeof(os_rwlock)));
    if (l) pthread_rwlock_init(&l->l, nullptr);
    return l;
}

void os_rwlock_delete(os_rwlock* l)
{
    pthread_rwlock_destroy(&l->l);
    free(l);
}

void os_rwlock_shared(os_rwlock* l)
{
    pthread_rwlock_rdlock(&l->l);
}

void os_rwlock_unshared(os_rwlock* l)
{
    pthread_rwlock_unlock(&l->l);
}

void os_rwlock_exclusive(os_rwlock* l)
{
    pthread_rwlock_wrlock(&l->l);
}

void os_rwlock_unexclusive(os_rwlock* l)
{
    pthread_rwlock_unlock(&l->l);
}
