// Win32: a pipe or console write cannot be made non-blocking without changing the
// handle's mode for everyone, so it runs on a thread of its own that is given a
// bounded wait, then cancelled (CancelSynchronousIo), then left to itself.
#include "support/os_stream.h"
#include "support/os_thread.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

struct error_write {
    HANDLE out;
    DWORD size;
    char text[ERROR_STREAM_TEXT_MAX];
};

static bool write_whole(HANDLE out, const char* text, DWORD size)
{
    DWORD written = 0;
    return WriteFile(out, text, size, &written, nullptr) && written == size;
}

static DWORD WINAPI write_on_own_thread(LPVOID p)
{
    error_write* w = static_cast<error_write*>(p);
    DWORD whole = write_whole(w->out, w->text, w->size) ? 1 : 0;
    free(w);
    return whole;
}

static bool wait_for(HANDLE thread, int ms)
{
    return WaitForSingleObject(thread, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

bool os_write_error_stream(const char* text, size_t size)
{
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE || size > ERROR_STREAM_TEXT_MAX) return false;
    if (GetFileType(out) == FILE_TYPE_DISK) return write_whole(out, text, static_cast<DWORD>(size));
    error_write* w = static_cast<error_write*>(malloc(sizeof(error_write)));
    if (!w) return false;
    w->out = out;
    w->size = static_cast<DWORD>(size);
    memcpy(w->text, text, size);
    HANDLE thread = CreateThread(nullptr, 0, write_on_own_thread, w, 0, nullptr);
    if (!thread) {
        free(w);
        return false;
    }
    bool done = wait_for(thread, ERROR_STREAM_WAIT_MS / 2);
    if (!done) {
        CancelSynchronousIo(thread);
        done = wait_for(thread, ERROR_STREAM_WAIT_MS / 2);
    }
    if (!done) os_pin_self();   // the writer runs this module's code until the stream moves
    DWORD whole = 0;
    bool written = done && GetExitCodeThread(thread, &whole) && whole == 1;
    CloseHandle(thread);
    return written;
}
