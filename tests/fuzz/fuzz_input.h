// The fuzzer's bytes as a stream of small decisions; past the end every read is 0,
// so any input decodes to some run.
#pragma once

#include <cstddef>
#include <cstdint>

struct fuzz_input {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

bool input_done(const fuzz_input* in);
uint8_t input_byte(fuzz_input* in);
uint64_t input_u64(fuzz_input* in);
double input_double(fuzz_input* in);   // any bit pattern, NaNs included
