// POSIX: binary modules through dlopen.
#include "gamehost/binary_module.h"

#include <dlfcn.h>

const char host_module_platform[] = VELOCITRAK_PLATFORM;   // set by the build, as the module's

void* host_library_open(const char* path, std::string* error)
{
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
