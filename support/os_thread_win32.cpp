// Win32 backend of the thread library: Windows threads, critical sections, SRW locks.
//
// Operation               Windows call here
// start a thread          CreateThread (default security and stack size, no flags)
// own OS id               GetCurrentThreadId
// own handle              GetCurrentThread (a pseudo-handle, for the registry head only)
// forced stop             TerminateThread, exit code 0
// release a handle        CloseHandle (after WaitForSingleObject, with the last reference)
// wait for a thread       WaitForSingleObject, INFINITE
// yield                   SwitchToThread
// sleep                   Sleep
// park on a word          WaitOnAddress, WakeByAddressAll (looked up: Windows 8 and
//                         later, and Wine); without them, Sleep(1) slices
// processor count         GetSystemInfo, dwNumberOfProcessors
// thread priority         GetThreadPriority, SetThreadPriority
// thread name             SetThreadDescription (looked up: Windows 10 1607 and later,
//                         and Wine); without it, threads keep no name
// mutex                   Initialize/Enter/Leave/DeleteCriticalSection
// reader-writer lock      InitializeSRWLock, Acquire/ReleaseSRWLockShared/Exclusive
// pin the module          GetModuleHandleExW with GET_MODULE_HANDLE_EX_FLAG_PIN
// (thread interrupt)      none: os_interrupt_install fails, so callers hook the state directly
// cancel blocking I/O     CancelSynchronousIo
#include "support/os_thread.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

struct os_thread {
    HANDLE handle;
    DWORD id;
    void (*fn)(void*);
    void* arg;
    std::atomic<int> refs;
    std::atomic<bool> finished;
    bool released_by_self;   // the thread's own business
};

struct os_mutex {
    CRITICAL_SECTION cs;
};

struct os_rwlock {
    SRWLOCK l;
};

uint32_t os_current_thread_id(void)
{
    return GetCurrentThreadId();
}

void* os_current_thread_native(void)
{
    return GetCurrentThread();
}

