// The calling thread's floating-point state: rounding mode, exception masks and
// flags, and on Windows the C runtime's control word too, whose SSE half the C
// library's fesetenv leaves alone on 64-bit Windows.  One backend per OS.
#pragma once

#include <cfenv>

struct fp_state {
    fenv_t env;
    unsigned control;   // the C runtime's control word, where it has one
};

void fp_state_save(fp_state* state);
void fp_state_restore(const fp_state* state);
