/* Forced into every object of the Linux module, its LuaJIT's included: C library
   functions that glibc 2.29 and 2.34 versioned anew are bound to the oldest version
   that is the same code (or, for pthread_kill and the maths functions, code that
   the module cannot tell apart), so the module loads on servers with an old C
   library.  The module's link check fails on any reference newer than GLIBC_2.17:
   a function that shows up there belongs in this list. */
#pragma once
#if defined(__linux__)

#if defined(__ASSEMBLER__)   /* LuaJIT's interpreter, which calls the maths functions */
#define VELOCITRAK_PIN(name, version) .symver name, name@version
#else
#define VELOCITRAK_PIN(name, version) __asm__(".symver " #name "," #name "@" #version);
#endif
#if defined(__x86_64__)
#define VELOCITRAK_PIN_2(name, i386_version) VELOCITRAK_PIN(name, GLIBC_2.2.5)
#elif defined(__i386__)
#define VELOCITRAK_PIN_2(name, i386_version) VELOCITRAK_PIN(name, i386_version)
#else
#define VELOCITRAK_PIN_2(name, i386_version)
#endif

/* libm: 2.29 dropped the SVID error wrappers; results are the same. */
VELOCITRAK_PIN_2(exp, GLIBC_2.0)
VELOCITRAK_PIN_2(log, GLIBC_2.0)
VELOCITRAK_PIN_2(log2, GLIBC_2.1)
VELOCITRAK_PIN_2(pow, GLIBC_2.0)
/* libpthread and libdl, merged into libc in 2.34.  i386: the 2.1 versions of
   pthread_create and dlopen are the current code; their 2.0 ones are not. */
VELOCITRAK_PIN_2(pthread_create, GLIBC_2.1)
VELOCITRAK_PIN_2(pthread_join, GLIBC_2.0)
VELOCITRAK_PIN_2(pthread_detach, GLIBC_2.0)
VELOCITRAK_PIN_2(pthread_sigmask, GLIBC_2.0)
VELOCITRAK_PIN_2(pthread_kill, GLIBC_2.0)
VELOCITRAK_PIN_2(pthread_rwlock_init, GLIBC_2.1)
VELOCITRAK_PIN_2(pthread_rwlock_destroy, GLIBC_2.1)
VELOCITRAK_PIN_2(pthread_rwlock_rdlock, GLIBC_2.1)
VELOCITRAK_PIN_2(pthread_rwlock_wrlock, GLIBC_2.1)
VELOCITRAK_PIN_2(pthread_rwlock_unlock, GLIBC_2.1)
VELOCITRAK_PIN_2(dlopen, GLIBC_2.1)
VELOCITRAK_PIN_2(dlclose, GLIBC_2.0)
VELOCITRAK_PIN_2(dlsym, GLIBC_2.0)
VELOCITRAK_PIN_2(dlerror, GLIBC_2.0)
VELOCITRAK_PIN_2(dladdr, GLIBC_2.0)

#undef VELOCITRAK_PIN_2
#undef VELOCITRAK_PIN
#endif
