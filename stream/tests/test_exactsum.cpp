// The exact sums against oracles that do not use them: sums of doubles
// on a common binary scale added as 128-bit integers and rounded by the
// compiler's integer-to-double conversion, and cases whose exact sums are
// known by hand (cancellations, ties, overflow, subnormals).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "exactsum.h"

namespace {

using rova::exact::ExactSum;

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double sum_of(const std::vector<double> &v) {
  ExactSum s;
  rova::exact::clear(s);
  for (double x : v) rova::exact::add(s, x);
  return rova::exact::round(s);
}

#define EXPECT_BITS(want, got) \
  EXPECT_EQ(bits(want), bits(got)) << std::hexfloat << "want " << (want) << " got " << (got)

// x_i = m_i 2^e_i with |m_i| < 2^53 and e_i in [-30, 10]: on the scale
// 2^-30 every term is an integer below 2^93, and a thousand of them sum
// exactly in 128 bits; the conversion of that integer to double rounds to
// nearest, ties to even, and the scaling back by 2^-30 is exact.
TEST(ExactSum, MatchesAnIntegerOracle) {
  std::mt19937_64 g(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> v;
    __int128 exact = 0;
    const int n = 1 + static_cast<int>(g() % 1000);
    for (int i = 0; i < n; ++i) {
      const auto m = static_cast<std::int64_t>(g() >> 11) * ((g() & 1) != 0 ? 1 : -1);
      const int e = static_cast<int>(g() % 41) - 30;
      v.push_back(std::ldexp(static_cast<double>(m), e));
      exact += static_cast<__int128>(m) << (e + 30);
    }
    // Cancel most of it now and then, so that the sum is far below its terms.
    if (trial % 3 == 0) {
      const std::size_t k = v.size();
      for (std::size_t i = 0; i + 1 < k; ++i) {
        v.push_back(-v[i]);
        exact -= static_cast<__int128>(std::ldexp(v[i], 30));
      }
    }
    const double want = std::ldexp(static_cast<double>(exact), -30);
    EXPECT_BITS(want, sum_of(v));
    std::shuffle(v.begin(), v.end(), g);
    EXPECT_BITS(want, sum_of(v));
  }
}

TEST(ExactSum, KnownSums) {
  const double two53 = 9007199254740992.0, tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    std::vector<double> v;
    double want;
  } cases[] = {
      {{}, 0.0},
      {{1e308, 1.0, -1e308}, 1.0},
      {{two53, 1.0}, two53},                    // a tie, to even
      {{two53, 2.0, 1.0}, two53 + 4.0},         // 2^53 + 3: a tie, to even
      {{two53, 1.0, tiny}, two53 + 2.0},        // just above the tie
      {{two53, 1.0, 1.0}, two53 + 2.0},
      {{DBL_MAX, DBL_MAX, -DBL_MAX}, DBL_MAX},
      {{DBL_MAX, DBL_MAX}, HUGE_VAL},
      {{DBL_MAX, 0x1p970}, HUGE_VAL},           // half an ulp of DBL_MAX: rounds up, overflows
      {{DBL_MAX, 0x1p969}, DBL_MAX},
      {{-DBL_MAX, -DBL_MAX}, -HUGE_VAL},
      {{tiny, tiny, tiny}, 3 * tiny},
      {{1e-300, -1e-300, tiny}, tiny},
      {{DBL_MIN, -tiny}, DBL_MIN - tiny},       // normal down to subnormal
      {{-0.0, -0.0}, 0.0},
      {{1.0, -1.0}, 0.0},
      {{1e16, 1.0, -1e16, 1.0}, 2.0},
      {{HUGE_VAL, 1.0}, HUGE_VAL},
      {{-HUGE_VAL, 1.0}, -HUGE_VAL},
  };
  for (const Case &c : cases) EXPECT_BITS(c.want, sum_of(c.v));
}

// Three doubles whose exact sum needs 55 bits, which long double holds.
TEST(ExactSum, LongDoubleAgrees) {
  const long double direct = static_cast<long double>(0.1) + static_cast<long double>(0.2) -
                             static_cast<long double>(0.3);
  EXPECT_BITS(static_cast<double>(direct), sum_of({0.1, 0.2, -0.3}));
  EXPECT_BITS(static_cast<double>(direct), sum_of({-0.3, 0.2, 0.1}));
}

// NaNs and infinities give the same result in every order, and a
// complement (total less a part) counts only the special values of its own.
TEST(ExactSum, SpecialValues) {
  const double qnan = std::bit_cast<double>(std::uint64_t{0x7ff8000000000000u});
  EXPECT_BITS(qnan, sum_of({1.0, -std::nan("")}));
  EXPECT_BITS(qnan, sum_of({HUGE_VAL, -HUGE_VAL}));
  EXPECT_BITS(qnan, sum_of({-HUGE_VAL, 2.0, HUGE_VAL}));
  ExactSum total, part;
  rova::exact::clear(total);
  rova::exact::clear(part);
  for (double x : {1.0, 2.0, HUGE_VAL, 4.0}) rova::exact::add(total, x);
  rova::exact::add(part, HUGE_VAL);
  rova::exact::add(part, 2.0);
  rova::exact::subtract(total, part);
  EXPECT_BITS(5.0, rova::exact::round(total));
}

// Two orders of the same values, and sums combined from parts, normalise to
// the same bytes: the saved states rest on it.
TEST(ExactSum, CanonicalForm) {
  std::mt19937_64 g(11);
  std::vector<double> v;
  for (int i = 0; i < 5000; ++i)
    v.push_back(std::ldexp(static_cast<double>(static_cast<std::int64_t>(g() >> 11)) - 0x1p52,
                           static_cast<int>(g() % 400) - 200));
  ExactSum a, b, part;
  rova::exact::clear(a);
  rova::exact::clear(b);
  rova::exact::clear(part);
  for (double x : v) rova::exact::add(a, x);
  for (std::size_t i = 0; i < v.size(); ++i) rova::exact::add(i % 2 ? part : b, v[v.size() - 1 - i]);
  rova::exact::add(b, part);
  rova::exact::normalise(a);
  rova::exact::normalise(b);
  EXPECT_EQ(0, std::memcmp(a.chunk, b.chunk, sizeof a.chunk));
  EXPECT_BITS(rova::exact::round(a), rova::exact::round(b));
}

}  // namespace
