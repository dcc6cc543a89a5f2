#include "support/fp_state.h"

#include <float.h>

// Rounding, exception masks and denormal handling: the parts every x86 target has.
constexpr unsigned CONTROL_PARTS = _MCW_RC | _MCW_EM | _MCW_DN;

void fp_state_save(fp_state* state)
{
    fegetenv(&state->env);
    state->control = _controlfp(0, 0);
}

void fp_state_restore(const fp_state* state)
{
    fesetenv(&state->env);
    _controlfp(state->control, CONTROL_PARTS);
}
