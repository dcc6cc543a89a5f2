// The C library a loaded binary module runs on, as one line for an operator: on
// Linux the glibc version and file, on Windows the C runtime DLL the module
// imports, with its file version.  One implementation per platform
// (c_library_posix.cpp, c_library_win32.cpp), chosen at build time.
#pragma once

#include <string>

// library: a handle from binary_module_open.
std::string c_library_describe(void* library);
