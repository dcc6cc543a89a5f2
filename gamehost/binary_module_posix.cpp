// POSIX: binary modules through dlopen.
#include "gamehost/binary_module.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

// Hands out dlopen handles as plain pointers for lookup and closing, and finds the program's
// folder through /proc.
const char binary_module_platform[] = VELOCITRAK_PLATFORM;   // set by the build, as the module's

void* binary_module_open(const char* path, std::string* error)
{
    // RTLD_NOW makes an unresolved function fail here, with a dlerror text, not at its first call.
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

std::string binary_module_program_folder(void)
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    // readlink adds no terminator, so the length ends the string.
    std::string program(path, static_cast<size_t>(length));
    size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? "" : program.substr(0, slash);
}
