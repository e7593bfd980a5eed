// Fast sample reader: the pairs, the bits and the end that the formatted
// scan "%lg%lg" gives, from large blocks of the stream.
//
// The stream is read with fread into one buffer, and most numbers are
// converted straight from it:
//
//  - lines of short integers, as the pair programs write them, are taken
//    64 bytes at a time: masks of white space, digits and minus signs show
//    where each item starts and ends and whether it is an integer of at
//    most 8 digits, whose value the digits give in a few word operations;
//    for the 16-bit sample of jackstat's run, a window that holds nothing
//    but unsigned integers of up to 4 digits and white space is converted
//    as a whole with AVX2 (whole_window);
//
//  - a plain decimal number (an optional '-', digits with an optional
//    point, an optional exponent with digits) that ends at white space or
//    at the end of the stream is exactly what the scan consumes, and the
//    scan converts it as strtod does.  Up to 15 digits without point or
//    exponent are an integer below 2^53, exact in a double (with the sign
//    applied to the double, so "-0" is -0.0).  Everything else of that
//    form goes through std::from_chars, which rounds correctly, as strtod
//    does, so both give the same double.
//
//  - any other item (a leading '+', hexadecimal forms, the words inf and
//    nan, an exponent without digits, a value out of range, a number glued
//    to other characters such as "1.0,2.0" or "1.0-2.0", a NUL byte) is
//    scanned by the platform's own fscanf(f, "%lg%n"), on a stream f that
//    delivers the input from the item on, one byte per read.  The scan so
//    sees the very bytes, NUL bytes included, and the very end of the
//    stream that it would see on the input itself; it behaves as it does
//    there by construction.  As it reads one byte ahead at most and gives
//    back at most that one, the bytes before the last one delivered are
//    never needed again, and an item longer than the buffer (a line of
//    ten million digits) streams through it, in the scan's own memory as
//    with the plain loop.  %n tells where the next item starts: "1.0-2.0"
//    is the two numbers 1.0 and -2.0, as for the scan.
//
// The white space that the scan skips is that of isspace in the C locale:
// blank, tab, line feed, vertical tab, form feed and carriage return.
//
// The stream is only ever read with fread, so its state stays that of an
// ordinary stdio stream: the rewind that follows the reading works (or
// does nothing on a pipe), and a read error is seen by ferror as before.
// (Only the size of a pipe's buffer is set on the descriptor itself.)
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "fastpaths.h"
#include "isa.h"
#include "memory.h"
#include "rova-rar.h"

#if ROVA_X86_FAST
#include <immintrin.h>
#endif

namespace {

__attribute__((always_inline)) inline bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // \t \n \v \f \r
}

__attribute__((always_inline)) inline bool is_digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }

// The buffer holds the bytes at stream offsets base .. base+end-1; the
// next unread byte is buf[pos].  buf[end] is always a NUL that stops every
// scan of digits or white space at the end of the bytes read, and the
// buffer has `pad` bytes behind cap so that 64 bytes, and 8 more, can be
// loaded from any position up to end (what lies behind end is never taken
// for data: every scan stops at the NUL).
constexpr std::size_t pad = 80;
// And `front` bytes before buf[0], so that the whole windows below may
// load from 3 bytes before any position (what they load there is masked
// off).
constexpr std::size_t front = 16;

struct Reader {
  std::FILE *in;
  char *buf;
  std::size_t cap;
  std::size_t pos, end;
  std::uint64_t base;
  bool at_end;  // fread has met the end of the stream or an error
  long line = 1;  // the line reader: the line of buf[pos], from 1
};

// The line feeds in p[0..n).
long count_newlines(const char *p, std::size_t n) {
  long lines = 0;
  std::size_t k = 0;
#if ROVA_X86_FAST
  // Byte counters (a match is -1, subtracted), summed every 255 rounds.
  const __m128i nl = _mm_set1_epi8('\n');
  while (k + 16 <= n) {
    __m128i count = _mm_setzero_si128();
    for (int round = 0; round < 255 && k + 16 <= n; ++round, k += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
      count = _mm_sub_epi8(count, _mm_cmpeq_epi8(x, nl));
    }
    const __m128i sums = _mm_sad_epu8(count, _mm_setzero_si128());
    lines += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
#endif
  for (; k < n; ++k) lines += p[k] == '\n';
  return lines;
}

// Drops the bytes before buf[keep] and reads as many as fit behind the
// rest.  Returns the number of bytes read.
std::size_t refill(Reader &r, std::size_t keep) {
  const std::size_t rest = r.end - keep;
  if (keep != 0) {
    std::memmove(r.buf, r.buf + keep, rest);
    r.base += keep;
    r.pos -= keep < r.pos ? keep : r.pos;
    r.end = rest;
    r.buf[r.end] = '\0';
  }
  if (r.at_end || r.end == r.cap) return 0;
  const std::size_t want = r.cap - r.end;
  const std::size_t got = std::fread(r.buf + r.end, 1, want, r.in);
  r.end += got;
  r.buf[r.end] = '\0';
  if (got < want) r.at_end = true;
  return got;
}

// For the 64 bytes at p: bit k of `space` set when p[k] is white space,
// of `digit` when it is a decimal digit, of `minus` when it is '-'.
struct Masks {
  std::uint64_t space, digit, minus;
};

// With nl (the line reader), also bit k of *nl set when p[k] is a line
// feed.
__attribute__((always_inline)) inline Masks classify(const char *p, std::uint64_t *nl = nullptr) {
  Masks m{0, 0, 0};
  if (nl != nullptr) *nl = 0;
#if ROVA_X86_FAST
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
    if (nl != nullptr)
      *nl |= static_cast<std::uint64_t>(static_cast<unsigned>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')))))
             << (16 * k);
    const __m128i blank = _mm_cmpeq_epi8(x, _mm_set1_epi8(' '));
    const __m128i c = _mm_sub_epi8(x, _mm_set1_epi8('\t'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(4)), c);
    const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i minus = _mm_cmpeq_epi8(x, _mm_set1_epi8('-'));
    const int shift = 16 * k;
    m.space |= static_cast<std::uint64_t>(
                   static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control))))
               << shift;
    m.digit |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(digit)))
               << shift;
    m.minus |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(minus)))
               << shift;
  }
