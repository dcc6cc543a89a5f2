// Windows: the C runtime DLL named in the loaded module's import table (msvcrt.dll
// for the MinGW builds; ucrtbase.dll or api-ms-win-crt-* for others), where it was
// loaded from, and its file version.  version.dll is loaded only here, so the
// program imports nothing beyond what the module does.
#include "gamehost/c_library.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

static bool starts_with(const char* name, const char* prefix)
{
    return _strnicmp(name, prefix, strlen(prefix)) == 0;
}

static bool is_c_runtime(const char* dll)
{
    return starts_with(dll, "msvcr") || starts_with(dll, "ucrtbase") || starts_with(dll, "api-ms-win-crt-");
}

// The first C runtime among the mapped image's imports, or null.
static const char* imported_c_runtime(HMODULE image)
{
    auto base = reinterpret_cast<const unsigned char*>(image);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    auto entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; entry->Name; ++entry) {
        const char* dll = reinterpret_cast<const char*>(base + entry->Name);
        if (is_c_runtime(dll)) return dll;
    }
    return nullptr;
}

typedef DWORD(WINAPI* version_size_fn)(LPCSTR, LPDWORD);
typedef BOOL(WINAPI* version_info_fn)(LPCSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* version_query_fn)(LPCVOID, LPCSTR, LPVOID*, PUINT);

static void* version_function(HMODULE version_dll, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(version_dll, name));
}

// The file's version resource as "a.b.c.d", or empty when it has none.
static std::string file_version(const char* path)
{
    HMODULE version_dll = LoadLibraryA("version.dll");
    if (!version_dll) return "";
    auto size_of = reinterpret_cast<version_size_fn>(version_function(version_dll, "GetFileVersionInfoSizeA"));
    auto read = reinterpret_cast<version_info_fn>(version_function(version_dll, "GetFileVersionInfoA"));
    auto query = reinterpret_cast<version_query_fn>(version_function(version_dll, "VerQueryValueA"));
    std::string text;
    DWORD unused = 0;
    DWORD size = size_of && read && query ? size_of(path, &unused) : 0;
    std::string data(size, '\0');
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (size && read(path, 0, size, &data[0]) &&
        query(data.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size) && fixed_size >= sizeof *fixed) {
        char numbers[64];
        snprintf(numbers, sizeof numbers, "%lu.%lu.%lu.%lu", HIWORD(fixed->dwFileVersionMS) * 1ul,
                 LOWORD(fixed->dwFileVersionMS) * 1ul, HIWORD(fixed->dwFileVersionLS) * 1ul,
                 LOWORD(fixed->dwFileVersionLS) * 1ul);
        text = numbers;
    }
    FreeLibrary(version_dll);
    return text;
}

std::string c_library_describe(void* library)
{
    const char* dll = imported_c_runtime(static_cast<HMODULE>(library));
    if (!dll) return "none imported by the module";
    std::string text = dll;
    char path[MAX_PATH];
    HMODULE runtime = GetModuleHandleA(dll);
    DWORD length = runtime ? GetModuleFileNameA(runtime, path, sizeof path) : 0;
    if (length == 0 || length >= sizeof path) return text;
    std::string version = file_version(path);
    if (!version.empty()) text += " " + version;
    return text + " (" + path + ")";
}
