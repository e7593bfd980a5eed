// The -B list: ranges up and down, single values, steps that do not
// divide the range, and the lists that are refused.
#include <gtest/gtest.h>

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
      // FROM + i*STEP, not summed: 0.4 + 3*0.1 is 0.7000000000000001;
      // (0.7-0.4)/0.1 is 2.999999999999999, and TO is kept within half a step.
      {"0.4:0.7:0.1", ListError::none, {0.4, 0.4 + 0.1, 0.4 + 2.0 * 0.1, 0.4 + 3.0 * 0.1}, 0},
      {"0.4:0.46:0.02", ListError::none, {0.4, 0.4 + 0.02, 0.4 + 2.0 * 0.02, 0.4 + 3.0 * 0.02}, 0},
      {"1:0:-0.25", ListError::none, {1.0, 0.75, 0.5, 0.25, 0.0}, 0},
      // A step that does not divide the range: the last value is the one
      // within half a step of TO, on either side.
      {"0:1:0.3", ListError::none, {0.0, 0.3, 0.6, 0.3 * 3.0}, 0},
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
  EXPECT_EQ(got[5], 0.4 + 5.0 * 0.005);
  EXPECT_EQ(got[7], 0.4 + 7.0 * 0.005);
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
}

TEST(BetaList, AllowsExactlyTheLargestNumberOfValues) {
  Array<double> got;
  ASSERT_EQ(parse_beta_list("0:99999:1", got, nullptr), ListError::none);
  ASSERT_EQ(static_cast<long>(got.size()), max_beta_values);
  EXPECT_EQ(got.back(), 99999.0);
}

}  // namespace
