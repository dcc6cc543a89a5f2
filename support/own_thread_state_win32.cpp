#include "support/own_thread_state.h"

#include <windows.h>

// Windows reads a thread's cpus only by setting them: set the process's, which every
// thread may take, and at once the old ones again.
static uintptr_t current_cpus(HANDLE self)
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    DWORD_PTR old = SetThreadAffinityMask(self, process);
    if (old) SetThreadAffinityMask(self, old);
    return old;
}

void own_thread_state_save(own_thread_state* state)
{
    HANDLE self = GetCurrentThread();
    state->priority = GetThreadPriority(self);
    state->cpus = current_cpus(self);
}

void own_thread_state_restore(const own_thread_state* state)
{
    HANDLE self = GetCurrentThread();
    if (state->priority != THREAD_PRIORITY_ERROR_RETURN && GetThreadPriority(self) != state->priority)
        SetThreadPriority(self, state->priority);
    if (state->cpus && current_cpus(self) != state->cpus) SetThreadAffinityMask(self, state->cpus);
}