#else
  for (int k = 0; k < 64; ++k) {
    const unsigned char c = static_cast<unsigned char>(p[k]);
    m.space |= static_cast<std::uint64_t>(is_space(c)) << k;
    m.digit |= static_cast<std::uint64_t>(is_digit(c)) << k;
    m.minus |= static_cast<std::uint64_t>(c == '-') << k;
    if (nl != nullptr) *nl |= static_cast<std::uint64_t>(c == '\n') << k;
  }
#endif
  return m;
}

// The value of the n digits (1 <= n <= 8) at p, the first the most
// significant: the digits go to the top bytes of a word, zeros (leading
// zero digits) below, and pairs, quadruples and the octet are combined.
__attribute__((always_inline)) inline std::uint64_t digits_value(const char *p, unsigned n) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  std::uint64_t d = (w - 0x30 * ones) << (8 * (8 - n));
  d = ((d & (0x0f * ones)) * 2561) >> 8;
  d = ((d & 0x00ff00ff00ff00ffu) * 6553601) >> 16;
  d = ((d & 0x0000ffff0000ffffu) * 42949672960001u) >> 32;
  return d;
}

// ---- The platform's scan on the stream from buf[pos] on ----

struct Feed {
  Reader *r;
  std::size_t cursor;  // next byte to deliver
};

ssize_t feed_read(void *cookie, char *out, std::size_t n) {
  Feed &f = *static_cast<Feed *>(cookie);
  Reader &r = *f.r;
  if (n == 0) return 0;
  if (f.cursor == r.end) {
    // The scan asks for a byte only when it has taken all it was given,
    // and it gives back at most the last one; keeping that one is enough.
    const std::size_t keep = f.cursor - 1;
    refill(r, keep);
    f.cursor -= keep;
    if (f.cursor == r.end) return 0;
  }
  out[0] = r.buf[f.cursor++];
  return 1;
}

// fscanf(stream, "%lg", v) from buf[pos] on, where buf[pos] exists and is
// not white space.  Returns what fscanf returns; on success pos is the
// first byte the scan did not consume.  Returns no_stream when the stream
// for the scan cannot be had (no memory for it): the sample then ends as
// at a read error, not silently short.
constexpr int no_stream = -2;

int platform_scan(Reader &r, double *v) {
  Feed feed{&r, r.pos};
  const std::uint64_t start = r.base + r.pos;
  cookie_io_functions_t io{};
  io.read = feed_read;
  std::FILE *f = fopencookie(&feed, "r", io);
  if (f == nullptr) return no_stream;
  std::setvbuf(f, nullptr, _IONBF, 0);
  int used = 0;
  const int got = std::fscanf(f, "%lg%n", v, &used);
  std::fclose(f);
  if (got == 1) r.pos = static_cast<std::size_t>(start + static_cast<unsigned>(used) - r.base);
  return got;
}

// ---- The fast path ----

// The common case, an integer of 1 to 8 digits with an optional '-'
// followed by white space inside the buffer, without a loop: the eight
// bytes at the digits are tested and combined at once (SWAR).  Returns
// the length taken, with the value of the digits in *d and the sign in
// *neg, or 0 when the item is anything else.
__attribute__((always_inline)) inline std::size_t short_integer(const char *p, std::uint64_t *d,
                                                                bool *neg_out) {
  const bool neg = *p == '-';
  p += neg;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  // A byte is a digit when its high nibble is 3 and its low nibble is at
  // most 9 (adding 6 keeps the high nibble at 3); a carry out of a byte
  // of 0xfa or more spoils only bytes behind that non-digit.
  constexpr std::uint64_t ones = 0x0101010101010101u;
  const std::uint64_t hi = 0xf0f0f0f0f0f0f0f0u;
  const std::uint64_t other = ((w & hi) ^ (0x30 * ones)) | (((w + 6 * ones) & hi) ^ (0x30 * ones));
  if (other == 0) return 0;  // eight digits or more
  // Bytes of `other` that are nonzero mark non-digits; the first one ends
  // the digits.
  const std::uint64_t mark = (((other & (0x7f * ones)) + 0x7f * ones) | other) & (0x80 * ones);
  const unsigned n = static_cast<unsigned>(__builtin_ctzll(mark)) >> 3;
  if (n == 0 || !is_space(static_cast<unsigned char>(p[n]))) return 0;
  *d = digits_value(p, n);
  *neg_out = neg;
  return n + neg;
}

enum class Item { number, need_more, odd };

// A plain decimal number at buf[pos..end) that ends at white space (or at
// the end of the stream), else `odd`; `need_more` when the bytes in the
// buffer end before it can tell.
Item plain_number(const Reader &r, double *v, std::size_t *len) {
  const char *const p = r.buf + r.pos;
  const char *const e = r.buf + r.end;
  const char *q = p;
  const bool neg = *q == '-';
  q += neg;
  const char *const digits = q;
  std::uint64_t n = 0;
  while (q < e && is_digit(static_cast<unsigned char>(*q))) {
    n = n * 10 + static_cast<unsigned>(*q - '0');
    ++q;
    if (q - digits > 15) break;
  }
  std::size_t ndig = static_cast<std::size_t>(q - digits);
  if (ndig <= 15 && q < e && is_space(static_cast<unsigned char>(*q)) && ndig != 0) {
    const double d = static_cast<double>(n);
    *v = neg ? -d : d;
    *len = static_cast<std::size_t>(q - p);
    return Item::number;
  }
  // The general form: digits, point, digits, exponent.
  while (q < e && is_digit(static_cast<unsigned char>(*q))) ++q;
  ndig = static_cast<std::size_t>(q - digits);
  if (q < e && *q == '.') {
    ++q;
    const char *const frac = q;
    while (q < e && is_digit(static_cast<unsigned char>(*q))) ++q;
    ndig += static_cast<std::size_t>(q - frac);
  }
  if (q < e && ndig != 0 && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < e && (*q == '+' || *q == '-')) ++q;
    const char *const exp = q;
    while (q < e && is_digit(static_cast<unsigned char>(*q))) ++q;
    if (q == exp && q < e) return Item::odd;  // an exponent without digits
  }
  if (q == e && !r.at_end) return Item::need_more;
  if (ndig == 0) return Item::odd;
  if (q < e && !is_space(static_cast<unsigned char>(*q))) return Item::odd;
  if (q[-1] == 'e' || q[-1] == 'E' || q[-1] == '+' || q[-1] == '-') return Item::odd;
  double d;
  const auto res = std::from_chars(p, q, d, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != q) return Item::odd;
  *v = d;
  *len = static_cast<std::size_t>(q - p);
  return Item::number;
}

