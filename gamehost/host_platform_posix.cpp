// POSIX: binary modules through dlopen.
#include "gamehost/host_platform.h"

#include <dlfcn.h>

#if defined(__x86_64__) || defined(__aarch64__)
// Wraps dlopen, dlsym and dlclose for the module loader and supplies the platform part of the file
// name it looks for, such as gmsv_<name>_linux64.dll.
const char host_module_platform[] = "linux64";
#else
const char host_module_platform[] = "linux";
#endif

void* host_library_open(const char* path, std::string* error)
{
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = dlerror();
    return library;
}

void* host_library_symbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void host_library_close(void* library)
{
    dlclose(library);
}
