// Windows: binary modules through LoadLibrary.
#include "gamehost/binary_module.h"

#include <windows.h>

const char host_module_platform[] = VELOCITRAK_PLATFORM;   // set by the build, as the module's

void* host_library_open(const char* path, std::string* error)
{
    HMODULE library = LoadLibraryA(path);
    if (!library) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* host_library_symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void host_library_close(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}
