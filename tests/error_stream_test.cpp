// The unload line's write to stderr: whole or not at all, never waiting, and never
// the end of the process, whatever stderr is.
#include "support/os_stream.h"
#include "tests/platform.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The words of stderr_is below choose the setup as well as label the case, and in each case this
// line must arrive unchanged or not at all.
const std::string line = "velocitrak: 1 worker thread(s) did not stop at unload; module kept in memory\n";

bool write_line()
{
    return os_write_error_stream(line.data(), line.size());
}

TEST(error_stream, a_text_longer_than_its_limit_is_dropped_whole)
{
    std::string too_long(ERROR_STREAM_TEXT_MAX + 1, 'x');
    EXPECT_FALSE(os_write_error_stream(too_long.data(), too_long.size()));
}

TEST(error_stream, a_pipe_with_room_gets_the_whole_line)
{
    stderr_pipe pipe;
    ASSERT_TRUE(stderr_to_pipe(&pipe));
    bool written = write_line();
    std::string shown = stderr_pipe_drain(&pipe);
    stderr_restore(&pipe);
    EXPECT_TRUE(written);
    EXPECT_EQ(shown, line);
}

#ifndef _WIN32
// stderr pointed at one end of something for the length of a case.
class redirected {
public:
    // dup keeps the old stderr open under another number, because dup2 closes what descriptor 2
    // held; the destructor copies it back. fd stays the caller's to close.
    explicit redirected(int fd) : saved_(dup(2)) { dup2(fd, 2); }
    ~redirected()
    {
        dup2(saved_, 2);
        close(saved_);
    }

private:
    int saved_;
};

void fill(int fd)
{
    // Non-blocking, the write to a full pipe or socket returns -1 and ends the loop; a blocking
    // one would wait forever, as nobody reads the other end.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
}

std::string read_all(int fd)
{
    // The writing end is still open, so no end of file comes; non-blocking, the read returns -1
    // once everything sent has been taken.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string all;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(got));
    return all;
}

struct stream_case {
    const char* stderr_is;
    bool written;
};

// Each kind of stderr: the line arrives whole or not at all, the call never waits
// (a blocking write would hang the test), and SIGPIPE never reaches the process.
TEST(error_stream, every_kind_of_stderr)
{
    const stream_case cases[] = {
        {"a file", true},
        {"a full pipe", false},
        {"a pipe nobody will ever read", false},
        {"a socket with room", true},
        {"a full socket", false},
        {"a socket whose peer is gone", false},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.stderr_is);
        const std::string kind = c.stderr_is;
        int ends[2] = {-1, -1};
        FILE* file = nullptr;
        if (kind == "a file") {
            file = tmpfile();
            ASSERT_NE(file, nullptr);
            // Duplicates, so the closing loop leaves the FILE its own descriptor for fclose. They
            // share its offset, which the line moves forward; hence the rewind before reading.
            ends[0] = dup(fileno(file));
            ends[1] = dup(fileno(file));
        } else if (kind.find("pipe") != std::string::npos) {
            ASSERT_EQ(pipe(ends), 0);
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        }
        if (kind.find("full") != std::string::npos) fill(ends[1]);
        if (kind.find("nobody") != std::string::npos || kind.find("gone") != std::string::npos) {
            // With its reader gone, a plain write fails with EPIPE and raises SIGPIPE; the -1
            // keeps the loop below from closing the number again.
            close(ends[0]);
            ends[0] = -1;
        }
        bool written;
        {
            redirected to(ends[1]);
            written = write_line();
        }
        EXPECT_EQ(written, c.written);
        if (c.written && file) {
            rewind(file);
            char buffer[256] = {};
            EXPECT_EQ(fread(buffer, 1, sizeof buffer - 1, file), line.size());
            EXPECT_EQ(std::string(buffer), line);
        } else if (c.written) {
            EXPECT_EQ(read_all(ends[0]), line);
        }
        // A delivered SIGPIPE would by default have ended the test already; this catches one
        // blocked during the write and left pending, which would strike on unblocking.
        sigset_t pending;
        sigpending(&pending);
        EXPECT_FALSE(sigismember(&pending, SIGPIPE));
        for (int fd : ends)
            if (fd >= 0) close(fd);
        if (file) fclose(file);
    }
}
#endif

}  // namespace
