// POSIX backend of the thread library: pthreads, nanosleep, sysconf, dlopen.
//
// Windows call            POSIX counterpart here
// CreateThread            pthread_create (joinable, default attributes)
// GetCurrentThreadId      a per-thread id from a process-wide counter (thread_local)
// GetCurrentThread        pthread_self
// TerminateThread         none: there is no safe forced stop, os_thread_terminate fails
// CloseHandle             os_thread_release (joins the thread with its last reference)
// WaitForSingleObject     a condition variable signalled when the routine returns
// SwitchToThread          sched_yield
// Sleep                   nanosleep, restarted after signals
// GetSystemInfo           sysconf(_SC_NPROCESSORS_ONLN)
// critical section        pthread_mutex_t (default, not recursive)
// slim reader-writer lock pthread_rwlock_t
// (thread interrupt)      pthread_kill with a real-time signal, handler from sigaction
#include "support/os_thread.h"
#include "support/fault_inject.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <csignal>
#include <unistd.h>

struct os_thread {
    pthread_t thread;
    void (*fn)(void*);
    void* arg;
    uint32_t id;
    std::atomic<int> refs;
    std::atomic<bool> finished;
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

static void* thread_start_shim(void* p)
{
    os_thread* t = static_cast<os_thread*>(p);
    current_thread_id = t->id;
    t->fn(t->arg);
    pthread_mutex_lock(&t->done_lock);
    t->finished.store(true, std::memory_order_release);
    pthread_cond_broadcast(&t->done_cond);
    pthread_mutex_unlock(&t->done_lock);
    return nullptr;
}

os_thread* os_thread_start(void (*fn)(void*), void* arg)
{
    if (fault_fires(FAULT_THREAD_START)) return nullptr;
    os_thread* t = static_cast<os_thread*>(malloc(sizeof(os_thread)));
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    t->id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
    new (&t->refs) std::atomic<int>(1);
    new (&t->finished) std::atomic<bool>(false);
    pthread_mutex_init(&t->done_lock, nullptr);
    pthread_cond_init(&t->done_cond, nullptr);
    if (pthread_create(&t->thread, nullptr, thread_start_shim, t) != 0) {
        pthread_cond_destroy(&t->done_cond);
        pthread_mutex_destroy(&t->done_lock);
        free(t);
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
    pthread_cond_destroy(&t->done_cond);
    pthread_mutex_destroy(&t->done_lock);
    free(t);
}

bool os_thread_terminate(os_thread*)
{
    return false;
}

// The signal a worker is interrupted with; installed only while it is needed.
static int interrupt_signal(void)
{
    return SIGRTMIN + 4;
}

static void (*interrupt_handler)(void);
static struct sigaction previous_action;
static bool interrupt_installed;

static void on_interrupt_signal(int)
{
    int saved = errno;
    if (interrupt_handler) interrupt_handler();
    errno = saved;
}

bool os_interrupt_install(void (*handler)(void))
{
    if (interrupt_installed) return true;
    interrupt_handler = handler;
    struct sigaction action = {};
    action.sa_handler = on_interrupt_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    interrupt_installed = sigaction(interrupt_signal(), &action, &previous_action) == 0;
    return interrupt_installed;
}

void os_interrupt_restore(void)
{
    if (!interrupt_installed) return;
    sigaction(interrupt_signal(), &previous_action, nullptr);
    interrupt_installed = false;
}

bool os_thread_interrupt(os_thread* t)
{
    return interrupt_installed && !os_thread_finished(t) && pthread_kill(t->thread, interrupt_signal()) == 0;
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
