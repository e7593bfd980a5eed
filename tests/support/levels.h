// levels.h - tests that run once at every instruction-set level of isa.h:
// TEST_P(Suite, Name) with a fixture derived from AtEveryLevel (or
// AtLevels), and ROVA_AT_EVERY_LEVEL(Suite) once per suite.  A level that
// the processor or the build does not have is reported as skipped, not
// passed; so is a level at which the suite would prove nothing:
//   AtLevels<lowest, widest>  the levels from `lowest` to `widest` run;
//     below lowest the code under test is the suite's own oracle (a suite
//     that compares every level with the baseline has lowest avx2), above
//     widest the code has no variant of its own and would run widest's
//     again (code written for AVX2 alone has widest avx2).
#ifndef ROVA_TEST_LEVELS_H
#define ROVA_TEST_LEVELS_H

#include <gtest/gtest.h>

#include <string>

#include "isa.h"

template <rova::Isa Lowest = rova::Isa::baseline, rova::Isa Widest = rova::Isa::avx512>
class AtLevels : public ::testing::TestWithParam<rova::Isa> {
 protected:
  void SetUp() override {
    const rova::Isa level = GetParam();
    if (level < Lowest)
      GTEST_SKIP() << "level " << rova::isa_name(level)
                   << " runs the code this suite compares every level with";
    if (level > Widest)
      GTEST_SKIP() << "level " << rova::isa_name(level) << " has no code of its own here: it runs "
                   << rova::isa_name(Widest) << "'s";
    if (!rova::isa_supported(level))
      GTEST_SKIP() << "level " << rova::isa_name(level)
                   << " is not on this processor or not in this build";
    rova::isa_override(level);
  }
  void TearDown() override { rova::isa_reset(); }
};

using AtEveryLevel = AtLevels<>;

#define ROVA_AT_EVERY_LEVEL(Suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(Levels, Suite,                                                 \
                           ::testing::Values(rova::Isa::baseline, rova::Isa::avx2,        \
                                             rova::Isa::avx2_fma, rova::Isa::avx512),     \
                           [](const ::testing::TestParamInfo<rova::Isa> &level) {         \
                             return std::string(rova::isa_name(level.param));             \
                           })

#endif  // ROVA_TEST_LEVELS_H