// Skips the white space from buf[pos] on, refilling as needed; false
// when the stream ends before anything else.
inline bool more_after_space(Reader &r) {
  for (;;) {
    while (r.pos < r.end && is_space(static_cast<unsigned char>(r.buf[r.pos]))) ++r.pos;
    if (r.pos < r.end) return true;
    if (refill(r, r.end) == 0) return false;
  }
}

// What fscanf(in, "%lg", v) returns, and the same bits in *v (or
// no_stream).
inline int scan_number(Reader &r, double *v) {
  if (!more_after_space(r)) return EOF;
  std::uint64_t d;
  bool neg;
  if (const std::size_t n = short_integer(r.buf + r.pos, &d, &neg)) {
    const double x = static_cast<double>(d);
    *v = neg ? -x : x;
    r.pos += n;
    return 1;
  }
  for (;;) {
    std::size_t len = 0;
    switch (plain_number(r, v, &len)) {
      case Item::number:
        r.pos += len;
        return 1;
      case Item::odd:
        return platform_scan(r, v);
      case Item::need_more:
        if (r.pos == 0 && r.end == r.cap) return platform_scan(r, v);
        refill(r, r.pos);
        break;
    }
  }
}

// ---- Where the pairs go ----

// Doubles in edat[i], odat[i] for read_sample; for the narrow reader pair
// i as two integers in the memory of edat (fastpaths.h has the layout),
// until a value arrives that the width cannot hold: the pairs stored so
// far are then widened in place, exactly, and the reading goes on in the
// wider form.  The widths are ordered: i16 < i32 < f64.
struct Sink {
  double *edat, *odat;
  SampleWidth width;
};

__attribute__((always_inline)) inline char *slot16(double *edat, long i) {
  return reinterpret_cast<char *>(edat + 1) + 4 * static_cast<std::size_t>(i - 1);
}
__attribute__((always_inline)) inline char *slot32(double *edat, long i) {
  return reinterpret_cast<char *>(edat + i);
}

// The integer d with the sign neg, as E (second false) or O of pair i.
// False, having stored nothing, when width W cannot hold it: a value out
// of its range, or "-0", whose double -0.0 only the doubles keep.
template <SampleWidth W>
__attribute__((always_inline)) inline bool store_integer(double *edat, double *odat, int i,
                                                         bool second, std::uint64_t d,
                                                         bool neg) {
  if constexpr (W == SampleWidth::f64) {
    const double x = static_cast<double>(d);
    (second ? odat : edat)[i] = neg ? -x : x;
    return true;
  } else if constexpr (W == SampleWidth::i32) {
    // At most 8 digits: below 2^31.
    if (neg && d == 0) return false;
    const std::int32_t m = static_cast<std::int32_t>(d);
    const std::int32_t v = neg ? -m : m;
    std::memcpy(slot32(edat, i) + 4 * second, &v, 4);
    return true;
  } else {
    if (d > 32767 || (neg && d == 0)) return false;
    const std::int16_t m = static_cast<std::int16_t>(d);
    const std::int16_t v = static_cast<std::int16_t>(neg ? -m : m);
    std::memcpy(slot16(edat, i) + 2 * second, &v, 2);
    return true;
  }
}

// The narrowest width that gives back v exactly.
SampleWidth width_for(double v) {
  if (v == 0.0 && std::signbit(v)) return SampleWidth::f64;
  if (v >= -32768.0 && v <= 32767.0 && static_cast<double>(static_cast<std::int16_t>(v)) == v)
    return SampleWidth::i16;
  if (v >= -2147483648.0 && v <= 2147483647.0 &&
      static_cast<double>(static_cast<std::int32_t>(v)) == v)
    return SampleWidth::i32;
  return SampleWidth::f64;
}

// Widens pairs 1..i-1, and the E of pair i when `half`, to width `to`.
// From 16 to 32 bits slot j moves from byte 4(j-1) to byte 8(j-1): going
// down from the last slot, every slot is read before anything is written
// over it.  From 32 bits to doubles slot j is the very element edat[j].
void widen(Sink &s, SampleWidth to, long i, bool half) {
  const long n = half ? i : i - 1;
  if (s.width == SampleWidth::i16 && to != SampleWidth::i16) {
    for (long j = n; j >= 1; --j) {
      const std::size_t take = half && j == i ? 1 : 2;
      std::int16_t h[2] = {0, 0};
      std::memcpy(h, slot16(s.edat, j), 2 * take);
      const std::int32_t w[2] = {h[0], h[1]};
      std::memcpy(slot32(s.edat, j), w, 4 * take);
    }
    s.width = SampleWidth::i32;
  }
  if (s.width == SampleWidth::i32 && to == SampleWidth::f64) {
    for (long j = 1; j <= n; ++j) {
      const std::size_t take = half && j == i ? 1 : 2;
      std::int32_t w[2] = {0, 0};
      std::memcpy(w, slot32(s.edat, j), 4 * take);
      s.edat[j] = w[0];
      if (take == 2) s.odat[j] = w[1];
    }
    s.width = SampleWidth::f64;
  }
}

// v as E (second false) or O of pair i, widening first when needed.
void put(Sink &s, int i, bool second, double v) {
  if (s.width != SampleWidth::f64) {
    const SampleWidth need = width_for(v);
    if (need > s.width) widen(s, need, i, second);
  }
  switch (s.width) {
    case SampleWidth::f64:
      (second ? s.odat : s.edat)[i] = v;
      break;
    case SampleWidth::i32: {
      const std::int32_t w = static_cast<std::int32_t>(v);
      std::memcpy(slot32(s.edat, i) + 4 * second, &w, 4);
      break;
    }
    case SampleWidth::i16: {
      const std::int16_t h = static_cast<std::int16_t>(v);
      std::memcpy(slot16(s.edat, i) + 2 * second, &h, 2);
      break;
    }
  }
}

