/*
 * Saves and restores through fenv_t alone; control is just zeroed.
 */
#include "support/fp_state.h"

void fp_state_save(fp_state* state)
{
    fegetenv(&state->env);
    state->control = 0;
}

void fp_state_restore(const fp_state* state)
{
    fesetenv(&state->env);
}
