// Fast sample reader: the pairs, the bits and the end that the formatted
// scan "%lg%lg" gives, from large blocks of the stream.
//
// The stream is read with fread into one buffer, and most numbers are
// converted straight from it:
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
//    with the plain loop.  %n tells where the next item
//    starts: "1.0-2.0" is the two numbers 1.0 and -2.0, as for the scan.
//
// The white space that the scan skips is that of isspace in the C locale:
// blank, tab, line feed, vertical tab, form feed and carriage return.
//
// The stream is only ever read with fread, so its state stays that of an
// ordinary stdio stream: the rewind that follows the reading works (or
// does nothing on a pipe), and a read error is seen by ferror as before.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "fastpaths.h"
#include "rova-rar.h"

namespace {

inline bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // \t \n \v \f \r
}

inline bool is_digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }

// The buffer holds the bytes at stream offsets base .. base+end-1; the
// next unread byte is buf[pos].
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
  }
  if (r.at_end || r.end == r.cap) return 0;
  const std::size_t want = r.cap - r.end;
  const std::size_t got = std::fread(r.buf + r.end, 1, want, r.in);
  r.end += got;
  if (got < want) r.at_end = true;
  return got;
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
// first byte the scan did not consume.
int platform_scan(Reader &r, double *v) {
  Feed feed{&r, r.pos};
  const std::uint64_t start = r.base + r.pos;
  cookie_io_functions_t io{};
  io.read = feed_read;
  std::FILE *f = fopencookie(&feed, "r", io);
  if (f == nullptr) return EOF;
  std::setvbuf(f, nullptr, _IONBF, 0);
  int used = 0;
  const int got = std::fscanf(f, "%lg%n", v, &used);
  std::fclose(f);
  if (got == 1) r.pos = static_cast<std::size_t>(start + static_cast<unsigned>(used) - r.base);
  return got;
}

// ---- The fast path ----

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

// What fscanf(in, "%lg", v) returns, and the same bits in *v.
int scan_number(Reader &r, double *v) {
  for (;;) {
    while (r.pos < r.end && is_space(static_cast<unsigned char>(r.buf[r.pos]))) ++r.pos;
    if (r.pos < r.end) break;
    if (refill(r, r.end) == 0) return EOF;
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

// The white space after a number; false at the end of the stream.
bool more_after_space(Reader &r) {
  for (;;) {
    while (r.pos < r.end && is_space(static_cast<unsigned char>(r.buf[r.pos]))) ++r.pos;
    if (r.pos < r.end) return true;
    if (refill(r, r.end) == 0) return false;
  }
}

}  // namespace

// The pairs as read_sample_plain reads them, step for step: a failed
// first number ends the sample (at the end of the stream when the scan
// said EOF), a first number with nothing but white space after it is
// unpaired, a failed second number ends it as not a number.
SampleRead read_sample_blocks(std::FILE *in, double *edat, double *odat, int max_pairs,
                              std::size_t block) {
  if (block == 0) block = 1;
  // One byte more than a block: the byte that the platform's scan may give
  // back stays in front of a whole new block.
  char *buf = static_cast<char *>(std::malloc(block + 1));
  if (buf == nullptr) return read_sample_plain(in, edat, odat, max_pairs);
  Reader r{in, buf, block + 1, 0, 0, 0, false};
  SampleRead result{0, ReadEnd::end_of_stream};
  int i = 1;
  for (;;) {
    int got = scan_number(r, &edat[i]);
    if (got != 1) {
      if (std::ferror(in))
        result = {i - 1, ReadEnd::read_error};
      else
        result = {i - 1, got == EOF ? ReadEnd::end_of_stream : ReadEnd::not_a_number};
      break;
    }
    if (!more_after_space(r)) {
      result = {i - 1, std::ferror(in) ? ReadEnd::read_error : ReadEnd::unpaired};
      break;
    }
    got = scan_number(r, &odat[i]);
    if (got != 1) {
      result = {i - 1, std::ferror(in) ? ReadEnd::read_error : ReadEnd::not_a_number};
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

SampleRead read_sample(std::FILE *in, double *edat, double *odat, int max_pairs) {
  return read_sample_blocks(in, edat, odat, max_pairs, sample_block_bytes);
}
