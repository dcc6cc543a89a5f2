/* What a Linux program (not a library) built here needs beyond support/glibc_pins.h
   to start on a server with an old C library.  The build's start-up file, the C++
   library's string and exception code, stat() and lstat() ask for symbols that
   glibc 2.32 to 2.34 added; the link (velocitrak_old_glibc_link ... PROGRAM) wraps those
   references to the definitions below, which use what every glibc from 2.17 on has,
   the way the old start-up files and libc_nonshared.a did. */
#if defined(__linux__)

#include <sys/stat.h>

#if defined(__x86_64__)
#define VELOCITRAK_OLD_GLIBC "GLIBC_2.2.5"
#define VELOCITRAK_OLD_GLIBC_STAT64 "GLIBC_2.2.5"
constexpr int STAT_VERSION = 1;   /* _STAT_VER_LINUX */
#elif defined(__i386__)
#define VELOCITRAK_OLD_GLIBC "GLIBC_2.0"
#define VELOCITRAK_OLD_GLIBC_STAT64 "GLIBC_2.2"
constexpr int STAT_VERSION = 3;   /* _STAT_VER_LINUX */
#endif

typedef int (*main_fn)(int, char**, char**);
typedef void (*init_fn)(int, char**, char**);

extern "C" {
int old_libc_start_main(main_fn main, int argc, char** argv, init_fn init, void (*fini)(), void (*rtld_fini)(),
                        void* stack_end);
int old_xstat(int version, const char* path, struct stat* buf);
int old_xstat64(int version, const char* path, struct stat64* buf);
int old_lxstat(int version, const char* path, struct stat* buf);
int old_lxstat64(int version, const char* path, struct stat64* buf);
}
__asm__(".symver old_libc_start_main,__libc_start_main@" VELOCITRAK_OLD_GLIBC);
__asm__(".symver old_xstat,__xstat@" VELOCITRAK_OLD_GLIBC);
__asm__(".symver old_xstat64,__xstat64@" VELOCITRAK_OLD_GLIBC_STAT64);
__asm__(".symver old_lxstat,__lxstat@" VELOCITRAK_OLD_GLIBC);
__asm__(".symver old_lxstat64,__lxstat64@" VELOCITRAK_OLD_GLIBC_STAT64);

extern "C" {
void _init();   /* the start-up files' own initialiser (DT_INIT) */
extern init_fn __init_array_start[] __attribute__((visibility("hidden")));
extern init_fn __init_array_end[] __attribute__((visibility("hidden")));
}

/* Old glibc runs a program's constructors only through the init function its
   start-up code passes; the build's passes none, so this one is given, as glibc
   2.33's __libc_csu_init did.  Newer glibc calls it instead of its own, not as well. */
static void run_constructors(int argc, char** argv, char** envp)
{
    _init();
    for (init_fn* f = __init_array_start; f != __init_array_end; ++f) (*f)(argc, argv, envp);
}

extern "C" {
int __wrap___libc_start_main(main_fn main, int argc, char** argv, init_fn, void (*fini)(), void (*rtld_fini)(),
                             void* stack_end)
{
    return old_libc_start_main(main, argc, argv, run_constructors, fini, rtld_fini, stack_end);
}

/* The C++ library skips atomic operations when this says one thread; zero (maybe
   several threads) is always right, only slower. */
char __wrap___libc_single_threaded = 0;

int __wrap_stat(const char* path, struct stat* buf)
{
    return old_xstat(STAT_VERSION, path, buf);
}

int __wrap_stat64(const char* path, struct stat64* buf)
{
    return old_xstat64(STAT_VERSION, path, buf);
}

int __wrap_lstat(const char* path, struct stat* buf)
{
    return old_lxstat(STAT_VERSION, path, buf);
}

int __wrap_lstat64(const char* path, struct stat64* buf)
{
    return old_lxstat64(STAT_VERSION, path, buf);
}
}

#endif
