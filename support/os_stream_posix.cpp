// POSIX: write(2) on a description of stderr of our own opened non-blocking, so the
// flags of the process's own descriptor stay as they are; SIGPIPE held meanwhile.
#include "support/os_stream.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

// A new non-blocking description of stderr: pipes, FIFOs and terminals can be
// reopened through /proc; -1 when not.
static int reopen_unblocked(void)
{
    return open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// write with SIGPIPE held, so a stream nobody reads gives EPIPE and not the signal,
// and a SIGPIPE this write raised is taken back before the mask is restored.
static bool write_quietly(int fd, const char* text, size_t size)
{
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    ssize_t written = write(fd, text, size);
    if (written < 0 && errno == EPIPE && !was_pending) {
        timespec now = {0, 0};
        sigtimedwait(&pipe_only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == static_cast<ssize_t>(size);
}

bool os_write_error_stream(const char* text, size_t size)
{
    if (size > ERROR_STREAM_TEXT_MAX) return false;
    if (lseek(STDERR_FILENO, 0, SEEK_CUR) >= 0)   // a file: never blocks for long
        return write_quietly(STDERR_FILENO, text, size);
    int fd = reopen_unblocked();
    if (fd < 0)   // sockets cannot be reopened; anything else that is not one is dropped
        return send(STDERR_FILENO, text, size, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    bool whole = write_quietly(fd, text, size);
    close(fd);
    return whole;
}
