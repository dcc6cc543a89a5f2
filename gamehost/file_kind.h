// What a file is from its first bytes: the platform of a module for one of the
// game's four server programs, or what else it is.  Lets a check explain why a
// module file does not load (the other width, or no library at all), and see a
// library cut off before the loader maps it (a Linux loader that maps a segment
// past the end of the file ends the process with SIGBUS when it touches it).
#pragma once

#include <cstdint>
#include <string>

struct file_kind {
    std::string platform;      // "linux", "linux64", "win32", "win64", or empty
    std::string description;   // e.g. "a 32-bit Linux library"
    uint64_t size = 0;         // the file's size in bytes
    uint64_t needed = 0;       // the least size its headers describe (0: not a library)
};

file_kind file_kind_read(const std::string& path);
