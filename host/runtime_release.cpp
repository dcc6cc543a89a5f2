// What the module's statically linked C++ runtime sets up when the module is mapped
// and would keep once it is unmapped: its emergency pool for exceptions thrown
// while memory is short, about 71 KiB taken from the process's heap at every map.
// The game may map and unmap the module at every map change, so it goes back when
// the module is unmapped (at dlclose or FreeLibrary, on the thread that called it).
#include <cstddef>   // names the C++ runtime (__GLIBCXX__)

// A sanitized build links the process's shared C++ runtime, whose pool is not the
// module's to free: the process may still need it after the module is gone.
#if defined(__GLIBCXX__) && !defined(VELOCITRAK_SHARED_CXX_RUNTIME)
namespace __gnu_cxx {
void __freeres() noexcept;
}

[[gnu::destructor]] static void release_runtime(void)
{
    __gnu_cxx::__freeres();
}
#endif