static DWORD WINAPI thread_start_shim(LPVOID p)
{
    os_thread* t = static_cast<os_thread*>(p);
    t->fn(t->arg);
    if (t->released_by_self && t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {   // nobody will wait for it
        CloseHandle(t->handle);
        free(t);
        return 0;
    }
    t->finished.store(true, std::memory_order_release);
    return 0;
}

os_thread* os_thread_start(void (*fn)(void*), void* arg)
{
    os_thread* t = static_cast<os_thread*>(malloc(sizeof(os_thread)));
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    new (&t->refs) std::atomic<int>(1);
    new (&t->finished) std::atomic<bool>(false);
    t->released_by_self = false;
    t->handle = CreateThread(nullptr, 0, thread_start_shim, t, 0, &t->id);
    if (!t->handle) {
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
    WaitForSingleObject(t->handle, INFINITE);
}

void os_thread_retain(os_thread* t)
{
    t->refs.fetch_add(1, std::memory_order_relaxed);
}

void os_thread_release(os_thread* t)
{
    if (t->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // TerminateThread returns before the thread is gone; the wait makes release a join.
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    free(t);
}

void os_thread_release_self(os_thread* t)
{
    t->released_by_self = true;
}

bool os_thread_terminate(os_thread* t)
{
    return TerminateThread(t->handle, 0) != 0;
}

// Windows has no way to run a handler on another thread; the caller falls back.
bool os_interrupt_install(void (*)(void))
{
    return false;
}

void os_interrupt_restore(void)
{
}

bool os_thread_interrupt(os_thread*)
{
    return false;
}

// A worker blocked writing to a full pipe or console gets an error back instead, so
// the hook set meanwhile can end its script and it need not be stopped by force.
bool os_thread_cancel_io(os_thread* t)
{
    return !os_thread_finished(t) && CancelSynchronousIo(t->handle) != 0;
}

int os_interrupt_signal(void)
{
    return 0;
}

void os_interrupt_defer(bool)
{
}

int os_priority_base(void)
{
    int priority = GetThreadPriority(GetCurrentThread());
    return priority == THREAD_PRIORITY_ERROR_RETURN ? THREAD_PRIORITY_NORMAL : priority;
}

// Low is one step below the base, lowest and batch are THREAD_PRIORITY_LOWEST, idle
// is THREAD_PRIORITY_IDLE; a level that would not lie below the base is idle too.  A
// new thread starts at normal priority whatever its creator's.
void os_priority_set_own(os_priority_level level, int base)
{
    if (level == OS_PRIORITY_SAME) return;
    int priority = level == OS_PRIORITY_LOW ? base - 1 : THREAD_PRIORITY_LOWEST;
    if (priority > THREAD_PRIORITY_HIGHEST) priority = THREAD_PRIORITY_HIGHEST;
    if (level == OS_PRIORITY_IDLE || priority >= base || priority < THREAD_PRIORITY_LOWEST)
        priority = THREAD_PRIORITY_IDLE;
    SetThreadPriority(GetCurrentThread(), priority);
}

typedef HRESULT(WINAPI* set_thread_description_fn)(HANDLE, PCWSTR);

static set_thread_description_fn thread_description_setter(void)
{
    static const set_thread_description_fn setter = [] {
        static const wchar_t* const libraries[] = {L"kernelbase.dll", L"kernel32.dll"};
        void* found = nullptr;
        for (const wchar_t* library : libraries) {
            HMODULE module = GetModuleHandleW(library);
            if (module && !found) found = reinterpret_cast<void*>(GetProcAddress(module, "SetThreadDescription"));
        }
        return reinterpret_cast<set_thread_description_fn>(found);
    }();
    return setter;
}

// Names are ASCII: each byte widens to one character.
void os_thread_set_own_name(const char* name)
{
    set_thread_description_fn set = thread_description_setter();
    if (!set) return;
    wchar_t wide[64];
    size_t i = 0;
    for (; name[i] && i < sizeof wide / sizeof wide[0] - 1; ++i) wide[i] = static_cast<unsigned char>(name[i]);
    wide[i] = 0;
    set(GetCurrentThread(), wide);
}

void os_yield(void)
{
    SwitchToThread();
}

void os_sleep_ms(int32_t ms)
{
    Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms));
}

typedef BOOL(WINAPI* wait_on_address_fn)(volatile VOID*, PVOID, SIZE_T, DWORD);
typedef VOID(WINAPI* wake_by_address_fn)(PVOID);

struct address_waits {
    wait_on_address_fn wait;
    wake_by_address_fn wake;
};

// Resolved once; both null where the system has no WaitOnAddress.
static const address_waits& address_wait_functions(void)
{
    static const address_waits functions = [] {
        address_waits f = {nullptr, nullptr};
        HMODULE base = GetModuleHandleW(L"kernelbase.dll");
        if (base) {
            f.wait = reinterpret_cast<wait_on_address_fn>(
                reinterpret_cast<void*>(GetProcAddress(base, "WaitOnAddress")));
            f.wake = reinterpret_cast<wake_by_address_fn>(
                reinterpret_cast<void*>(GetProcAddress(base, "WakeByAddressAll")));
        }
        if (!f.wait || !f.wake) f = {nullptr, nullptr};
        return f;
    }();
    return functions;
}

// Windows waits in whole milliseconds: a part of one counts as one; a wait longer
// than the longest it can time is a wait without a timeout.
static DWORD timeout_ms(int64_t timeout_ns)
{
    int64_t ms = timeout_ns / 1000000 + (timeout_ns % 1000000 != 0);
    return ms > 0x7fffffff ? INFINITE : static_cast<DWORD>(ms);
}

void os_park(std::atomic<int32_t>* word, int32_t expected, int64_t timeout_ns)
{
    if (timeout_ns <= 0) return;
    const address_waits& f = address_wait_functions();
    if (f.wait) {
        f.wait(reinterpret_cast<volatile VOID*>(word), &expected, sizeof expected, timeout_ms(timeout_ns));
        return;
    }
    for (int64_t left = timeout_ns / 1000000 + (timeout_ns % 1000000 != 0);
         left > 0 && word->load(std::memory_order_acquire) == expected; --left)
        Sleep(1);
}

void os_wake_all(std::atomic<int32_t>* word)
{
    const address_waits& f = address_wait_functions();
    if (f.wake) f.wake(reinterpret_cast<PVOID>(word));
}

bool os_park_blocks(void)
{
    return address_wait_functions().wait != nullptr;
}

int32_t os_cpu_count(void)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int32_t>(info.dwNumberOfProcessors);
}

void os_pin_self(void)
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&os_pin_self), &self);
}

static os_mutex* new_registry_mutex(void)
{
    static os_mutex registry;
    InitializeCriticalSection(&registry.cs);
    return &registry;
}

os_mutex* os_registry_mutex(void)
{
    static os_mutex* registry = new_registry_mutex();   // initialised once, thread-safely
    return registry;
}

os_mutex* os_mutex_new(void)
{
    os_mutex* m = static_cast<os_mutex*>(malloc(sizeof(os_mutex)));
    if (m) InitializeCriticalSection(&m->cs);
    return m;
}

void os_mutex_delete(os_mutex* m)
{
    DeleteCriticalSection(&m->cs);
    free(m);
}

void os_mutex_lock(os_mutex* m)
{
    EnterCriticalSection(&m->cs);
}

void os_mutex_unlock(os_mutex* m)
{
    LeaveCriticalSection(&m->cs);
}

os_rwlock* os_rwlock_new(void)
{
    os_rwlock* l = static_cast<os_rwlock*>(malloc(sizeof(os_rwlock)));
    if (l) InitializeSRWLock(&l->l);
    return l;
}

void os_rwlock_delete(os_rwlock* l)
{
    free(l);   // an SRW lock holds no resources
}

void os_rwlock_shared(os_rwlock* l)
{
    AcquireSRWLockShared(&l->l);
}

void os_rwlock_unshared(os_rwlock* l)
{
    ReleaseSRWLockShared(&l->l);
}

void os_rwlock_exclusive(os_rwlock* l)
{
    AcquireSRWLockExclusive(&l->l);
}

void os_rwlock_unexclusive(os_rwlock* l)
{
    ReleaseSRWLockExclusive(&l->l);
}
