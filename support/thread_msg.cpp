/*
 * Fills a message's text field by a bounded copy.
 */
#include "support/thread_msg.h"

#include <cstring>

void thread_msg_set_text(char field[THREAD_MSG_TEXT], const char* text)
{
    size_t n = 0;
    if (text != nullptr) {
        while (n < THREAD_MSG_TEXT - 1 && text[n] != '\0') n++;
        memcpy(field, text, n);
    }
    // n is at most 63, so at least one NUL is written.
    memset(field + n, 0, THREAD_MSG_TEXT - n);
}
