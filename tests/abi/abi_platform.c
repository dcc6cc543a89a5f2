/* Library loading, thread identity and sleeping on POSIX systems and on Windows. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include "abi_platform.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32) && defined(__i386__)
/* Calls fn with a deliberately varied stack alignment, so module code that assumes a 16-byte
   boundary is exercised without one. */
int abi_call_module(CFunc fn, lua_State* L)
{
    static unsigned calls;
    /* The stack pointer at the call is 12, 8, then 4 bytes past a 16-byte boundary. */
    int offset = (int)(calls++ % 3) * 4;
    int result;
    /* ESI keeps the old stack pointer because a cdecl callee must preserve it; restoring from it
       drops the argument and the padding together. With offset 4, the aligned ESP falls by 4 and
       then by 4 more for L, leaving it 8 past a boundary at the call. Inputs must be registers,
       since a stack-relative operand would go wrong once ESP moves. */
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "andl $-16, %%esp\n\t"
                     "subl %3, %%esp\n\t"
                     "subl $4, %%esp\n\t"
                     "movl %2, (%%esp)\n\t"
                     "call *%1\n\t"
                     "movl %%esi, %%esp"
                     : "=a"(result)
                     : "r"(fn), "r"(L), "r"(offset)
                     : "esi", "ecx", "edx", "memory", "cc");
    return result;
}
#else
int abi_call_module(CFunc fn, lua_State* L)
{
    return fn(L);
}
#endif

#if defined(_WIN32)
#include <windows.h>

static DWORD game_thread_id;

/* Must run on the game thread before abi_on_game_thread is used, as it records whichever thread
   calls it. */
void abi_platform_init(void)
{
    game_thread_id = GetCurrentThreadId();
}

int abi_on_game_thread(void)
{
    return GetCurrentThreadId() == game_thread_id;
}

void abi_sleep_ms(int milliseconds)
{
    Sleep((DWORD)milliseconds);
}

/* Returns null on failure and only then writes error, cut to error_size. */
void* abi_library_open(const char* path, char* error, size_t error_size)
{
    HMODULE library = LoadLibraryA(path);
    if (!library) snprintf(error, error_size, "LoadLibrary failed with error %lu", (unsigned long)GetLastError());
    return library;
}

entry_point abi_library_entry(void* library, const char* name)
{
    /* Passing through a generic function pointer type avoids a mismatched-cast warning; a missing
       export yields null. */
    return (entry_point)(void (*)(void))GetProcAddress((HMODULE)library, name);
}

void abi_library_close(void* library)
{
    FreeLibrary((HMODULE)library);
}

#else
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

static pthread_t game_thread;

void abi_platform_init(void)
{
    game_thread = pthread_self();
}

int abi_on_game_thread(void)
{
    /* pthread_t is opaque, so it is compared with pthread_equal rather than ==. */
    return pthread_equal(pthread_self(), game_thread);
}

void abi_sleep_ms(int milliseconds)
{
    /* Splits the time because the nanosecond field must stay below one second: 1500 gives 1 second
       and 500000000 nanoseconds. */
    struct timespec pause = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

void* abi_library_open(const char* path, char* error, size_t error_size)
{
    /* RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
       keeps the library's symbols from satisfying later loads. */
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) snprintf(error, error_size, "%s", dlerror());
    return library;
}

entry_point abi_library_entry(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    entry_point entry;
    /* Copies the pointer's bytes because ISO C defines no conversion from an object pointer to a
       function pointer. */
    memcpy(&entry, &symbol, sizeof entry);
    return entry;
}

void abi_library_close(void* library)
{
    dlclose(library);
}
#endif
