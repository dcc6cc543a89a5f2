// What a file is from its first bytes: the platform of a module for one of the
// game's four server programs, or what else it is.  Lets a check explain why a
// module file does not load (the other width, or no library at all).
#pragma once

#include <string>

struct file_kind {
    std::string platform;      // "linux", "linux64", "win32", "win64", or empty
    std::string description;   // e.g. "a 32-bit Linux library"
};

file_kind file_kind_read(const std::string& path);
