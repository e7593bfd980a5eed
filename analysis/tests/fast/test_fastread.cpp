// The fast reader against the plain fscanf loop over the same bytes:
// same pairs bit for bit, same count, same end, for every block size.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fastpaths.h"
#include "levels.h"
#include "rova-rar.h"
#include "../testing.h"

namespace {

// The block reader has AVX2 code alone.
class FastRead : public AtLevels<rova::Isa::baseline, rova::Isa::avx2> {};
ROVA_AT_EVERY_LEVEL(FastRead);

using std::string;

const char *end_name(ReadEnd e) {
  switch (e) {
    case ReadEnd::end_of_stream: return "end_of_stream";
    case ReadEnd::maxdat_reached: return "maxdat_reached";
    case ReadEnd::not_a_number: return "not_a_number";
    case ReadEnd::unpaired: return "unpaired";
    case ReadEnd::read_error: return "read_error";
    case ReadEnd::line_items: return "line_items";
    case ReadEnd::line_not_a_number: return "line_not_a_number";
  }
  return "?";
}

string shown(const string &s) {
  string out;
  for (const unsigned char c : s.substr(0, 60)) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return s.size() > 60 ? out + "..." : out;
}

// A read stream over the bytes of s (NUL bytes included).
std::FILE *open_bytes(const string &s) {
  if (s.empty()) return std::fopen("/dev/null", "r");
  return fmemopen(const_cast<char *>(s.data()), s.size(), "r");
}

struct Result {
  SampleRead r;
  std::vector<double> e, o;  // [0..maxdat+1], sentinel where nothing was stored
};

constexpr double sentinel = -12345.678;

template <class ReadFn>
Result run(const string &data, int maxdat, ReadFn read) {
  Result res{{0, ReadEnd::end_of_stream},
             std::vector<double>(static_cast<std::size_t>(maxdat) + 2, sentinel),
             std::vector<double>(static_cast<std::size_t>(maxdat) + 2, sentinel)};
  std::FILE *f = open_bytes(data);
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return res;
  res.r = read(f, res.e.data(), res.o.data(), maxdat);
  std::fclose(f);
  return res;
}

// Every element, stored or not: the half pair before a failed second
// number is stored by both.
void expect_same(const Result &want, const Result &got, const string &what) {
  EXPECT_EQ(want.r.ndat, got.r.ndat) << what;
  EXPECT_STREQ(end_name(want.r.end), end_name(got.r.end)) << what;
  for (std::size_t i = 1; i < want.e.size(); ++i) {
    if (bits(want.e[i]) != bits(got.e[i]) || bits(want.o[i]) != bits(got.o[i])) {
      ADD_FAILURE() << what << ": pair " << i << " got (" << std::hexfloat << got.e[i] << ", "
                    << got.o[i] << ") want (" << want.e[i] << ", " << want.o[i] << ")";
      return;
    }
  }
}

// The narrow reader promises only the pairs it counts, once widened.
void expect_same_pairs(const Result &want, const Result &got, const string &what) {
  EXPECT_EQ(want.r.ndat, got.r.ndat) << what;
  EXPECT_STREQ(end_name(want.r.end), end_name(got.r.end)) << what;
  for (int i = 1; i <= want.r.ndat && i <= got.r.ndat; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (bits(want.e[k]) != bits(got.e[k]) || bits(want.o[k]) != bits(got.o[k])) {
      ADD_FAILURE() << what << ": pair " << i << " got (" << std::hexfloat << got.e[k] << ", "
                    << got.o[k] << ") want (" << want.e[k] << ", " << want.o[k] << ")";
      return;
    }
  }
}

const char *width_name(SampleWidth w) {
  return w == SampleWidth::i16 ? "i16" : w == SampleWidth::i32 ? "i32" : "f64";
}

// The narrow reader's result widened to doubles, and the width it kept.
Result run_narrow(const string &data, int maxdat, std::size_t block, SampleWidth *width) {
  return run(data, maxdat, [block, width](std::FILE *f, double *e, double *o, int m) {
    const SampleRead r = read_sample_narrow_blocks(f, e, o, m, width, block);
    widen_sample(e, o, r.ndat, *width);
    return r;
  });
}

const std::size_t block_sizes[] = {1, 2, 3, 5, 8, 13, 64, 4096, sample_block_bytes};

template <class Blocks = decltype(block_sizes)>
void expect_reads_like_fscanf(const string &data, int maxdat = 50,
                              const Blocks &blocks = block_sizes) {
  const Result want = run(data, maxdat, read_sample_plain);
  for (const std::size_t block : blocks) {
    const string what = "\"" + shown(data) + "\" block " + std::to_string(block);
    const Result got = run(data, maxdat, [block](std::FILE *f, double *e, double *o, int m) {
      return read_sample_blocks(f, e, o, m, block);
    });
    expect_same(want, got, what);
    SampleWidth width;
    expect_same_pairs(want, run_narrow(data, maxdat, block, &width), what + " narrow");
  }
}

string bytes(const char *s, std::size_t n) { return string(s, n); }

TEST_P(FastRead, OddInputsReadAsTheScanReadsThem) {
  const string cases[] = {
      "", " ", "\n\n", "1 2", "1 2\n", "1 2 3", "1 2 3\n", "1\n2\n3\n4\n",
      "1 2 3\n4\n", "\t1\r\n2\r\n", "\v1\f2 ", "-0 0", "-0.0 -0e5", "007 08.50",
      // Plain decimals of every shape.
      "1. .5", "-.5 -5.", "1e5 1E-5", "1e+5 1.5e+05", "123456789012345 1234567890123456",
      "12345678901234567890 0.1", "3.14159265358979323846264338327950288 2.5e-1",
      "9007199254740993 9007199254740995", "1e23 8.98846567431158e307",
      "2.2250738585072011e-308 2.2250738585072012e-308", "4.9406564584124654e-324 1e-400",
      "1.7976931348623157e308 1.7976931348623159e308", "1e309 -1e309", "1e-320 -2e-315",
      "0.000000000000000000000000000000000000000001 1",
      // What the scan takes apart or refuses.
      "+1 +2", "+ 1", "- 1", "-", "+", ".", "-.", ". 1", "1 .", "e5 1", "1e 2", "1e",
      "1e+ 2", "1e+", "1e- 2", "1E+x 2", "1.0,2.0", "1.0,2.0 3 4", "1.0-2.0", "1-2-3-4",
      "1e5e5 2", "1..2 3", "1.2.3 4", "1,2", "1 2,", "1 2 ,", "1 2 x", "abc", "1 abc",
      "1 2 #comment", "# header\n1 2", "0x1p3 0X10", "0x 1", "0x", "0xg 1", "0x1.8p1 -0x.8",
      "0x1p 2", "0x1p+ 2", "inf -inf", "INF nan", "NaN infinity", "Infinity -INFINITY",
      "infin 2", "infinit 2", "infx 2", "nanx 2", "nan(123) 1", "nan() 1", "in 1", "n 1",
      "1 i", "1 in", "1 inf", "1 -nan", "1inf 2", "1nan 2", "0x1p3x 2",
      "5\xc2\xa0" "6", "1 2\x80", "\xff 1",
      // Many pairs, and a lone last number after them.
      "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
  };
  for (const string &c : cases) expect_reads_like_fscanf(c);

  // NUL bytes: for the scan an ordinary character that is not a number.
  const string nul_cases[] = {
      bytes("1 2\0 3 4", 8), bytes("1\0 2", 4), bytes("1 \0", 3), bytes("\0", 1),
      bytes("1 2 3\0", 6), bytes("1e\0 2", 5), bytes("0x\0", 3), bytes("in\0f 1", 6),
      bytes("1.5\0\0", 5), bytes("1 2\n\0", 5),
  };
  for (const string &c : nul_cases) expect_reads_like_fscanf(c);
}

TEST_P(FastRead, StopsAtMaxdatLikeThePlainReader) {
  for (const int maxdat : {1, 2, 3, 5}) {
    expect_reads_like_fscanf("1 2 3 4 5 6 7 8 9 10", maxdat);
    expect_reads_like_fscanf("1 2 3 4 5 6", maxdat);
    expect_reads_like_fscanf("1 2 3 4 5 6 7", maxdat);
    expect_reads_like_fscanf("1 2 3 4 x", maxdat);
  }
}

// Random streams of numbers of every form, mostly well separated, with
// now and then a glued or broken item.
string random_number(std::mt19937_64 &rng) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> digit(0, 9);
  auto digits = [&](int n) {
    string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + digit(rng));
    return s;
  };
  const int kind = pick(rng);
  string s;
  if (pick(rng) < 20) s += '-';
  if (kind < 30) return s + digits(1 + pick(rng) % 6);           // like the pair streams
  if (kind < 40) return s + digits(1 + pick(rng) % 25);          // long integers
  if (kind < 60) return s + digits(pick(rng) % 8) + "." + digits(1 + pick(rng) % 20);
  if (kind < 75) {
    s += digits(1 + pick(rng) % 17);
    if (pick(rng) < 50) s += "." + digits(pick(rng) % 17);
    s += (pick(rng) < 50 ? "e" : "E");
    const int r = pick(rng);
    if (r < 33) s += '-';
    else if (r < 50) s += '+';
    return s + std::to_string(pick(rng) % 2 ? pick(rng) % 30 : 290 + pick(rng) % 40);
  }
  if (kind < 80) return s + "0." + string(static_cast<std::size_t>(pick(rng) % 330), '0') +
                        digits(1 + pick(rng) % 20);
  if (kind < 84) return s + "0x" + digits(1 + pick(rng) % 4) + "p" + std::to_string(pick(rng));
  if (kind < 86) return s + (pick(rng) < 50 ? "inf" : "nan");
  // Halfway and near-halfway cases of 2^53 and beyond.
  static const char *const hard[] = {"9007199254740993", "9007199254740992.5",
                                     "2.2250738585072011e-308", "4.9406564584124654e-324",
                                     "2.4703282292062327e-324", "2.4703282292062328e-324",
                                     "1.7976931348623158e308", "7.2057594037927933e16",
                                     "179769313486231580793728971405301e276",
                                     "0.500000000000000166533453693773481063544750213623046875",
                                     "1.00000000000000011102230246251565404236316680908203125"};
  return s + hard[static_cast<std::size_t>(pick(rng)) % std::size(hard)];
}

