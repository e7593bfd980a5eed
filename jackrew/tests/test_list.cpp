// The -B list: ranges up and down, single values, steps that do not
// divide the range, and the lists that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jackrew.h"

namespace {

struct Case {
  const char *list;
  ListError error;
  std::vector<double> values;  // expected when error is none
  int bad_at;                  // offset of the item at fault otherwise
};

TEST(BetaList, ParsesOrRefuses) {
  const Case cases[] = {
      {"0.44", ListError::none, {0.44}, 0},
      {"+0.44", ListError::none, {0.44}, 0},
      {"0.4,0.5,0.45", ListError::none, {0.4, 0.5, 0.45}, 0},
      // The decimals FROM + i*STEP, not binary sums: 0.7, where 0.4 + 3*0.1
      // is 0.7000000000000001; (0.7-0.4)/0.1 is 2.999999999999999, and TO
      // is kept within half a step.
      {"0.4:0.7:0.1", ListError::none, {0.4, 0.5, 0.6, 0.7}, 0},
      {"0.4:0.46:0.02", ListError::none, {0.4, 0.42, 0.44, 0.46}, 0},
      {"1:0:-0.25", ListError::none, {1.0, 0.75, 0.5, 0.25, 0.0}, 0},
      // A step that does not divide the range: the last value is the one
      // within half a step of TO, on either side.
      {"0:1:0.3", ListError::none, {0.0, 0.3, 0.6, 0.9}, 0},
      {"0:1.2:0.7", ListError::none, {0.0, 0.7, 1.4}, 0},
      {"0.5:0.5:0.1", ListError::none, {0.5}, 0},
      {"0.5:0.46:0.1", ListError::none, {0.5}, 0},
      {"2,0:0.5:0.5,1e-1", ListError::none, {2.0, 0.0, 0.5, 0.1}, 0},
      {"-1.5", ListError::none, {-1.5}, 0},
      {"0:1:0", ListError::zero_step, {}, 0},
      {"0.1,0:1:-0", ListError::zero_step, {}, 4},
      {"", ListError::bad_item, {}, 0},
      {"0.4,", ListError::bad_item, {}, 4},
      {",0.4", ListError::bad_item, {}, 0},
      {"0.4,,0.5", ListError::bad_item, {}, 4},
      {"abc", ListError::bad_item, {}, 0},
      {"0.4x", ListError::bad_item, {}, 0},
      {" 0.4", ListError::bad_item, {}, 0},
      {"0.4 ", ListError::bad_item, {}, 0},
      {"+-0.4", ListError::bad_item, {}, 0},
      {"++0.4", ListError::bad_item, {}, 0},
      {"nan", ListError::bad_item, {}, 0},
      {"0.1,inf", ListError::bad_item, {}, 4},
      {"0:1", ListError::bad_item, {}, 0},
      {"0:1:0.1:2", ListError::bad_item, {}, 0},
      {"0::0.1", ListError::bad_item, {}, 0},
      {"0:1:inf", ListError::bad_item, {}, 0},
      {"0:1e308:1e-308", ListError::too_many, {}, 0},
      // A range that goes away from TO.
      {"0.5:0.3:0.1", ListError::bad_item, {}, 0},
      {"0:1:-0.1", ListError::bad_item, {}, 0},
      // 100000 values are the most: 0:99999:1 is all of them.
      {"0:99999:1,1", ListError::too_many, {}, 10},
      {"0:100000:1", ListError::too_many, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("list \"") + c.list + "\"");
    Array<double> got;
    const char *bad = nullptr;
    const ListError e = parse_beta_list(c.list, got, &bad);
    EXPECT_EQ(static_cast<int>(e), static_cast<int>(c.error));
    if (c.error == ListError::none) {
      ASSERT_EQ(got.size(), c.values.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.values[i]) << "value " << i;
    } else {
      ASSERT_NE(bad, nullptr);
      EXPECT_EQ(bad - c.list, c.bad_at);
    }
  }
}

TEST(BetaList, RangeValuesNextToBetaAreBeta) {
  Array<double> got;
  ASSERT_NE(0.4 + 6.0 * 0.005, 0.43);
  ASSERT_EQ(parse_beta_list("0.4:0.46:0.005,0.43000000000000005", got, nullptr, 0.43),
            ListError::none);
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[6], 0.43);
  EXPECT_EQ(got[5], 0.425);
  EXPECT_EQ(got[7], 0.435);
  EXPECT_EQ(got[13], 0.43000000000000005);  // a number of the list stays as written
  got.clear();
  ASSERT_EQ(parse_beta_list("0.46:0.4:-0.005", got, nullptr, 0.43), ListError::none);
  EXPECT_EQ(got[6], 0.43);
  // 1e-9 steps away is the most.
  got.clear();
  ASSERT_EQ(parse_beta_list("0:3:1", got, nullptr, 1.0 + 5e-10), ListError::none);
  EXPECT_EQ(got[1], 1.0 + 5e-10);
  got.clear();
  ASSERT_EQ(parse_beta_list("0:3:1", got, nullptr, 1.0 + 2e-9), ListError::none);
  EXPECT_EQ(got[1], 1.0);
  // Within 1e-9 steps but far from beta for beta's own size: kept.
  got.clear();
  ASSERT_EQ(parse_beta_list("0.1:1e9:1e9", got, nullptr, 0.5), ListError::none);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 0.1);
  got.clear();
  ASSERT_EQ(parse_beta_list("0:3e6:1e6", got, nullptr, 1e6 + 1e-4), ListError::none);
  EXPECT_EQ(got[1], 1e6 + 1e-4);
  // beta 0 met by a range whose binary arithmetic would round off it.
  got.clear();
  ASSERT_NE(-0.3 + 3.0 * 0.1, 0.0);
  ASSERT_EQ(parse_beta_list("-0.3:0.3:0.1", got, nullptr, 0.0), ListError::none);
  EXPECT_EQ(got[3], 0.0);
  EXPECT_FALSE(std::signbit(got[3]));
  EXPECT_EQ(got[4], 0.1);
}

