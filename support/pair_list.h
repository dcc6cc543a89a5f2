// Pair lists: text pairs kept one after another in a static buffer as
// first "\n" second "\n", ending at the first NUL.  Game thread only, no lock.
//
// The format has no escaping, so a field can hold neither a newline nor a NUL.
#pragma once

#include "support/text_buffer.h"

#include <cstddef>

enum pair_append_result {
    PAIR_HAS_NEWLINE = -1,   // refused: the format cannot hold the field
    PAIR_NO_ROOM = 0,        // refused: the whole pair does not fit
    PAIR_STORED = 1,
};

// One field as the walk hands it out: not NUL-terminated inside the list.
struct pair_field {
    const char* text;
    size_t length;
};

// Appends the whole pair or nothing to list, a buffer of TEXT_BUFFER_SIZE.
pair_append_result pair_list_append(char* list, const char* first, const char* second);

// Hands out the pair at cursor (start with the list itself) and returns the cursor
// past it, or null at the end of the list.  Leaves the list unchanged.
const char* pair_list_next(const char* cursor, pair_field* first, pair_field* second);

void pair_list_clear(char* list);
