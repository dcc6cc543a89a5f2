// Windows: binary modules through LoadLibrary.
#include "gamehost/binary_module.h"

#include <windows.h>

const char binary_module_platform[] = VELOCITRAK_PLATFORM;   // set by the build, as the module's

// The system's text for an error code, without its line end, the file's name for its "%1".
static std::string error_text(DWORD code, const char* path)
{
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
    std::string message(text, length);
    size_t insert = message.find("%1");
    if (insert != std::string::npos) message.replace(insert, 2, path);
    return message;
}

void* binary_module_open(const char* path, std::string* error)
{
    // Backslashes only: LoadLibrary does not promise to take forward slashes.
    std::string native = path;
    for (char& c : native)
        if (c == '/') c = '\\';
    HMODULE library = LoadLibraryA(native.c_str());
    if (!library) {
        DWORD code = GetLastError();
        *error = "LoadLibrary failed with error " + std::to_string(code);
        std::string text = error_text(code, path);
        if (!text.empty()) *error += ": " + text;
    }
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

std::string binary_module_program_folder(void)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return "";
    std::string program(path, length);
    size_t slash = program.find_last_of("/\\");
    return slash == std::string::npos ? "" : program.substr(0, slash);
}