// Range values are the doubles nearest to the decimals FROM + i*STEP:
// held against the text of that decimal formed in integers, read by
// strtod.  Where FROM and STEP differ by hundreds of orders of magnitude
// the range is the binary FROM + i*STEP.
TEST(BetaList, RangeValuesAreTheDecimalsAsTyped) {
  struct Range {
    const char *list;
    long long from, step;  // in units of 10^-scale
    int scale;
    long count;
  };
  const Range ranges[] = {
      {"0.40:0.44:0.005", 400, 5, 3, 9},
      {"0.4:0.48:0.0005", 4000, 5, 4, 161},
      {"-1.5:1.5:0.001", -1500, 1, 3, 3001},
      {"7:-7:-0.07", 700, -7, 2, 201},
      {"1e-3:2e-3:1E-5", 100, 1, 5, 101},
      {"+12.5e-1:2.5:.125", 1250, 125, 3, 11},
      {"-0.000:0.3:0.1", 0, 1, 1, 4},
  };
  for (const Range &r : ranges) {
    SCOPED_TRACE(r.list);
    Array<double> got;
    ASSERT_EQ(parse_beta_list(r.list, got, nullptr), ListError::none);
    ASSERT_EQ(static_cast<long>(got.size()), r.count);
    for (long k = 0; k < r.count; ++k) {
      const long long m = r.from + k * r.step;
      char text[64];
      std::snprintf(text, sizeof text, "%s%llde-%d", m < 0 ? "-" : "", m < 0 ? -m : m, r.scale);
      const double want = std::strtod(text, nullptr);
      EXPECT_EQ(got[k], want) << text;
      EXPECT_EQ(std::signbit(got[k]), std::signbit(want)) << text;
    }
  }
  Array<double> got;
  ASSERT_EQ(parse_beta_list("0.40:0.44:0.005", got, nullptr), ListError::none);
  char label[beta_text_size];
  beta_text(got[2], label, sizeof label);
  EXPECT_STREQ(label, "0.41");
  beta_text(got[7], label, sizeof label);
  EXPECT_STREQ(label, "0.435");
  got.clear();
  ASSERT_EQ(parse_beta_list("1e-300:1e300:1e299", got, nullptr), ListError::none);
  ASSERT_EQ(got.size(), 11u);
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_EQ(got[k], 1e-300 + static_cast<double>(k) * 1e299) << k;
}

TEST(BetaList, AllowsExactlyTheLargestNumberOfValues) {
  Array<double> got;
  ASSERT_EQ(parse_beta_list("0:99999:1", got, nullptr), ListError::none);
  ASSERT_EQ(static_cast<long>(got.size()), max_beta_values);
  EXPECT_EQ(got.back(), 99999.0);
}

}  // namespace

namespace {

// The label of beta': it reads back to the same double, no shorter
// precision of at least six digits would, and it is "%lg"'s text where
// that reads back.
TEST(BetaText, ShortestExactLabelFromSixDigitsOn) {
  std::vector<double> xs = {0.43, 1.0, -0.5, 0.0, -0.0, 1e-3, 123456.0, 1234567.0,
                            0.4 + 6.0 * 0.005, 0.99995 + 7.0 * 0.000001, 0.1 + 0.2,
                            1.0 / 3.0, 0x1p-1074, 1.7976931348623157e308, 2.5e-310};
  unsigned long long u = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {  // xorshift: doubles of every size and 7 to 17 digits
    u ^= u << 13;
    u ^= u >> 7;
    u ^= u << 17;
    const double m = static_cast<double>(u >> 11) * 0x1p-53;
    xs.push_back((m - 0.5) * std::pow(10.0, static_cast<double>(static_cast<int>(u % 41) - 20)));
    xs.push_back(std::round(m * 1e6) / 1e6 + static_cast<double>(u % 7));
  }
  for (const double x : xs) {
    char got[beta_text_size], want[64];
    beta_text(x, got, sizeof got);
    EXPECT_EQ(std::strtod(got, nullptr), x) << got;
    EXPECT_EQ(std::signbit(std::strtod(got, nullptr)), std::signbit(x)) << got;
    int digits = 6;
    for (; digits <= 17; ++digits) {
      std::snprintf(want, sizeof want, "%.*g", digits, x);
      if (std::strtod(want, nullptr) == x) break;
    }
    EXPECT_STREQ(got, want);
    std::snprintf(want, sizeof want, "%lg", x);
    if (std::strtod(want, nullptr) == x) {
      EXPECT_STREQ(got, want);
    }
  }
}

}  // namespace
