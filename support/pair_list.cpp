#include "support/pair_list.h"

#include <cstring>

pair_append_result pair_list_append(char* list, const char* first, const char* second)
{
    if (strchr(first, '\n') || strchr(second, '\n')) return PAIR_HAS_NEWLINE;
    size_t used = strlen(list);
    size_t first_length = strlen(first), second_length = strlen(second);
    size_t room = TEXT_BUFFER_SIZE - 1 - used;
    // Each length is tested alone first, so the sum cannot wrap.
    if (first_length > room || second_length > room || first_length + second_length + 2 > room)
        return PAIR_NO_ROOM;
    char* end = list + used;
    memcpy(end, first, first_length);
    end += first_length;
    *end++ = '\n';
    memcpy(end, second, second_length);
    end += second_length;
    *end++ = '\n';
    *end = '\0';
    return PAIR_STORED;
}

// The field from text up to the next newline; null when the list ends first.
static const char* take_field(const char* text, pair_field* field)
{
    const char* newline = strchr(text, '\n');
    if (!newline) return nullptr;
    field->text = text;
    field->length = static_cast<size_t>(newline - text);
    return newline + 1;
}

const char* pair_list_next(const char* cursor, pair_field* first, pair_field* second)
{
    if (*cursor == '\0') return nullptr;
    const char* rest = take_field(cursor, first);
    // A pair without its second newline ends the walk.
    return rest ? take_field(rest, second) : nullptr;
}

void pair_list_clear(char* list)
{
    list[0] = '\0';
}
