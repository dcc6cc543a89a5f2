/*
 * Saves and restores the calling thread's own cpus, name and signal mask, so both calls must run
 * on the same thread; cpus or a name that could not be read are not restored.
 */
#include "support/own_thread_state.h"

#include <cstring>
#include <pthread.h>
#include <sys/prctl.h>

void own_thread_state_save(own_thread_state* state)
{
    state->cpus_known = sched_getaffinity(0, sizeof state->cpus, &state->cpus) == 0;
    state->name_known = prctl(PR_GET_NAME, state->name, 0, 0, 0) == 0;
    // With a null set this only reads the mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &state->blocked);
}

// Each part is set again only where it changed.
void own_thread_state_restore(const own_thread_state* state)
{
    cpu_set_t cpus;
    if (state->cpus_known && sched_getaffinity(0, sizeof cpus, &cpus) == 0 && !CPU_EQUAL(&cpus, &state->cpus))
        sched_setaffinity(0, sizeof state->cpus, &state->cpus);
    // Linux thread names take at most 16 bytes, NUL included.
    char name[16];
    if (state->name_known && prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && strncmp(name, state->name, sizeof name) != 0)
        prctl(PR_SET_NAME, state->name, 0, 0, 0);
    pthread_sigmask(SIG_SETMASK, &state->blocked, nullptr);
}
