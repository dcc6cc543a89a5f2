// What code run on a thread may change of that thread through the OS, and what the
// thread can take back unprivileged: its cpus and name, and its blocked signals
// (Linux), its priority and cpus (Windows).  A nice value or scheduling class a
// thread lowered itself to stays: taking it back needs a privilege.  One backend per
// OS.
#pragma once

#ifdef _WIN32
#include <cstdint>
struct own_thread_state {
    int priority;
    uintptr_t cpus;   // 0: not known
};
#else
#include <csignal>
#include <sched.h>
struct own_thread_state {
    cpu_set_t cpus;
    bool cpus_known;
    char name[16];
    bool name_known;
    sigset_t blocked;
};
#endif

void own_thread_state_save(own_thread_state* state);
void own_thread_state_restore(const own_thread_state* state);
