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
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/mman.h>

#include "fastpaths.h"
#include "rova-rar.h"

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

struct Reader {
  std::FILE *in;
  char *buf;
  std::size_t cap;
  std::size_t pos, end;
  std::uint64_t base;
  bool at_end;  // fread has met the end of the stream or an error
};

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

__attribute__((always_inline)) inline Masks classify(const char *p) {
  Masks m{0, 0, 0};
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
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
  }
#endif
  return m;
}

// The value of the n digits (1 <= n <= 8) at p, the first the most
// significant: the digits go to the top bytes of a word, zeros (leading
// zero digits) below, and pairs, quadruples and the octet are combined.
__attribute__((always_inline)) inline double digits_value(const char *p, unsigned n) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  std::uint64_t d = (w - 0x30 * ones) << (8 * (8 - n));
  d = ((d & (0x0f * ones)) * 2561) >> 8;
  d = ((d & 0x00ff00ff00ff00ffu) * 6553601) >> 16;
  d = ((d & 0x0000ffff0000ffffu) * 42949672960001u) >> 32;
  return static_cast<double>(d);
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
// the length taken, or 0 when the item is anything else.
__attribute__((always_inline)) inline std::size_t short_integer(const char *p, double *v) {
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
  const double x = digits_value(p, n);
  *v = neg ? -x : x;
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
  if (const std::size_t n = short_integer(r.buf + r.pos, v)) {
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

// The loop over short integers that read_sample_blocks starts from p, with
// pair i next (its E already read when have_e): where it stopped, the pair
// it was at, and whether pair max_pairs was completed.
struct Run {
  const char *p;
  int i;
  bool have_e, full;
};

__attribute__((always_inline)) inline Run short_integer_loop(const char *p, double *edat,
                                                             double *odat, int i, int max_pairs) {
  bool have_e = false;
  bool full = false;
  // 64 bytes at a time: the masks of white space, digits and minus signs
  // give where every item starts and ends and whether it is a short
  // integer, so that the items are converted independently of each
  // other.  An item starts at a byte that is not white space after one
  // that is, or at p itself, and ends at the next white space.  An item
  // that runs past the 64 bytes moves the window to its start (or, when
  // it starts the window, is taken by short_integer).  The NUL at end
  // is neither white space nor a digit, so no item reaching it is taken.
  for (bool stop = false; !stop;) {
    const Masks m = classify(p);
    std::uint64_t starts = ~m.space & ((m.space << 1) | 1);
    const char *next = p + 64;
    while (starts != 0) {
      const unsigned s = static_cast<unsigned>(__builtin_ctzll(starts));
      double *const dst = have_e ? &odat[i] : &edat[i];
      const std::uint64_t rest = m.space >> s;
      std::size_t len;
      if (rest != 0) {
        len = static_cast<unsigned>(__builtin_ctzll(rest));
        const unsigned neg = static_cast<unsigned>(m.minus >> s) & 1u;
        const unsigned nd = static_cast<unsigned>(len) - neg;
        const std::uint64_t want = (std::uint64_t{1} << nd) - 1;
        if (nd - 1 >= 8 || ((m.digit >> (s + neg)) & want) != want) {
          next = p + s;
          stop = true;
          break;
        }
        const double x = digits_value(p + s + neg, nd);
        *dst = neg ? -x : x;
      } else if (s != 0) {
        next = p + s;
        break;
      } else {
        len = short_integer(p, dst);
        if (len == 0) {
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
    p = next;
  }
  return {p, i, have_e, full};
}

Run short_integer_run_sse2(const char *p, double *edat, double *odat, int i, int max_pairs) {
  return short_integer_loop(p, edat, odat, i, max_pairs);
}

// The same with the variable shifts and bit scans of BMI2, one instruction
// each where the older forms take three.
__attribute__((target("avx2,bmi,bmi2"))) Run short_integer_run_bmi2(const char *p, double *edat,
                                                                    double *odat, int i,
                                                                    int max_pairs) {
  return short_integer_loop(p, edat, odat, i, max_pairs);
}

Run short_integer_run(const char *p, double *edat, double *odat, int i, int max_pairs) {
  static const bool bmi2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return bmi2 ? short_integer_run_bmi2(p, edat, odat, i, max_pairs)
              : short_integer_run_sse2(p, edat, odat, i, max_pairs);
}

}  // namespace

// The pairs as read_sample_plain reads them, step for step: a failed
// first number ends the sample (at the end of the stream when the scan
// said EOF), a first number with nothing but white space after it is
// unpaired, a failed second number ends it as not a number.
//
// Lines of two short integers, the output of the pair programs, take a
// loop of their own that keeps its place in a register; whatever it does
// not take (the end of the buffer included) goes through scan_number.
SampleRead read_sample_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                              std::size_t block) {
  if (block == 0) block = 1;
  // One byte more than a block: the byte that the platform's scan may give
  // back stays in front of a whole new block.
  char *buf = static_cast<char *>(std::calloc(block + 1 + pad, 1));
  if (buf == nullptr) return read_sample_plain(in, edat, odat, max_pairs);
  Reader r{in, buf, block + 1, 0, 0, 0, false};
  SampleRead result{0, ReadEnd::end_of_stream};
  int i = 1;
  for (;;) {
    const Run run = short_integer_run(r.buf + r.pos, edat, odat, i, max_pairs);
    r.pos = static_cast<std::size_t>(run.p - r.buf);
    i = run.i;
    const bool have_e = run.have_e;  // edat[i] is read, odat[i] is next
    if (run.full) {
      result = {i, ReadEnd::maxdat_reached};
      break;
    }
    if (!have_e) {
      const int got = scan_number(r, &edat[i]);
      if (got != 1) {
        if (got == no_stream || std::ferror(in))
          result = {i - 1, ReadEnd::read_error};
        else
          result = {i - 1, got == EOF ? ReadEnd::end_of_stream : ReadEnd::not_a_number};
        break;
      }
    }
    if (!more_after_space(r)) {
      result = {i - 1, std::ferror(in) ? ReadEnd::read_error : ReadEnd::unpaired};
      break;
    }
    if (const int got = scan_number(r, &odat[i]); got != 1) {
      result = {i - 1, got == no_stream || std::ferror(in) ? ReadEnd::read_error
                                                           : ReadEnd::not_a_number};
      break;
    }
    if (i == max_pairs) {
      result = {i, ReadEnd::maxdat_reached};
      break;
    }
    ++i;
  }
  std::free(buf);
  return result;
}

namespace {

// Large sample arrays are filled page after page, straight after their
// allocation; asked to back them with huge pages where it can, the kernel
// takes one fault per 2 MiB instead of one per 4 KiB.  Only whole pages
// inside elements 1..max_pairs are named, and nothing depends on the
// answer.
void advise_huge_pages(double *a, int max_pairs) {
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
  if (max_pairs < 1) return;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(a + 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(a + 1 + max_pairs);
  const std::uintptr_t from = (first + huge - 1) & ~(huge - 1);
  const std::uintptr_t to = last & ~(huge - 1);
  if (from < to) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

SampleRead read_sample(std::FILE *in, double *edat, double *odat, int max_pairs) {
  advise_huge_pages(edat, max_pairs);
  advise_huge_pages(odat, max_pairs);
  return read_sample_blocks(in, edat, odat, max_pairs, sample_block_bytes);
}