#if ROVA_X86_FAST
// ---- Whole windows of short unsigned integers (AVX2, 16-bit sample) ----
//
// A window of 64 bytes whose bytes, up to its last white space, are all
// digits or white space, in runs of at most 4 digits, holds only items that
// are integers in 0..9999, each ending before that last white space.  All
// their values are formed at once: in 16-bit lanes, one per byte k, the
// digit at k plus 10, 100 and 1000 times the digits 1, 2 and 3 bytes
// before it, each only while the bytes in between are digits too.  At the
// last digit of an item that is exactly the item's value.  The values at
// the item ends are then stored one after the other, which is the 16-bit
// layout of the sample: E and O of a pair alternate.

// Lane k of row j all ones when k >= j: the first lanes of the first 16
// bytes must not take digits from before the window.
alignas(32) constexpr std::uint16_t lanes_from[4][16] = {
    {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
     0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
    {0, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
     0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
    {0, 0, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
     0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
    {0, 0, 0, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
     0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}};

__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline void window_values(
    const char *p, __m256i *vals) {
  const __m256i zero = _mm256_set1_epi16('0');
  const __m256i nine = _mm256_set1_epi16(9);
  const __m256i scale[4] = {_mm256_set1_epi16(1), _mm256_set1_epi16(10),
                            _mm256_set1_epi16(100), _mm256_set1_epi16(1000)};
#pragma GCC unroll 4
  for (int c = 0; c < 64; c += 16) {
    __m256i sum = _mm256_setzero_si256();
    __m256i run = _mm256_set1_epi16(-1);  // bytes k-j .. k all digits
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + c - j));
      const __m256i x = _mm256_sub_epi16(_mm256_cvtepu8_epi16(b), zero);
      run = _mm256_and_si256(run, _mm256_cmpeq_epi16(_mm256_min_epu16(x, nine), x));
      if (c == 0 && j != 0)
        run = _mm256_and_si256(run, _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes_from[j])));
      const __m256i term = j == 0 ? x : _mm256_mullo_epi16(x, scale[j]);
      sum = _mm256_add_epi16(sum, _mm256_and_si256(term, run));
    }
    vals[c / 16] = sum;
  }
}

// For each set of lanes (bit j: lane j of eight 16-bit lanes), the byte
// shuffle that moves those lanes, in order, to the front.
struct LaneCompress {
  alignas(16) std::uint8_t shuffle[256][16];
};

constexpr LaneCompress make_lane_compress() {
  LaneCompress t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if ((mask >> j) & 1u) {
        t.shuffle[mask][2 * n] = static_cast<std::uint8_t>(2 * j);
        t.shuffle[mask][2 * n + 1] = static_cast<std::uint8_t>(2 * j + 1);
        ++n;
      }
    }
    for (unsigned b = 2 * n; b < 16; ++b) t.shuffle[mask][b] = 0x80;
  }
  return t;
}

constexpr LaneCompress lane_compress = make_lane_compress();

// Takes the window at p when it is of that form and its items leave pair
// max_pairs incomplete: stores them as values v, v+1, ... of the 16-bit
// sample (value v is E of pair v/2 + 1 when v is even, else its O),
// advances v, and returns the bytes taken, up to and including the last
// white space.  Returns 0, having stored nothing, for any other window.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) unsigned whole_window(
    const char *p, const Masks &m, double *edat, long *v, long max_values) {
  if (m.space == 0) return 0;
  const unsigned last = 63u - static_cast<unsigned>(__builtin_clzll(m.space));
  const std::uint64_t prefix = last == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << last) - 1;
  if (((m.space | m.digit) & prefix) != prefix) return 0;
  const std::uint64_t d = m.digit & prefix;
  if ((d & (d >> 1) & (d >> 2) & (d >> 3) & (d >> 4)) != 0) return 0;
  std::uint64_t ends = d & ~(d >> 1);
  const long n = __builtin_popcountll(ends);
  // The values are stored 16 bytes at a time, up to 14 bytes of them
  // beyond the last value (bytes that later values overwrite, or that no
  // width reads); 4 pairs or more leave room for them in edat.
  if (*v + n >= max_values || max_values < 8) return 0;
  __m256i vals[4];
  window_values(p, vals);
  char *out = slot16(edat, 1) + 2 * static_cast<std::size_t>(*v);
#pragma GCC unroll 8
  for (int h = 0; h < 8; ++h) {
    const unsigned mask = static_cast<unsigned>(ends >> (8 * h)) & 0xffu;
    const __m128i lanes = h % 2 == 0 ? _mm256_castsi256_si128(vals[h / 2])
                                     : _mm256_extracti128_si256(vals[h / 2], 1);
    const __m128i packed = _mm_shuffle_epi8(
        lanes, _mm_load_si128(reinterpret_cast<const __m128i *>(lane_compress.shuffle[mask])));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), packed);
    out += 2 * __builtin_popcount(mask);
  }
  *v += n;
  return last + 1;
}
#endif

// The loop over short integers that read_into starts from p, with pair i
// next (its E already read when have_e): where it stopped, the pair it was
// at, and whether pair max_pairs was completed.
struct Run {
  const char *p;
  int i;
  bool have_e, full;
  // The line reader: where the E of pair i starts (when have_e), whether
  // a line feed lies between the last item taken and p, and the line
  // feeds passed.
  const char *e_start;
  bool seen;
  long lines;
};

