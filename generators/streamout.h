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

namespace fixed6_detail {

// "00" to "99", two bytes each.
struct DigitPairs {
    char text[200];
};

constexpr DigitPairs make_digit_pairs()
{
    DigitPairs t{};
    for (int v = 0; v < 100; ++v) {
        t.text[2 * v] = static_cast<char>('0' + v / 10);
        t.text[2 * v + 1] = static_cast<char>('0' + v % 10);
    }
    return t;
}

inline constexpr DigitPairs digit_pairs = make_digit_pairs();

inline char *put_pair(char *p, unsigned v)
{
    std::memcpy(p, &digit_pairs.text[2 * v], 2);
    return p + 2;
}

}  // namespace fixed6_detail

// Writes v as "%f" would (fixed, six decimals, correctly rounded, "-" for
// every negative value including -0 and tiny negatives that round to
// -0.000000) at p; returns the end. The caller provides fixed6_max bytes.
//
// Below 2^32 in magnitude the digits come from exact integer arithmetic:
// |v| = m * 2^-s with the 53-bit significand m, so |v| * 10^6 =
// m * 10^6 / 2^s, a product below 2^73 whose integer part q and remainder
// are exact in 128 bits; q is rounded to nearest with ties to even on the
// exact remainder, as the C library rounds the exact binary value.  Below
// 2^-21 (< 5e-7, subnormals and zeros among them) q is 0.  Larger values,
// infinities and NaNs go through std::to_chars, which is exact as well.
inline char *put_fixed6(char *p, double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    const unsigned bexp = static_cast<unsigned>(b >> 52) & 0x7ffu;
    if (bexp >= 1023 + 32)
        return std::to_chars(p, p + fixed6_max, v, std::chars_format::fixed, 6).ptr;
    *p = '-';
    p += b >> 63;
    std::uint64_t q = 0;
    if (bexp >= 1075 - 73) {
        __extension__ typedef unsigned __int128 u128;
        const unsigned s = 1075 - bexp;  // 21 .. 73
        const std::uint64_t m = (b & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
        const u128 prod = static_cast<u128>(m) * 1000000u;
        q = static_cast<std::uint64_t>(prod >> s);
        const u128 rest = prod & ((static_cast<u128>(1) << s) - 1);
        const u128 half = static_cast<u128>(1) << (s - 1);
        q += static_cast<std::uint64_t>((rest > half) | ((rest == half) & (q & 1)));
    }
    const std::uint64_t whole = q / 1000000;
    const auto frac = static_cast<unsigned>(q % 1000000);
    if (whole < 10000)
        p = put_small(p, static_cast<int>(whole));
    else
        p = std::to_chars(p, p + 20, whole).ptr;
    *p++ = '.';
    p = fixed6_detail::put_pair(p, frac / 10000);
    p = fixed6_detail::put_pair(p, frac / 100 % 100);
    return fixed6_detail::put_pair(p, frac % 100);
}

#endif
