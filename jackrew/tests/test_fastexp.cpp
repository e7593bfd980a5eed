// The exponential of the reweighting against expl, and the array version
// against the one-number version bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fastexp.h"
#include "levels.h"

namespace {

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The distance from got to want (a long double), in units of the last
// place of want rounded to double (the smallest subnormal in the
// subnormal range).
double ulps(double got, long double want) {
  const double w = static_cast<double>(want);
  const double ulp = w == 0.0 ? 0x1p-1074 : std::nextafter(w, INFINITY) - w;
  return static_cast<double>(fabsl(static_cast<long double>(got) - want) / ulp);
}

TEST(FastExp, WithinOneAndAHalfUlpOfExpl) {
  std::mt19937_64 gen(21);
  std::uniform_real_distribution<double> wide(-746.0, 0.0), near(-1.0, 0.0), deep(-746.0, -700.0);
  std::vector<double> xs = {0.0, -0.0, -1e-300, -0x1p-1074, -1e-17, -0.5, -0x1.62e42fefa39efp-2,
                            -1.0, -2.0, -10.0, -100.0, -708.0, -708.39641853226408,
                            -708.4, -709.0, -720.0, -740.0, -745.0, -745.13, -745.1332,
                            -0x1.74910d52d3051p9};
  for (int i = 0; i < 300000; ++i) xs.push_back(wide(gen));
  for (int i = 0; i < 100000; ++i) xs.push_back(near(gen));
  for (int i = 0; i < 100000; ++i) xs.push_back(deep(gen));
  double worst = 0.0, at = 0.0;
  for (const double x : xs) {
    const double e = ulps(fastexp::weight_of(x), expl(static_cast<long double>(x)));
    if (e > worst) {
      worst = e;
      at = x;
    }
  }
  EXPECT_LE(worst, 1.5) << "at x = " << at;
  // Below -746, at -inf and for NaN.
  EXPECT_EQ(bits(fastexp::weight_of(-746.5)), bits(0.0));
  EXPECT_EQ(bits(fastexp::weight_of(-1e300)), bits(0.0));
  EXPECT_EQ(bits(fastexp::weight_of(-INFINITY)), bits(0.0));
  EXPECT_TRUE(std::isnan(fastexp::weight_of(NAN)));
  EXPECT_EQ(fastexp::weight_of(0.0), 1.0);
}

class FastExpAtLevel : public AtLevels<rova::Isa::baseline, rova::Isa::avx2> {};
ROVA_AT_EVERY_LEVEL(FastExpAtLevel);

TEST_P(FastExpAtLevel, ArrayGivesTheBitsOfOneNumber) {
  std::mt19937_64 gen(22);
  std::uniform_real_distribution<double> wide(-800.0, 0.0);
  for (const std::size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 1001u}) {
    std::vector<double> x(n), w(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = i % 97 == 5 ? NAN : i % 89 == 3 ? -INFINITY : wide(gen);
    weights_of(x.data(), w.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const double one = fastexp::weight_of(x[i]);
      if (std::isnan(one)) {
        EXPECT_TRUE(std::isnan(w[i]));
      } else {
        EXPECT_EQ(bits(w[i]), bits(one)) << "x = " << x[i];
      }
    }
  }
}

}  // namespace
