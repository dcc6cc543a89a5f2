// Linux: the glibc the module was bound to, found through the module's own lookup
// scope, so it is the C library the module uses, not merely this program's.
#include "gamehost/c_library.h"

#include <dlfcn.h>

std::string c_library_describe(void* library)
{
    void* symbol = dlsym(library, "gnu_get_libc_version");
    if (!symbol) return "not glibc (no gnu_get_libc_version)";
    auto version = reinterpret_cast<const char* (*)()>(symbol);
    std::string text = std::string("glibc ") + version();
    Dl_info info;
    if (dladdr(symbol, &info) && info.dli_fname) text += std::string(" (") + info.dli_fname + ")";
    return text;
}
