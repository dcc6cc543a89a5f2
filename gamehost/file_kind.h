// What a file is from its first bytes: the platform of a module for one of the
// game's server programs (the platforms of the targets table), or what else it is.
// Lets a check explain why a module file does not load (the other width, or no
// library at all), see a library cut off before the loader maps it (a Linux loader
// that maps a segment past the end of the file ends the process with SIGBUS when it
// touches it), and read the version the module carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One platform of the targets table (scripts/targets), as the build read it.
struct target_platform {
    const char* name;    // "linux64": the module is gmsv_velocitrak_linux64.dll
    const char* words;   // "64-bit Linux": "a 64-bit Linux library", "the 64-bit Linux module"
    bool pe;             // PE (Windows) or ELF
    unsigned bits;       // 32 or 64
    unsigned machine;    // the header's machine field
};

extern const target_platform target_platforms[];
extern const size_t target_platform_count;
const target_platform* target_platform_named(const std::string& name);   // null when none

struct file_kind {
    std::string platform;      // the platform whose header this is (this build's own first), or empty
    std::string description;   // e.g. "a 32-bit Linux library"
    std::string version;       // the Velocitrak version the file carries, or empty
    uint64_t size = 0;         // the file's size in bytes
    uint64_t needed = 0;       // the least size its headers describe (0: not a library)
};

// Reads a regular file (a FIFO would block: look at the path first).
file_kind file_kind_read(const std::string& path);
