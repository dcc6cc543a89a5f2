// POSIX: binary modules through dlopen.
#include "gamehost/binary_module.h"

#include <dlfcn.h>

const char binary_module_platform[] = VELOCITRAK_PLATFORM;   // set by the build, as the module's

void* binary_module_open(const char* path, std::string* error)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = dlerror();
    return library;
}

void* binary_module_symbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void binary_module_close(void* library)
{
    dlclose(library);
}
