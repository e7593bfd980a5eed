// Checked output for the stream programs.
#include "streamout.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const char *stream_prog = "generators";

}  // namespace

void set_stream_prog(const char *argv0, const char *fallback)
{
    const char *name = argv0 != nullptr ? basename(argv0) : "";
    stream_prog = name[0] != '\0' ? name : fallback;
}

std::int32_t line_count(int argc, char **argv)
{
    if (argc < 2)
        return 1000;
    // strtol in base 10 accepts exactly atoi's syntax and saturates at the
    // long range with ERANGE; the 32-bit range saturates the same way.
    const long v = std::strtol(argv[1], nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

void write_failed()
{
    std::fprintf(stderr, "%s: write error: %s\n", stream_prog, std::strerror(errno));
    // _exit, not exit: exit would flush standard output again.
    _exit(1);
}

void flush_stdout()
{
    if (std::fflush(stdout) != 0)
        write_failed();
}

void write_all(const char *buf, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = write(1, buf, n);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            write_failed();
        }
        if (r == 0) {
            // A regular write of n > 0 bytes never returns 0; retrying
            // could spin for ever.
            errno = EIO;
            write_failed();
        }
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
}
