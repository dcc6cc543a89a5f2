/* What differs between the systems the check runs on: loading a library, the
 * game thread's identity, sleeping. */
#ifndef ABI_PLATFORM_H
#define ABI_PLATFORM_H

#include "abi_interface.h"

#include <stddef.h>

void abi_platform_init(void);   /* the calling thread is the game's */
int abi_on_game_thread(void);
void abi_sleep_ms(int milliseconds);

/* Calls a module function as the game does: on 32-bit Windows from a stack aligned
 * to 4 bytes only (MSVC keeps no more), at a different offset on each call. */
int abi_call_module(CFunc fn, lua_State* L);

void* abi_library_open(const char* path, char* error, size_t error_size);
entry_point abi_library_entry(void* library, const char* name);
void abi_library_close(void* library);

#endif
