// How a registry thread shows itself to the OS's tools and how the OS schedules it.
#include "support/os_thread.h"
#include "support/thread_registry.h"
#include "support/thread_internal.h"

#include <cstdio>
#include <cstring>

void thread_format_name(char* name, int size, const char* prefix, int32_t id)
{
    char number[16];
    if (id >= 0) {
        snprintf(number, sizeof number, "%d", static_cast<int>(id));
    } else {
        snprintf(number, sizeof number, "%s", id == THREAD_NAME_POOL ? "pool" : "idle");
    }
    // Long numbers first lose the space, then the prefix's tail, never a digit.
    int room = THREAD_NAME_MAX - static_cast<int>(strlen(number));
    int kept = static_cast<int>(strlen(prefix));
    const char* gap = " ";
    if (kept + 1 > room) gap = "";
    if (kept > room) kept = room > 0 ? room : 0;
    snprintf(name, static_cast<size_t>(size), "%.*s%s%s", kept, prefix, gap, number);
}

void thread_dress_own(const thread_appearance* look, int32_t id)
{
    if (look->prefix[0]) {
        char name[THREAD_NAME_MAX + 1];
        thread_format_name(name, sizeof name, look->prefix, id);
        os_thread_set_own_name(name);
    }
    os_priority_set_own(look->level, look->base);
}
