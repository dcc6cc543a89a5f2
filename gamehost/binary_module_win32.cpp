// Windows: binary modules through LoadLibrary.
#include "gamehost/binary_module.h"

#include <windows.h>

const char binary_module_platform[] = VELOCITRAK_PLATFORM;   // set by the build, as the module's

void* binary_module_open(const char* path, std::string* error)
{
    HMODULE library = LoadLibraryA(path);
    if (!library) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* binary_module_symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void binary_module_close(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}