string random_stream(std::mt19937_64 &rng) {
  std::uniform_int_distribution<int> pick(0, 999);
  static const char *const spaces[] = {" ", "\n", "\t", "  ", "\r\n", " \n ", "\v", "\f"};
  static const char *const glue[] = {",", "-", "+", "e", "x", ".", "\xe2\x80\x83", "#"};
  string s;
  const int n = 1 + pick(rng) % 60;
  for (int i = 0; i < n; ++i) {
    s += random_number(rng);
    const int r = pick(rng);
    if (r < 8)
      s += glue[static_cast<std::size_t>(r)];
    else if (r < 10)
      s += '\0';
    else
      s += spaces[static_cast<std::size_t>(r) % std::size(spaces)];
  }
  if (pick(rng) < 500) s += "\n";
  return s;
}

TEST_P(FastRead, RandomStreams) {
  std::mt19937_64 rng(20240601);
  for (int t = 0; t < 1500; ++t) expect_reads_like_fscanf(random_stream(rng), 40);
}

// Plain decimals converted by the fast path against strtod, on random
// digit strings of every length and exponent, and the pairs-file shape.
TEST_P(FastRead, DecimalsConvertAsStrtodDoes) {
  std::mt19937_64 rng(4242);
  std::uniform_int_distribution<int> pick(0, 999);
  string data;
  std::vector<double> want;
  for (int t = 0; t < 200000; ++t) {
    string s = t % 3 == 0 ? "-" : "";
    const int nd = 1 + pick(rng) % 40;
    for (int i = 0; i < nd; ++i) s += static_cast<char>('0' + pick(rng) % 10);
    if (t % 2 != 0) s.insert(s.size() - static_cast<std::size_t>(pick(rng) % nd), ".");
    if (s.back() == '.' || s.front() == '.' || (s.size() > 1 && s[1] == '.' && s[0] == '-'))
      s += "5";
    if (t % 4 != 0) s += "e" + std::to_string(pick(rng) % 700 - 350);
    data += s + (t % 2 != 0 ? "\n" : " ");
    want.push_back(std::strtod(s.c_str(), nullptr));
  }
  const int maxdat = static_cast<int>(want.size() / 2);
  std::vector<double> e(static_cast<std::size_t>(maxdat) + 1), o(e.size());
  std::FILE *f = open_bytes(data);
  ASSERT_NE(f, nullptr);
  const SampleRead r = read_sample_blocks(f, e.data(), o.data(), maxdat, 4096);
  std::fclose(f);
  EXPECT_EQ(r.ndat, maxdat);
  int bad = 0;
  for (int i = 1; i <= maxdat && bad < 5; ++i) {
    const std::size_t k = static_cast<std::size_t>(2 * (i - 1));
    if (bits(e[static_cast<std::size_t>(i)]) != bits(want[k]) ||
        bits(o[static_cast<std::size_t>(i)]) != bits(want[k + 1])) {
      ++bad;
      ADD_FAILURE() << "pair " << i << std::hexfloat << " got " << e[static_cast<std::size_t>(i)]
                    << " " << o[static_cast<std::size_t>(i)] << " want " << want[k] << " "
                    << want[k + 1];
    }
  }
}

