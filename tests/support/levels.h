// levels.h - tests that run once at every instruction-set level of isa.h:
// TEST_P(Suite, Name) with a fixture derived from AtEveryLevel, and
// ROVA_AT_EVERY_LEVEL(Suite) once per suite.  A level that the processor
// or the build does not have is reported as skipped, not passed.
#ifndef ROVA_TEST_LEVELS_H
#define ROVA_TEST_LEVELS_H

#include <gtest/gtest.h>

#include <string>

#include "isa.h"

class AtEveryLevel : public ::testing::TestWithParam<rova::Isa> {
 protected:
  void SetUp() override {
    if (!rova::isa_supported(GetParam()))
      GTEST_SKIP() << "level " << rova::isa_name(GetParam())
                   << " is not on this processor or not in this build";
    rova::isa_override(GetParam());
  }
  void TearDown() override { rova::isa_reset(); }
};

#define ROVA_AT_EVERY_LEVEL(Suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(Levels, Suite,                                                 \
                           ::testing::Values(rova::Isa::baseline, rova::Isa::avx2,        \
                                             rova::Isa::avx2_fma, rova::Isa::avx512),     \
                           [](const ::testing::TestParamInfo<rova::Isa> &level) {         \
                             return std::string(rova::isa_name(level.param));             \
                           })

#endif  // ROVA_TEST_LEVELS_H
