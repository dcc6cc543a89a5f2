// What the tests need of the OS, the same on every platform: module libraries
// loaded and searched by path, the processor count the OS reports, the process id,
// and stderr pointed at a small pipe that nobody reads unless the test drains it.
#pragma once

#include <string>

struct stderr_pipe {
    int saved = -1;   // the descriptor stderr had before
    void* saved_handle = nullptr;
    void* read_end = nullptr;   // Windows: the pipe's read handle
    int read_fd = -1;           // POSIX: the pipe's read descriptor
};

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

#include <fcntl.h>
#include <io.h>

// A new reference to the library at path, loading it when needed; null on failure.
inline void* library_open(const char* path)
{
    return reinterpret_cast<void*>(LoadLibraryA(path));
}

// A new reference to a library that is already loaded; null when it is not.
inline void* library_reference(const char* path)
{
    HMODULE library = nullptr;
    return GetModuleHandleExA(0, path, &library) ? reinterpret_cast<void*>(library) : nullptr;
}

inline void* library_symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

inline void library_close(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

inline std::string library_error()
{
    return "error " + std::to_string(GetLastError());
}

inline long os_processor_count()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<long>(info.dwNumberOfProcessors);
}

inline long process_id()
{
    return static_cast<long>(GetCurrentProcessId());
}

// The process's address space in use (reserved or committed) and its resident
// memory (working set), in KiB.
inline bool process_memory(long long* address_space_kib, long long* resident_kib)
{
    long long in_use = 0;
    MEMORY_BASIC_INFORMATION region;
    for (char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        if (region.State != MEM_FREE) in_use += static_cast<long long>(region.RegionSize);
        char* next = static_cast<char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return false;
    *address_space_kib = in_use / 1024;
    *resident_kib = static_cast<long long>(counters.WorkingSetSize) / 1024;
    return true;
}

inline bool stderr_to_pipe(stderr_pipe* p)
{
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 4096)) return false;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
    p->saved_handle = GetStdHandle(STD_ERROR_HANDLE);
    p->saved = _dup(2);
    _dup2(fd, 2);
    _close(fd);
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    p->read_end = read_end;
    return true;
}

// Everything in the pipe now, without waiting for more.
inline std::string stderr_pipe_drain(stderr_pipe* p)
{
    std::string all;
    char buffer[4096];
    DWORD ready = 0, got = 0;
    while (PeekNamedPipe(p->read_end, nullptr, 0, nullptr, &ready, nullptr) && ready > 0 &&
           ReadFile(p->read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
        all.append(buffer, got);
    return all;
}

inline void stderr_restore(stderr_pipe* p)
{
    _dup2(p->saved, 2);
    _close(p->saved);
    SetStdHandle(STD_ERROR_HANDLE, p->saved_handle);
    CloseHandle(p->read_end);
}
#else
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

inline void* library_open(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

inline void* library_reference(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_NOLOAD);
}

inline void* library_symbol(void* library, const char* name)
{
    return dlsym(library, name);
}

inline void library_close(void* library)
{
    dlclose(library);
}

inline std::string library_error()
{
    const char* e = dlerror();
    return e ? e : "";
}

inline long os_processor_count()
{
    return sysconf(_SC_NPROCESSORS_ONLN);
}

inline long process_id()
{
    return static_cast<long>(getpid());
}

// The process's address space and its resident memory, in KiB.
inline bool process_memory(long long* address_space_kib, long long* resident_kib)
{
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return false;
    long long size = 0, resident = 0;
    bool read = fscanf(statm, "%lld %lld", &size, &resident) == 2;
    fclose(statm);
    long page_kib = sysconf(_SC_PAGESIZE) / 1024;
    *address_space_kib = size * page_kib;
    *resident_kib = resident * page_kib;
    return read;
}

inline bool stderr_to_pipe(stderr_pipe* p)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    p->saved = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    p->read_fd = fds[0];
    return true;
}

inline std::string stderr_pipe_drain(stderr_pipe* p)
{
    std::string all;
    char buffer[4096];
    for (ssize_t got; (got = read(p->read_fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(got));
    return all;
}

inline void stderr_restore(stderr_pipe* p)
{
    dup2(p->saved, 2);
    close(p->saved);
    close(p->read_fd);
}
#endif
