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

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

namespace small_digits_detail {

// The "%d" text of every v in 0..9999 as a little-endian word whose low
// bytes are the digits (first digit lowest), and its length.
struct SmallDigits {
    std::uint32_t word[10000];
    std::uint8_t len[10000];
};

constexpr SmallDigits make_small_digits()
{
    SmallDigits t{};
    for (unsigned v = 0; v < 10000; ++v) {
        unsigned len = 1u + (v >= 10) + (v >= 100) + (v >= 1000);
        std::uint32_t w = 0;
        unsigned rest = v;
        for (unsigned i = len; i-- > 0;) {
            w |= static_cast<std::uint32_t>('0' + rest % 10) << (8 * i);
            rest /= 10;
        }
        t.word[v] = w;
        t.len[v] = static_cast<std::uint8_t>(len);
    }
    return t;
}

inline constexpr SmallDigits small_digits = make_small_digits();

}  // namespace small_digits_detail

// Writes v (0 <= v <= 9999) in decimal as "%d" would, at p; returns the
// end, at most 4 bytes on. Always stores 4 bytes at p, so the buffer needs
// room for 4 bytes wherever a number may start.
inline char *put_small(char *p, int v)
{
    static_assert(std::endian::native == std::endian::little,
                  "the digits are stored as a little-endian word");
    const auto u = static_cast<unsigned>(v);
    std::memcpy(p, &small_digits_detail::small_digits.word[u], 4);
    return p + small_digits_detail::small_digits.len[u];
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