// Items longer than the buffer stream through the platform's scan.
TEST_P(FastRead, ItemsLongerThanTheBuffer) {
  const std::size_t small_blocks[] = {1000, 4096};
  const std::size_t big = 3 * 4096 + 17;
  const string digits(big, '7');
  const string cases[] = {
      digits + " 2",
      "1 " + digits,
      "0." + string(big, '0') + "1 3\n4 5",
      "1" + string(big, '0') + "e-" + std::to_string(big) + " 2",
      digits + "-2 3 4",
      digits + ",2 3 4",
      "1 2 " + string(big, 'x'),
      "1 2" + string(big, ' ') + "3 4" + string(big, '\n'),
  };
  for (const string &c : cases) expect_reads_like_fscanf(c, 5, small_blocks);
  // And one longer than the program's own buffer.
  const std::size_t huge = sample_block_bytes * 3;
  const std::size_t own_block[] = {sample_block_bytes};
  expect_reads_like_fscanf("0." + string(huge, '0') + "12 -" + string(huge, '3') + "-2", 5,
                           own_block);
}

// A stream whose reads fail after some bytes: both readers report a read
// error with the pairs before it.
struct Failing {
  string data;
  std::size_t at = 0, fail_at = 0;
};

ssize_t failing_read(void *c, char *out, std::size_t n) {
  Failing &f = *static_cast<Failing *>(c);
  if (f.at >= f.fail_at) return -1;
  std::size_t k = std::min(n, f.fail_at - f.at);
  k = std::min(k, f.data.size() - f.at);
  std::memcpy(out, f.data.data() + f.at, k);
  f.at += k;
  return static_cast<ssize_t>(k);
}

