// read_sample_chunked against the plain reader: the same pairs, bits and
// end, whatever the window and the block read, on inputs that take every path of the fast
// reader (short integers, decimals, exponents, items for the platform's
// scan, an item that ends the pairs, a number without a partner).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memory.h"
#include "narrow.h"
#include "rova-rar.h"

namespace {

// For each kind of text, window size and block size, the same text is read once by
// read_sample_plain into large arrays and once by read_sample_chunked through a small window. The
// chunked reader hands windows of pairs to take(), which appends them as doubles to a Got. Pairs
// still in the window at the end are not handed over but counted in the returned ndat, so the test
// calls take() once more before comparing.
struct Got {
  std::vector<double> e, o;
};

std::FILE *file_of(const std::string &text) {
  std::FILE *f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

struct Window {
  double *e, *o;
  Got *got;
};

void take(void *ctx, int count, SampleWidth width) {
  Window &w = *static_cast<Window *>(ctx);
  // The extra element keeps the vectors from being empty when count is 0, which the final call may
  // pass.
  std::vector<double> e(static_cast<std::size_t>(count) + 1), o(static_cast<std::size_t>(count) + 1);
  // The windows are one-based, hence the 1; the output is read from index 0.
  sample_pairs(w.e, w.o, width, 1, count, e.data(), o.data());
  for (int i = 0; i < count; ++i) {
    w.got->e.push_back(e[static_cast<std::size_t>(i)]);
    w.got->o.push_back(o[static_cast<std::size_t>(i)]);
  }
}

std::string sample(int kind) {
  // The seed depends on kind alone, so every window and block size of a kind meets the same text.
  std::mt19937_64 g(static_cast<std::uint64_t>(kind) + 1);
  std::string t;
  char buf[64];
  for (int i = 0; i < 30000; ++i) {
    switch (kind == 0 ? 0 : static_cast<int>(g() % 5)) {
      case 0: std::snprintf(buf, sizeof buf, "%d %d\n", static_cast<int>(g() % 10000), static_cast<int>(g() % 10000)); break;
      case 1: std::snprintf(buf, sizeof buf, "%.17g %.3f\n", static_cast<double>(g()) * 1e-19, -0.5 * static_cast<double>(g() % 1000)); break;
      case 2: std::snprintf(buf, sizeof buf, "-%de-3\t+%d\n", static_cast<int>(g() % 99999), static_cast<int>(g() % 7)); break;
      case 3: std::snprintf(buf, sizeof buf, "0x1p%d   inf\n", static_cast<int>(g() % 40)); break;
      // 123456789012345678 lies above 2^53 and has to be rounded, and -0 differs from 0 only in
      // its sign bit, which memcmp sees.
      default: std::snprintf(buf, sizeof buf, "123456789012345678 -0\n"); break;
    }
    t += buf;
  }
  if (kind == 2) t += "1 2 3";
  if (kind == 3) t += "1 2 x 3 4";
  return t;
}

TEST(ReadChunked, SameAsThePlainReader) {
  for (int kind = 0; kind < 4; ++kind)
    for (int chunk : {1, 7, 4096, 100000})
    for (std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
      SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(chunk) + " " + std::to_string(block));
      const std::string text = sample(kind);
      // More than the 30001 or so pairs of any sample, so the plain read never stops for want of
      // room.
      const int most = 200000;
      double *pe = rova::one_based(most, false), *po = rova::one_based(most, false);
      std::FILE *f = file_of(text);
      const SampleRead plain = read_sample_plain(f, pe, po, most);
      std::fclose(f);
      double *we = rova::one_based(chunk, false), *wo = rova::one_based(chunk, false);
      Got got;
      Window w{we, wo, &got};
      f = file_of(text);
      SampleWidth width;
      const SampleRead last = read_sample_chunked(f, we, wo, chunk, take, &w, &width, block);
      std::fclose(f);
      take(&w, last.ndat, width);
      EXPECT_EQ(last.end, plain.end);
      // An ASSERT, because the loop below indexes got up to plain.ndat.
      ASSERT_EQ(static_cast<long>(got.e.size()), plain.ndat);
      for (int i = 0; i < plain.ndat; ++i) {
        ASSERT_EQ(0, std::memcmp(&got.e[static_cast<std::size_t>(i)], &pe[i + 1], sizeof(double))) << i;
        ASSERT_EQ(0, std::memcmp(&got.o[static_cast<std::size_t>(i)], &po[i + 1], sizeof(double))) << i;
      }
      rova::release(pe);
      rova::release(po);
      rova::release(we);
      rova::release(wo);
    }
}

}  // namespace