// Bits 0 .. n-1 (n from 0 to 64).
__attribute__((always_inline)) inline std::uint64_t below(unsigned n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Bit k set where the number of set bits of x at or below k is odd.
__attribute__((always_inline)) inline std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Whether the items of a window lie two to a line: st marks the first
// byte of every item, nl the line feeds; the items alternate E and O from
// have_e on.  No line feed may lie between an E and its O (`inside`), and
// at least one between an O and the next E.  Every stretch from an O to
// the next E is checked at once: one is added at the O, and the carry
// runs through the bytes that are not line feeds and reaches the E only
// when there is none.  The stretch that began before the window is
// `seen` (a line feed between the last item taken and the window).
__attribute__((always_inline)) inline bool lines_ok(std::uint64_t st, std::uint64_t nl,
                                                    bool have_e, bool seen) {
  if (st == 0) return !(have_e && (seen || nl != 0));
  const std::uint64_t inside = have_e ? ~prefix_xor(st) : prefix_xor(st);
  if ((nl & inside) != 0 || (have_e && seen)) return false;
  if (!have_e && !seen && (nl & below(static_cast<unsigned>(__builtin_ctzll(st)))) == 0)
    return false;
  const std::uint64_t free = ~inside & ~nl;
  return ((free + (st & ~inside)) & (st & inside)) == 0;
}

// The loop over short integers.  With Lines (the line reader) it also
// holds the items two to a line: an E must follow a line feed after the
// last item taken (the loop starts at the start of a line), an O must
// not.  A window whose items all keep to this (lines_ok) is taken as
// without Lines; in any other the rule is checked item by item, and at an
// item that breaks it the loop stops as at an item it cannot take, for
// the line reader to read that line itself.
template <SampleWidth W, bool Avx2, bool Lines = false>
__attribute__((always_inline)) inline Run short_integer_loop(const char *p, double *edat,
                                                             double *odat, int i, int max_pairs) {
  bool have_e = false;
  bool full = false;
  // Lines: a line feed since the last item taken; the start of the E of
  // pair i; the line feeds passed; `seen` for the item stopped at.
  bool seen = true;
  const char *e_start = nullptr;
  long lines = 0;
  bool stop_seen = true;
  // 64 bytes at a time: the masks of white space, digits and minus signs
  // give where every item starts and ends and whether it is a short
  // integer, so that the items are converted independently of each
  // other.  An item starts at a byte that is not white space after one
  // that is, or at p itself, and ends at the next white space.  An item
  // that runs past the 64 bytes moves the window to its start (or, when
  // it starts the window, is taken by short_integer).  The NUL at end
  // is neither white space nor a digit, so no item reaching it is taken.
  // An integer that the width cannot hold ends the loop at its start,
  // like any other item the loop does not take.
  for (bool stop = false; !stop;) {
    std::uint64_t nl = 0;
    const Masks m = classify(p, Lines ? &nl : nullptr);
    std::uint64_t starts = ~m.space & ((m.space << 1) | 1);
    const std::uint64_t all_starts = starts;
    bool checked = true;
    if constexpr (Lines) checked = lines_ok(all_starts, nl, have_e, seen);
    // Lines: whether a line feed lies between the last item taken (every
    // item before s in the window is) and the item at s.
    auto feed_before = [&](unsigned s) {
      const std::uint64_t before = all_starts & below(s);
      if (before == 0) return seen || (nl & below(s)) != 0;
      const unsigned last = 63u - static_cast<unsigned>(__builtin_clzll(before));
      return (nl & below(s) & ~below(last + 1)) != 0;
    };
    const char *next = p + 64;
#if ROVA_X86_FAST
    if constexpr (Avx2 && W == SampleWidth::i16) {
      long v = 2 * (static_cast<long>(i) - 1) + have_e;
      const unsigned took =
          checked ? whole_window(p, m, edat, &v, 2 * static_cast<long>(max_pairs)) : 0;
      if (took != 0) {
        i = static_cast<int>(v / 2 + 1);
        have_e = (v & 1) != 0;
        next = p + took;
        starts = 0;  // nothing more to take in this window
      }
    }
#endif
    while (starts != 0) {
      const unsigned s = static_cast<unsigned>(__builtin_ctzll(starts));
      const std::uint64_t rest = m.space >> s;
      std::size_t len;
      if constexpr (Lines) {
        if (!checked && feed_before(s) == have_e) {
          next = p + s;
          stop = true;
          break;
        }
      }
      if (rest != 0) {
        len = static_cast<unsigned>(__builtin_ctzll(rest));
        const unsigned neg = static_cast<unsigned>(m.minus >> s) & 1u;
        const unsigned nd = static_cast<unsigned>(len) - neg;
        const std::uint64_t want = (std::uint64_t{1} << nd) - 1;
        if (nd - 1 >= 8 || ((m.digit >> (s + neg)) & want) != want ||
            !store_integer<W>(edat, odat, i, have_e, digits_value(p + s + neg, nd), neg != 0)) {
          next = p + s;
          stop = true;
          break;
        }
      } else if (s != 0) {
        next = p + s;
        break;
      } else {
        std::uint64_t d = 0;
        bool neg = false;
        len = short_integer(p, &d, &neg);
        if (len == 0 || !store_integer<W>(edat, odat, i, have_e, d, neg)) {
          next = p;
          stop = true;
          break;
        }
      }
      if (have_e) {
        if (i == max_pairs) {
          full = true;
          next = p + s + len;
          stop = true;
          break;
        }
        ++i;
      }
      have_e = !have_e;
      if (rest == 0) {
        next = p + len;
        break;
      }
      starts &= starts - 1;
    }
    if constexpr (Lines) {
      // The items taken are those that start before next; the last of
      // them is the E of pair i when have_e.
      const unsigned taken = static_cast<unsigned>(next - p);
      if (stop) stop_seen = feed_before(taken);
      const std::uint64_t before = all_starts & below(taken);
      if (before == 0) {
        seen = seen || (nl & below(taken)) != 0;
      } else {
        const unsigned last = 63u - static_cast<unsigned>(__builtin_clzll(before));
        seen = (nl & below(taken) & ~below(last + 1)) != 0;
        if (have_e) e_start = p + last;
      }
      lines += __builtin_popcountll(nl & below(taken));
    }
    p = next;
  }
  return {p, i, have_e, full, e_start, stop_seen, lines};
}

template <SampleWidth W, bool Lines>
Run short_integer_run_sse2(const char *p, double *edat, double *odat, int i, int max_pairs) {
  return short_integer_loop<W, false, Lines>(p, edat, odat, i, max_pairs);
}

// The same with the variable shifts and bit scans of BMI2, one instruction
// each where the older forms take three.
#if ROVA_X86_FAST
template <SampleWidth W, bool Lines>
__attribute__((target("avx2,bmi,bmi2,popcnt"))) Run short_integer_run_bmi2(const char *p, double *edat,
                                                                    double *odat, int i,
                                                                    int max_pairs) {
  return short_integer_loop<W, true, Lines>(p, edat, odat, i, max_pairs);
}
#endif

template <SampleWidth W, bool Lines>
Run short_integer_run_on(const char *p, double *edat, double *odat, int i, int max_pairs) {
#if ROVA_X86_FAST
  if (rova::isa_active() >= rova::Isa::avx2)
    return short_integer_run_bmi2<W, Lines>(p, edat, odat, i, max_pairs);
#endif
  return short_integer_run_sse2<W, Lines>(p, edat, odat, i, max_pairs);
}

template <bool Lines = false>
Run short_integer_run(const Sink &s, const char *p, int i, int max_pairs) {
  switch (s.width) {
    case SampleWidth::i16:
      return short_integer_run_on<SampleWidth::i16, Lines>(p, s.edat, s.odat, i, max_pairs);
    case SampleWidth::i32:
      return short_integer_run_on<SampleWidth::i32, Lines>(p, s.edat, s.odat, i, max_pairs);
    case SampleWidth::f64:
      break;
  }
  return short_integer_run_on<SampleWidth::f64, Lines>(p, s.edat, s.odat, i, max_pairs);
}

// The pairs as read_sample_plain reads them, step for step: a failed
// first number ends the sample (at the end of the stream when the scan
// said EOF), a first number with nothing but white space after it is
// unpaired, a failed second number ends it as not a number.
//
// Lines of two short integers, the output of the pair programs, take a
// loop of their own that keeps its place in a register; whatever it does
// not take (the end of the buffer included) goes through scan_number.
// With chunk, the sample arrays are a window of max_pairs pairs: each
// time it is full, chunk->take is given its pairs and the reading goes on
// into it from pair 1, so that a stream of any length passes in constant
// memory.
struct Chunk {
  void (*take)(void *ctx, int count, SampleWidth width);
  void *ctx;
};

SampleRead read_into(std::FILE *in, Sink &s, int max_pairs, std::size_t block,
                     const Chunk *chunk = nullptr) {
  if (block == 0) block = 1;
  // One byte more than a block: the byte that the platform's scan may give
  // back stays in front of a whole new block.
  char *const mem = rova::allocate_array<char>(front + block + 1 + pad, true);
  char *const buf = mem + front;
  if (mem == nullptr) {
    s.width = SampleWidth::f64;
    SampleRead got = read_sample_plain(in, s.edat, s.odat, max_pairs);
    while (chunk != nullptr && got.end == ReadEnd::maxdat_reached) {
      chunk->take(chunk->ctx, got.ndat, SampleWidth::f64);
      got = read_sample_plain(in, s.edat, s.odat, max_pairs);
    }
    return got;
  }
  Reader r{in, buf, block + 1, 0, 0, 0, false};
  SampleRead result{0, ReadEnd::end_of_stream};
  int i = 1;
  for (;;) {
    const Run run = short_integer_run(s, r.buf + r.pos, i, max_pairs);
    r.pos = static_cast<std::size_t>(run.p - r.buf);
    i = run.i;
    const bool have_e = run.have_e;  // pair i's E is read, its O is next
    if (run.full) {
      if (chunk != nullptr) {
        chunk->take(chunk->ctx, i, s.width);
        i = 1;
        continue;
      }
      result = {i, ReadEnd::maxdat_reached};
      break;
    }
    double v;
    if (!have_e) {
      const int got = scan_number(r, &v);
      if (got != 1) {
        if (got == no_stream || std::ferror(in))
          result = {i - 1, ReadEnd::read_error};
        else
          result = {i - 1, got == EOF ? ReadEnd::end_of_stream : ReadEnd::not_a_number};
        break;
      }
      put(s, i, false, v);
    }
    if (!more_after_space(r)) {
      result = {i - 1, std::ferror(in) ? ReadEnd::read_error : ReadEnd::unpaired};
      break;
    }
    if (const int got = scan_number(r, &v); got != 1) {
      result = {i - 1, got == no_stream || std::ferror(in) ? ReadEnd::read_error
                                                           : ReadEnd::not_a_number};
      break;
    }
    put(s, i, true, v);
    if (i == max_pairs) {
      if (chunk != nullptr) {
        chunk->take(chunk->ctx, i, s.width);
        i = 1;
        continue;
      }
      result = {i, ReadEnd::maxdat_reached};
      break;
    }
    ++i;
  }
  rova::release(mem);
  return result;
}

// ---- The line reader ----
//
// A line holds its items separated by blanks (white space other than the
// line feed); lines whose first item starts with '#', and lines of blanks
// alone, are passed over.  Without columns every other line holds exactly
// two numbers, E and O; with columns (counted from 1) a line holds at
// least the larger of the two, and the items of those columns are E and
// O.  An item is a number when the formatted scan's conversion (strtod)
// takes all of it, and its value is the one that conversion gives: the
// same bits as the pair reader's, item for item.
//
// Lines of two short integers go through the pair reader's own loop, with
// the line feeds checked as it goes (short_integer_loop with Lines);
// wherever it stops, the line at hand is read here item by item, and the
// loop takes over again at the next line.

__attribute__((always_inline)) inline bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The number that fills [p, q) (q - p >= 1, no white space inside): false
// when it is not one.
bool item_value(const char *p, const char *q, double *v) {
  const char *d = p + (*p == '-');
  const std::size_t len = static_cast<std::size_t>(q - d);
  if (len >= 1 && len <= 15) {
    std::uint64_t n = 0;
    const char *c = d;
    for (; c < q && is_digit(static_cast<unsigned char>(*c)); ++c)
      n = n * 10 + static_cast<unsigned>(*c - '0');
    if (c == q) {
      const double x = static_cast<double>(n);
      *v = *p == '-' ? -x : x;
      return true;
    }
  }
  // A plain decimal number: digits with an optional point, an optional
  // exponent with digits.
  const char *c = d;
  std::size_t ndig = 0;
  while (c < q && is_digit(static_cast<unsigned char>(*c))) ++c, ++ndig;
  if (c < q && *c == '.')
    for (++c; c < q && is_digit(static_cast<unsigned char>(*c)); ++c) ++ndig;
  if (ndig != 0 && c < q && (*c == 'e' || *c == 'E')) {
    const char *e = c + 1;
    if (e < q && (*e == '+' || *e == '-')) ++e;
    const char *digits = e;
    while (e < q && is_digit(static_cast<unsigned char>(*e))) ++e;
    if (e != digits) c = e;
  }
  if (ndig != 0 && c == q) {
    const auto res = std::from_chars(p, q, *v, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == q) return true;
  }
  // Anything else (a '+', hexadecimal forms, inf, nan, a value out of
  // range) as strtod converts it, when it takes the whole item.
  char small[128];
  char *text = small;
  const std::size_t n = static_cast<std::size_t>(q - p);
  if (n >= sizeof small) {
    text = rova::allocate_array<char>(n + 1);
    if (text == nullptr) return false;
  }
  std::memcpy(text, p, n);
  text[n] = '\0';
  char *end = nullptr;
  *v = std::strtod(text, &end);
  const bool whole = end == text + n && std::memchr(text, '\0', n) == nullptr;
  if (text != small) rova::release(text);
  return whole;
}

enum class LineStep { more, done };

// The bytes of an item longer than the reader's buffer; given back when
// it goes out of scope.
struct Wide {
  char *p = nullptr;
  std::size_t len = 0, cap = 0;
  Wide() = default;
  Wide(const Wide &) = delete;
  Wide &operator=(const Wide &) = delete;
  ~Wide() { rova::release(p); }
  bool add(const char *from, std::size_t n) {
    if (len + n > cap) {
      const std::size_t want = 2 * (len + n);
      char *q = rova::allocate_array<char>(want);
      if (q == nullptr) return false;
      if (len != 0) std::memcpy(q, p, len);
      rova::release(p);
      p = q;
      cap = want;
    }
    std::memcpy(p + len, from, n);
    len += n;
    return true;
  }
};

// Reads the line from buf[pos] on, of which `items` items are taken
// already (0 at its start; 2 when the pair of a two-number line is stored
// and counted), up to and including its line feed.  Pair *i is next.
// `done` with *result set when the reading ends.
LineStep read_line(Reader &r, Sink &s, const Columns &c, int *i, int items, int max_pairs,
                   SampleRead *result) {
  const bool two = c.e == 0;
  const int want = two ? 2 : (c.e > c.o ? c.e : c.o);
  double e = 0.0, o = 0.0;
  auto fault = [&](ReadEnd end, int column) {
    // A line of two numbers and more had its pair counted.
    *result = {*i - 1 - (two && items > 2 ? 1 : 0), end};
    result->line = r.line;
    result->items = end == ReadEnd::line_items ? items : 0;
    result->column = column;
    return LineStep::done;
  };
  for (;;) {
    while (r.pos < r.end && is_blank(static_cast<unsigned char>(r.buf[r.pos]))) ++r.pos;
    if (r.pos == r.end) {
      if (refill(r, r.pos) != 0) continue;
      if (std::ferror(r.in)) {
        *result = {*i - 1, ReadEnd::read_error};
        return LineStep::done;
      }
    }
    const bool eol = r.pos == r.end || r.buf[r.pos] == '\n';
    if (eol) {
      const bool last = r.pos == r.end;
      if (items != 0) {
        if (two ? items != 2 : items < want) return fault(ReadEnd::line_items, 0);
        if (!two) {
          put(s, *i, false, e);
          put(s, *i, true, o);
          if (*i == max_pairs) {
            *result = {*i, ReadEnd::maxdat_reached};
            return LineStep::done;
          }
          ++*i;
        }
      }
      if (last) {
        *result = {*i - 1, ReadEnd::end_of_stream};
        return LineStep::done;
      }
      ++r.pos;
      ++r.line;
      return LineStep::more;
    }
    if (items == 0 && r.buf[r.pos] == '#') {
      // A comment: everything up to the line feed.
      for (;;) {
        const void *nl = std::memchr(r.buf + r.pos, '\n', r.end - r.pos);
        if (nl != nullptr) {
          r.pos = static_cast<std::size_t>(static_cast<const char *>(nl) - r.buf);
          break;
        }
        r.pos = r.end;
        if (refill(r, r.pos) == 0) break;
      }
      continue;
    }
    // An item: all of it in the buffer, or, when it is longer than the
    // buffer, in a block of its own (a line of ten million digits).
    std::size_t q = r.pos;
    Wide wide;
    for (;;) {
      while (q < r.end && !is_space(static_cast<unsigned char>(r.buf[q]))) ++q;
      if (q < r.end || r.at_end) break;
      if (r.pos == 0 && r.end == r.cap) {
        if (!wide.add(r.buf + r.pos, q - r.pos)) return fault(ReadEnd::read_error, 0);
        r.pos = q;
        refill(r, r.pos);
        q = r.pos;
        continue;
      }
      const std::size_t from = q - r.pos;
      refill(r, r.pos);
      q = r.pos + from;
    }
    if (wide.len != 0 && !wide.add(r.buf + r.pos, q - r.pos)) return fault(ReadEnd::read_error, 0);
    const char *const first = wide.len != 0 ? wide.p : r.buf + r.pos;
    const char *const past = wide.len != 0 ? wide.p + wide.len : r.buf + q;
    r.pos = q;
    ++items;
    double v = 0.0;
    const bool wanted = two ? items <= 2 : items == c.e || items == c.o;
    if (!wanted) continue;
    if (!item_value(first, past, &v)) return fault(ReadEnd::line_not_a_number, items);
    if (two) {
      put(s, *i, items == 2, v);
      if (items == 2) {
        if (*i == max_pairs) {
          *result = {*i, ReadEnd::maxdat_reached};
          return LineStep::done;
        }
        ++*i;
      }
    } else {
      if (items == c.e) e = v;
      if (items == c.o) o = v;
    }
  }
}

SampleRead read_lines_into(std::FILE *in, Sink &s, int max_pairs, const Columns &c,
                           std::size_t block) {
  if (block == 0) block = 1;
  char *const mem = rova::allocate_array<char>(front + block + 1 + pad, true);
  if (mem == nullptr) return {0, ReadEnd::read_error};
  Reader r{in, mem + front, block + 1, 0, 0, 0, false};
  SampleRead result{0, ReadEnd::end_of_stream};
  int i = 1;
  const bool two = c.e == 0;
  // Lines the loop of short integers is not tried on: after it took
  // nothing (a file of decimals), the next 64 lines are read here.
  int skip = 0;
  for (;;) {
    int items = 0;
    if (skip > 0) {
      --skip;
    } else if (two && max_pairs >= 1) {
      const int pair = i;
      const Run run = short_integer_run<true>(s, r.buf + r.pos, i, max_pairs);
      i = run.i;
      r.line += run.lines;
      if (run.full) {
        r.pos = static_cast<std::size_t>(run.p - r.buf);
        result = {i, ReadEnd::maxdat_reached};
        break;
      }
      if (run.have_e) {
        // The line of pair i is read again from its E.
        r.pos = static_cast<std::size_t>(run.e_start - r.buf);
        r.line -= count_newlines(run.e_start, static_cast<std::size_t>(run.p - run.e_start));
      } else {
        r.pos = static_cast<std::size_t>(run.p - r.buf);
        items = run.seen ? 0 : 2;
      }
      if (run.i == pair && !run.have_e) skip = 64;
    }
    if (max_pairs < 1) {
      result = {0, ReadEnd::maxdat_reached};
      break;
    }
    if (read_line(r, s, c, &i, items, max_pairs, &result) == LineStep::done) break;
  }
  if (result.end != ReadEnd::read_error && std::ferror(in)) result = {i - 1, ReadEnd::read_error};
  rova::release(mem);
  return result;
}

// Large sample arrays are filled page after page, straight after their
// allocation; asked to back them with huge pages where it can, the kernel
// takes one fault per 2 MiB instead of one per 4 KiB.  Only whole pages
// inside the first `bytes` bytes of elements 1..max_pairs are named, and
// nothing depends on the answer.
void advise_huge_pages(double *a, std::size_t bytes) {
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
  if (bytes == 0) return;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(a + 1);
  const std::uintptr_t last = first + bytes;
  const std::uintptr_t from = (first + huge - 1) & ~(huge - 1);
  const std::uintptr_t to = last & ~(huge - 1);
  if (from < to) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

std::size_t array_bytes(int max_pairs) {
  return max_pairs < 1 ? 0 : 8 * static_cast<std::size_t>(max_pairs);
}

// A pipe on the input gets a buffer of 1 MiB, the most an unprivileged
// process may ask for by default, instead of 64 KiB: the writer then runs
// ahead of the reader by a whole block, and a block comes in 16 reads
// instead of 256.  Refused, or not a pipe, nothing changes.
void enlarge_pipe(std::FILE *in) {
  const int fd = fileno(in);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

}  // namespace

SampleRead read_sample_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                              std::size_t block) {
  Sink s{edat, odat, SampleWidth::f64};
  return read_into(in, s, max_pairs, block);
}

SampleRead read_sample(std::FILE *in, double *edat, double *odat, int max_pairs) {
  enlarge_pipe(in);
  advise_huge_pages(edat, array_bytes(max_pairs));
  advise_huge_pages(odat, array_bytes(max_pairs));
  return read_sample_blocks(in, edat, odat, max_pairs, sample_block_bytes);
}

SampleRead read_sample_chunked(std::FILE *in, double *edat, double *odat, int chunk,
                               void (*take)(void *ctx, int count, SampleWidth width), void *ctx,
                               SampleWidth *width, std::size_t block) {
  enlarge_pipe(in);
  Sink s{edat, odat, SampleWidth::i16};
  const Chunk c{take, ctx};
  const SampleRead got = read_into(in, s, chunk, block != 0 ? block : sample_block_bytes, &c);
  *width = s.width;
  return got;
}

SampleRead read_sample_narrow_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                                     SampleWidth *width, std::size_t block) {
  Sink s{edat, odat, SampleWidth::i16};
  const SampleRead got = read_into(in, s, max_pairs, block);
  *width = s.width;
  return got;
}