TEST_P(FastRead, ReadErrorIsReported) {
  const string data = "1 2\n3 4\n5 6\n7 8\n";
  for (std::size_t fail_at = 0; fail_at < data.size(); ++fail_at) {
    Result res[2];
    for (int v = 0; v < 2; ++v) {
      Failing f{data, 0, fail_at};
      cookie_io_functions_t io{};
      io.read = failing_read;
      std::FILE *in = fopencookie(&f, "r", io);
      ASSERT_NE(in, nullptr);
      res[v].e.assign(12, sentinel);
      res[v].o.assign(12, sentinel);
      res[v].r = v == 0 ? read_sample_plain(in, res[v].e.data(), res[v].o.data(), 10)
                        : read_sample_blocks(in, res[v].e.data(), res[v].o.data(), 10, 3);
      std::fclose(in);
    }
    expect_same(res[0], res[1], "read error at byte " + std::to_string(fail_at));
    EXPECT_STREQ(end_name(res[1].r.end), "read_error") << fail_at;
  }
}

// The narrow reader stays as narrow as the values allow, and widens the
// pairs it holds, exactly, when a wider value comes: after the first
// number of a pair, after the second, after many pairs.
TEST_P(FastRead, NarrowSampleWidensWhenAValueNeedsIt) {
  const struct {
    const char *data;
    SampleWidth width;
  } cases[] = {
      {"1 2\n3 4\n", SampleWidth::i16},
      {"-32768 32767 -1 0", SampleWidth::i16},
      {"1e3 20.0 0x10 -5", SampleWidth::i16},  // integers in other spellings
      {"1 2 32768 4", SampleWidth::i32},
      {"1 2 3 -32769", SampleWidth::i32},
      {"-2147483648 2147483647 123456789 99999999", SampleWidth::i32},
      {"1 2 2147483648 4", SampleWidth::f64},
      {"1 2 3 -0", SampleWidth::f64},
      {"1 2 -0.0 4", SampleWidth::f64},
      {"1 2 3 4.5", SampleWidth::f64},
      {"1 70000 3 0.5 5 6", SampleWidth::f64},  // through 32 bits to doubles
      {"1 2 nan 4", SampleWidth::f64},
      {"1 2 3 inf", SampleWidth::f64},
      {"1 2 3 x", SampleWidth::i16},            // ends before anything wider
      {"1 2 3 4 1.5", SampleWidth::f64},        // a lone last number still widens
  };
  for (const auto &c : cases) {
    expect_reads_like_fscanf(c.data);
    SampleWidth width;
    run_narrow(c.data, 50, sample_block_bytes, &width);
    EXPECT_STREQ(width_name(width), width_name(c.width)) << c.data;
  }
  // Thousands of pairs of each width before the wider value, across
  // blocks, so that the widening moves many slots.
  string lines;
  for (int i = 0; i < 30000; ++i) lines += std::to_string(i % 19937 - 9000) + " " + std::to_string(i) + "\n";
  const std::size_t big_blocks[] = {4096, sample_block_bytes};
  for (const char *tail : {"", "40000 1\n", "1 40000\n", "1 40000\n2 3\n0.5 7\n", "-0 1\n"}) {
    expect_reads_like_fscanf(lines + tail + lines, 70000, big_blocks);
    expect_reads_like_fscanf(lines + tail + lines, 45000, big_blocks);
  }
}

