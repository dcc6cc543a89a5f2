// What the tests need of the OS, the same on every platform: module libraries
// loaded and searched by path, and the processor count the OS reports.
#pragma once

#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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
#else
#include <dlfcn.h>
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
#endif