SampleRead read_sample_narrow(std::FILE *in, double *edat, double *odat, int max_pairs,
                              SampleWidth *width) {
  enlarge_pipe(in);
  // The pages are asked for as they are reached; odat is touched only
  // once the sample is widened to doubles.
  advise_huge_pages(edat, array_bytes(max_pairs));
  advise_huge_pages(odat, array_bytes(max_pairs));
  return read_sample_narrow_blocks(in, edat, odat, max_pairs, width, sample_block_bytes);
}

SampleRead read_sample_lines_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                                    const Columns &c, SampleWidth *width, std::size_t block) {
  Sink s{edat, odat, width != nullptr ? SampleWidth::i16 : SampleWidth::f64};
  const SampleRead got = read_lines_into(in, s, max_pairs, c, block);
  if (width != nullptr) *width = s.width;
  return got;
}

SampleRead read_sample_lines(std::FILE *in, double *edat, double *odat, int max_pairs,
                             const Columns &c, SampleWidth *width) {
  enlarge_pipe(in);
  advise_huge_pages(edat, array_bytes(max_pairs));
  advise_huge_pages(odat, array_bytes(max_pairs));
  return read_sample_lines_blocks(in, edat, odat, max_pairs, c, width, sample_block_bytes);
}

void sample_pairs(const double *edat, const double *odat, SampleWidth width, long first,
                  long count, double *e, double *o) {
  switch (width) {
    case SampleWidth::f64:
      std::memcpy(e, edat + first, sizeof(double) * static_cast<std::size_t>(count));
      std::memcpy(o, odat + first, sizeof(double) * static_cast<std::size_t>(count));
      return;
    case SampleWidth::i32:
      for (long j = 0; j < count; ++j) {
        std::int32_t v[2];
        std::memcpy(v, slot32(const_cast<double *>(edat), first + j), sizeof v);
        e[j] = v[0];
        o[j] = v[1];
      }
      return;
    case SampleWidth::i16: {
      const char *from = slot16(const_cast<double *>(edat), first);
      long j = 0;
#if ROVA_X86_FAST
      // Four pairs at a time: a pair is the 32-bit word (O << 16) | E, so
      // shifts give both values sign-extended, and each converts exactly.
      for (; j + 4 <= count; j += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 4 * j));
        const __m128i ev = _mm_srai_epi32(_mm_slli_epi32(w, 16), 16);
        const __m128i ov = _mm_srai_epi32(w, 16);
        _mm_storeu_pd(e + j, _mm_cvtepi32_pd(ev));
        _mm_storeu_pd(e + j + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(ev, 0xee)));
        _mm_storeu_pd(o + j, _mm_cvtepi32_pd(ov));
        _mm_storeu_pd(o + j + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(ov, 0xee)));
      }
#endif
      for (; j < count; ++j) {
        std::int16_t v[2];
        std::memcpy(v, from + 4 * j, sizeof v);
        e[j] = v[0];
        o[j] = v[1];
      }
      return;
    }
  }
}

void widen_sample(double *edat, double *odat, int ndat, SampleWidth width) {
  Sink s{edat, odat, width};
  widen(s, SampleWidth::f64, static_cast<long>(ndat) + 1, false);
}
