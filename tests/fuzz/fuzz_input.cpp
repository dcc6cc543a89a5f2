/*
 * Decodes bytes in order through input_byte, which alone moves pos; an eight-byte value cut short
 * by the end gets zero low bytes.
 */
#include "tests/fuzz/fuzz_input.h"

#include <cstring>

bool input_done(const fuzz_input* in)
{
    return in->pos >= in->size;
}

uint8_t input_byte(fuzz_input* in)
{
    return in->pos < in->size ? in->data[in->pos++] : 0;
}

uint64_t input_u64(fuzz_input* in)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | input_byte(in);
    return v;
}

double input_double(fuzz_input* in)
{
    uint64_t bits = input_u64(in);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}
