// Output side of the stream programs (deviates3 and the pair programs):
// the line count rule, checked writes to standard output, and the hand
// formatting of the fast output paths.
//
// A failed write or flush of standard output ends the program at once:
// one line "<prog>: write error: <reason>" on standard error, exit
// status 1. SIGPIPE keeps its disposition: on a closed pipe the program
// normally dies of it; only where SIGPIPE is ignored does the write fail
// with EPIPE and take the path above.
#ifndef ROVA_STREAMOUT_H
#define ROVA_STREAMOUT_H

#include <charconv>
#include <cstddef>
#include <cstdint>

// Records the program name for the write error message: the part of
// argv0 after the last "/", or fallback when argv0 is missing or that part
// is empty. Call once at start-up.
void set_stream_prog(const char *argv0, const char *fallback);

// The line count: 1000 without an argument, else argv[1] converted like
// atoi (leading white space, optional sign, decimal digits up to the first
// other character; no digits give 0), where values beyond the signed
// 32-bit range saturate to INT32_MIN or INT32_MAX. A count of 0 or less
// means no lines.
std::int32_t line_count(int argc, char **argv);

// Prints the write error message for the current errno and ends the
// process with status 1, without flushing anything else.
[[noreturn]] void write_failed();

// printf's result check: a negative r is a write failure.
inline void check_printed(int r)
{
    if (r < 0)
        write_failed();
}

// fflush(stdout), a failure ends the process as above.
void flush_stdout();

// Writes buf[0 .. n-1] to file descriptor 1, resuming after short writes
// and EINTR; any other failure ends the process as above.
void write_all(const char *buf, std::size_t n);

// Writes v (0 <= v <= 9999) in decimal as "%d" would, at p; returns the
// end. At most 4 bytes.
inline char *put_small(char *p, int v)
{
    if (v >= 1000) {
        p[0] = static_cast<char>('0' + v / 1000);
        p[1] = static_cast<char>('0' + v / 100 % 10);
        p[2] = static_cast<char>('0' + v / 10 % 10);
        p[3] = static_cast<char>('0' + v % 10);
        return p + 4;
    }
    if (v >= 100) {
        p[0] = static_cast<char>('0' + v / 100);
        p[1] = static_cast<char>('0' + v / 10 % 10);
        p[2] = static_cast<char>('0' + v % 10);
        return p + 3;
    }
    if (v >= 10) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
        return p + 2;
    }
    p[0] = static_cast<char>('0' + v);
    return p + 1;
}

// Room that put_fixed6 may need for any double: sign, the 309 integer
// digits of DBL_MAX, the point and six decimals.
constexpr std::size_t fixed6_max = 1 + 309 + 1 + 6;

// Writes v as "%f" would (fixed, six decimals, correctly rounded, "-" for
// every negative value including -0 and tiny negatives that round to
// -0.000000) at p; returns the end. The caller provides fixed6_max bytes.
inline char *put_fixed6(char *p, double v)
{
    return std::to_chars(p, p + fixed6_max, v, std::chars_format::fixed, 6).ptr;
}

#endif
