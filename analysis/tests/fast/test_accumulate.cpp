// The fast accumulation against accumulate_plain, bit for bit, at every
// instruction-set level this processor has (the others are skipped).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "levels.h"
#include "narrow.h"
#include "rova-rar.h"
#include "../testing.h"

namespace {

class FastAccumulate : public AtEveryLevel {};
ROVA_AT_EVERY_LEVEL(FastAccumulate);

struct MomentArrays {
  std::vector<double> a[9];
  explicit MomentArrays(int jack) {
    for (auto &v : a) v.assign(static_cast<std::size_t>(jack) + 1, 0.0);
  }
  Moments handles() {
    return {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(),
            a[5].data(), a[6].data(), a[7].data(), a[8].data()};
  }
};

const char *const moment_names[9] = {"O", "O2", "O4", "OE", "O2E", "O4E", "E", "E2", "E4"};


// The elements of the nine moment arrays over [1..jack] whose bits differ,
// the first five of them reported.
int mismatches(const MomentArrays &want, const MomentArrays &got, int jack,
               const std::string &what) {
  int bad = 0;
  for (int m = 0; m < 9; ++m) {
    for (int k = 1; k <= jack; ++k) {
      const double w = want.a[m][static_cast<std::size_t>(k)];
      const double g = got.a[m][static_cast<std::size_t>(k)];
      if (bits(w) != bits(g) && ++bad <= 5) {
        ADD_FAILURE() << what << " mom" << moment_names[m] << "[" << k << "]: got "
                      << std::hexfloat << g << " want " << w;
      }
    }
  }
  return bad;
}

// edat/odat over [1..n]; compares every element of every moment array.
void expect_same_as_plain(const std::vector<double> &e, const std::vector<double> &o, int jack,
                          int binw) {
  MomentArrays want(jack);
  accumulate_plain(e.data(), o.data(), jack, binw, want.handles());
  MomentArrays got(jack);
  accumulate(e.data(), o.data(), jack, binw, got.handles());
  EXPECT_EQ(mismatches(want, got, jack,
                       std::string(rova::isa_name(rova::isa_active())) +
                           " jack=" + std::to_string(jack) + " binw=" + std::to_string(binw)),
            0);
}

// The sample in the layout of `width` (fastpaths.h), from doubles that
// the width holds.
std::vector<double> narrow_layout(const std::vector<double> &e, const std::vector<double> &o,
                                  SampleWidth width) {
  std::vector<double> mem(e.size());
  char *base = reinterpret_cast<char *>(mem.data() + 1);
  for (std::size_t j = 1; j < e.size(); ++j) {
    if (width == SampleWidth::i16) {
      const std::int16_t h[2] = {static_cast<std::int16_t>(e[j]), static_cast<std::int16_t>(o[j])};
      std::memcpy(base + 4 * (j - 1), h, sizeof h);
    } else {
      const std::int32_t w[2] = {static_cast<std::int32_t>(e[j]), static_cast<std::int32_t>(o[j])};
      std::memcpy(base + 8 * (j - 1), w, sizeof w);
    }
  }
  return mem;
}

// The narrow accumulation at the level under test, for each of the two
// integer widths (the caller's values fit the width given and all below).
void expect_narrow_same_as_plain(const std::vector<double> &e, const std::vector<double> &o,
                                 int jack, int binw, SampleWidth narrowest) {
  MomentArrays want(jack);
  accumulate_plain(e.data(), o.data(), jack, binw, want.handles());
  for (const SampleWidth width : {SampleWidth::i16, SampleWidth::i32, SampleWidth::f64}) {
    if (width < narrowest) continue;
    std::vector<double> mem = width == SampleWidth::f64 ? e : narrow_layout(e, o, width);
    std::vector<double> odat = width == SampleWidth::f64 ? o : std::vector<double>(o.size());
    MomentArrays got(jack);
    accumulate_narrow(mem.data(), odat.data(), width, jack, binw, got.handles());
    EXPECT_EQ(mismatches(want, got, jack,
                         std::string(rova::isa_name(rova::isa_active())) + " width " +
                             std::to_string(static_cast<int>(width)) + " jack=" +
                             std::to_string(jack) + " binw=" + std::to_string(binw)),
              0);
  }
}

// Values with awkward rounding: wide exponents, signs, cancellations.
double awkward(std::mt19937_64 &rng) {
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  switch (pick(rng)) {
    case 0: return std::ldexp(u(rng), std::uniform_int_distribution<int>(-300, 300)(rng));
    case 1: return std::ldexp(u(rng), -1070);  // subnormal
    case 2: return std::floor(u(rng) * 10000.0);
    case 3: return 1e8 + u(rng);
    default: return u(rng) * 100.0;
  }
}

TEST_P(FastAccumulate, RandomSamplesAllShapes) {
  std::mt19937_64 rng(12345);
  // JACK from 1 to 1000, with bin widths 1 and up, and sample lengths that
  // JACK does not divide (the pairs beyond JACK*binw take no part).
  const int shapes[][2] = {{1, 1},  {1, 37},  {2, 1},   {2, 5},    {3, 1},   {3, 700},
                           {4, 3},  {5, 1},   {7, 9},   {8, 8},    {9, 4},   {15, 2},
                           {16, 17}, {17, 300}, {20, 51}, {31, 3},  {33, 1},  {64, 5},
                           {100, 7}, {129, 2}, {257, 3}, {1000, 1}, {1000, 3}, {999, 2}};
  for (const auto &s : shapes) {
    const int jack = s[0], binw = s[1];
    const int n = jack * binw + static_cast<int>(rng() % 7);
    std::vector<double> e(static_cast<std::size_t>(n) + 1), o(e.size());
    for (int j = 1; j <= n; ++j) {
      e[static_cast<std::size_t>(j)] = awkward(rng);
      o[static_cast<std::size_t>(j)] = awkward(rng);
    }
    expect_same_as_plain(e, o, jack, binw);
  }
}

// Integer samples in the narrow layouts: 16-bit values (the extremes
// among them) and 32-bit ones, whose fourth powers times E round.
TEST_P(FastAccumulate, NarrowSamplesAllShapes) {
  std::mt19937_64 rng(4711);
  const int shapes[][2] = {{1, 5}, {2, 1}, {3, 300}, {5, 7}, {8, 8}, {17, 30},
                           {20, 51}, {33, 2}, {100, 7}, {257, 3}, {1000, 2}};
  for (const auto &sh : shapes) {
    const int jack = sh[0], binw = sh[1];
    const int n = jack * binw + static_cast<int>(rng() % 5);
    for (const SampleWidth width : {SampleWidth::i16, SampleWidth::i32}) {
      const long lo = width == SampleWidth::i16 ? -32768 : -2147483648L;
      const long hi = width == SampleWidth::i16 ? 32767 : 2147483647L;
      std::uniform_int_distribution<long> any(lo, hi), small(-9999, 9999);
      std::vector<double> e(static_cast<std::size_t>(n) + 1), o(e.size());
      for (std::size_t j = 1; j < e.size(); ++j) {
        const unsigned r = static_cast<unsigned>(rng() % 8);
        e[j] = static_cast<double>(r == 0 ? lo : r == 1 ? hi : r < 4 ? any(rng) : small(rng));
        o[j] = static_cast<double>(r == 2 ? lo : r == 3 ? hi : r < 6 ? any(rng) : small(rng));
      }
      expect_narrow_same_as_plain(e, o, jack, binw, width);
    }
  }
}

// Groups longer than the run of terms the fast path holds at once.
TEST_P(FastAccumulate, LongGroups) {
  std::mt19937_64 rng(7);
  for (const int jack : {2, 10, 23}) {
    const int binw = 1000 + jack;
    std::vector<double> e(static_cast<std::size_t>(jack * binw) + 1), o(e.size());
    for (std::size_t j = 1; j < e.size(); ++j) {
      e[j] = awkward(rng);
      o[j] = awkward(rng);
    }
    expect_same_as_plain(e, o, jack, binw);
  }
}

// NaN, infinities, huge and tiny values: every sum they enter must carry
// them exactly as the plain loop does (NaN payloads included).
TEST_P(FastAccumulate, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double specials[] = {0.0, -0.0, 1.0, -1.0, inf, -inf, nan, -nan, 1e300, -1e300,
                             1e-300, 5e-324, -5e-324, 1e154, 1e77, 9999.0, 0.1, 3.0};
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(specials) - 1);
  for (const int jack : {1, 2, 5, 9, 16, 40}) {
    for (const int binw : {1, 3, 11}) {
      std::vector<double> e(static_cast<std::size_t>(jack * binw) + 1), o(e.size());
      for (std::size_t j = 1; j < e.size(); ++j) {
        e[j] = specials[pick(rng)];
        o[j] = specials[pick(rng)];
      }
      expect_same_as_plain(e, o, jack, binw);
    }
  }
}

// Sums whose order matters: a large value followed by many small ones
// gives different bits from any other order of additions.
TEST_P(FastAccumulate, OrderOfAdditionsIsKept) {
  const int jack = 6, binw = 50;
  std::vector<double> e(jack * binw + 1), o(e.size());
  for (std::size_t j = 1; j < e.size(); ++j) {
    e[j] = (j % 50 == 1) ? 1e16 : 1.0;
    o[j] = (j % 50 == 1) ? -1e16 : 0.5;
  }
  expect_same_as_plain(e, o, jack, binw);
  MomentArrays got(jack);
  accumulate(e.data(), o.data(), jack, binw, got.handles());
  // Group 1's complement: 1e16 then 49 ones, five times; each one is lost
  // against 1e16 on its own, so the sum is exactly 5e16 (E) .
  EXPECT_EQ(got.a[6][1], 5e16);
}

}  // namespace