// Streams of the pair programs' shape, where whole windows of 64 bytes
// are taken at once: integers of 1 to 5 digits between runs of white
// space, now and then one that the 16-bit sample cannot hold or that no
// whole window takes (a sign, a point), and maxdat at every position.
TEST_P(FastRead, ShortIntegerStreams) {
  std::mt19937_64 rng(31337);
  static const char *const spaces[] = {" ", "\n", "  ", "\t", "\r\n", " \n", "\n\n\n\n\n\n\n\n"};
  const std::size_t blocks[] = {61, 64, 4096, sample_block_bytes};
  for (int t = 0; t < 300; ++t) {
    string data;
    const int n = 1 + static_cast<int>(rng() % 400);
    const int odd = static_cast<int>(rng() % 4);  // 0: none of the rarer items
    for (int k = 0; k < n; ++k) {
      const unsigned r = static_cast<unsigned>(rng() % 1000);
      if (odd != 0 && r < 5)
        data += "-" + std::to_string(rng() % 100);
      else if (odd != 0 && r < 8)
        data += std::to_string(rng() % 100) + ".5";
      else if (odd != 0 && r < 12)
        data += std::to_string(30000 + rng() % 70000);
      else
        data += std::to_string(rng() % (r < 500 ? 10000 : r < 900 ? 100 : 10));
      data += spaces[rng() % (k % 2 == 0 ? 1 : std::size(spaces))];
    }
    if (rng() % 2) data.pop_back();
    const int maxdat = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 200) : 1000;
    expect_reads_like_fscanf(data, maxdat, blocks);
  }
  // Lines as the pair programs write them, stopped at every pair: the stop
  // falls at the end of a window as well as inside one.
  string lines;
  for (int k = 0; k < 120; ++k)
    lines += std::to_string(rng() % 10000) + " " + std::to_string(rng() % 10000) + "\n";
  for (int maxdat = 1; maxdat <= 120; ++maxdat) expect_reads_like_fscanf(lines, maxdat, blocks);
}

