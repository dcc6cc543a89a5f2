// What the emulated host needs of the OS beyond standard C++: loading binary
// modules.  One implementation per platform (binary_module_posix.cpp,
// binary_module_win32.cpp), chosen at build time.
#pragma once

#include <string>

// The platform part of a binary module's name: gmsv_<name>_<platform>.dll.
extern const char binary_module_platform[];

// Loads the library at path; null with *error set when that fails.
void* binary_module_open(const char* path, std::string* error);
void* binary_module_symbol(void* library, const char* name);   // null when absent
void binary_module_close(void* library);
// The folder holding the running program; empty when the OS does not say.
std::string binary_module_program_folder(void);