// Through a real pipe, written in small pieces so that reads end inside
// numbers, and through a real file larger than a block.
string pair_lines(int n) {
  string s;
  std::mt19937 rng(5);
  for (int i = 0; i < n; ++i) {
    s += std::to_string(rng() % 10000) + " " + std::to_string(rng() % 10000);
    s += i % 7 == 3 ? " -0.25e1\n" + std::to_string(i) + ".5\n" : "\n";
  }
  return s;
}

TEST_P(FastRead, ThroughAPipe) {
  const string data = pair_lines(50000);
  const int maxdat = 100000;
  const Result want = run(data, maxdat, read_sample_plain);
  for (const std::size_t block : {std::size_t{7}, std::size_t{1000}, sample_block_bytes}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&data, fd = fds[1]] {
      std::size_t at = 0, piece = 1;
      while (at < data.size()) {
        const std::size_t k = std::min(piece, data.size() - at);
        const ssize_t w = write(fd, data.data() + at, k);
        if (w <= 0) break;
        at += static_cast<std::size_t>(w);
        piece = piece % 4093 + 3;
      }
      close(fd);
    });
    std::FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    Result got{{0, ReadEnd::end_of_stream},
               std::vector<double>(static_cast<std::size_t>(maxdat) + 2, sentinel),
               std::vector<double>(static_cast<std::size_t>(maxdat) + 2, sentinel)};
    if (block == sample_block_bytes) {
      got.r = read_sample(in, got.e.data(), got.o.data(), maxdat);  // enlarges the pipe
    } else {
      got.r = read_sample_blocks(in, got.e.data(), got.o.data(), maxdat, block);
    }
    rewind(in);  // does nothing on a pipe, and reports nothing
    std::fclose(in);
    writer.join();
    expect_same(want, got, "pipe, block " + std::to_string(block));
  }
}

TEST_P(FastRead, ThroughAFileThatIsRewoundAfterwards) {
  const string data = pair_lines(200000);
  ASSERT_GT(data.size(), sample_block_bytes * 2);
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  const int maxdat = 300000;
  Result got{{0, ReadEnd::end_of_stream},
             std::vector<double>(static_cast<std::size_t>(maxdat) + 2, sentinel),
             std::vector<double>(static_cast<std::size_t>(maxdat) + 2, sentinel)};
  Result want = got;
  for (int v = 0; v < 2; ++v) {
    std::rewind(f);
    Result &res = v == 0 ? want : got;
    res.r = v == 0 ? read_sample_plain(f, res.e.data(), res.o.data(), maxdat)
                   : read_sample(f, res.e.data(), res.o.data(), maxdat);
  }
  expect_same(want, got, "file");
  // Rewound, the stream reads from its first byte again.
  std::rewind(f);
  EXPECT_EQ(std::ftell(f), 0L);
  char head[16] = {};
  ASSERT_EQ(std::fread(head, 1, 15, f), 15u);
  EXPECT_EQ(string(head), data.substr(0, 15));
  std::fclose(f);

  // Stopped by maxdat inside the file, the reader leaves a stream that
  // rewinds as well.
  f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  std::rewind(f);
  const SampleRead r = read_sample(f, got.e.data(), got.o.data(), 1000);
  EXPECT_EQ(r.ndat, 1000);
  EXPECT_STREQ(end_name(r.end), "maxdat_reached");
  std::rewind(f);
  ASSERT_EQ(std::fread(head, 1, 15, f), 15u);
  EXPECT_EQ(string(head), data.substr(0, 15));
  std::fclose(f);
}

}  // namespace
