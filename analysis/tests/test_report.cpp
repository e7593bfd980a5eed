// Report layout with and without the count columns, number forms, and a
// failed write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reference.h"
#include "rova-rar.h"
#include "testing.h"

namespace {

// Returns line n, counted from 1, with its newline. The line must exist: when find fails it
// returns npos, adding 1 wraps start to 0, and the search silently begins again at the top.
std::string line(const std::string &text, int n) {
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start + 1);
}

// Filled by position in the order E, dE, CV, dCV and so on, with the values that number forms get
// wrong: infinities, NaN, both zeros, and the smallest subnormal last, where the report prints
// more digits. At 15 digits sqrt(2) is 1.41421356237310, whose trailing zero is dropped, so the
// line shows 1.4142135623731.
JackEstimates sample_values() {
  return {std::sqrt(2.0), 1.64, -INFINITY, NAN, 0.0, -0.0, 1e-5, 123456789012345678.0, 1.64, 1e300,
          1e-300, 2.5, -3.0, 0.0001, 1e15, 1e16, 1.0 / 3.0, 2.0 / 3.0, INFINITY, 5e-324};
}

TEST(Report, LayoutMatchesTheReferenceWithAndWithoutCounts) {
  const JackEstimates r = sample_values();
  for (int verbose : {0, 1}) {
    Settings set;
    set.JACK = 10;
    set.N = 4.0;
    set.M = 2.0;
    set.NE = -0.5;
    set.beta = 0.123456789;
    set.VERBOSE = verbose;
    ref::Settings s;
    s.jack = 10;
    s.n = 4.0;
    s.m = 2.0;
    s.ne = -0.5;
    s.beta = 0.123456789;
    s.verbose = verbose;
    ref::Result want;
    want.binw = 2;
    // The reference takes the estimates as a bare array, so this order must agree with its
    // columns; a swapped pair would show up as a difference in layout.
    const double v[20] = {r.E,   r.dE,   r.CV, r.dCV, r.O,   r.dO,   r.CHI, r.dCHI, r.BC, r.dBC,
                          r.BCD, r.dBCD, r.LO, r.dLO, r.LOD, r.dLOD, r.EC,  r.dEC,  r.COV, r.dCOV};
    for (int i = 0; i < 20; ++i) want.v[i] = v[i];

    const std::string text = report_of(set, 2, r);
    EXPECT_EQ(text, ref::report(s, want));
    // The data count is derived, not passed in: a bin width of 2 times 10 groups gives 20.
    EXPECT_EQ(line(text, 1), "# N = 20 data. JACK =  10 groups\n");
    EXPECT_EQ(line(text, 2), "# Normalizations: NE= -0.5  beta= 0.123457 NM= 4 M= 2\n");
    const std::string l16 = line(text, 16);
    EXPECT_EQ(l16.rfind("0.123457  1.4142135623731 1.64  -inf nan  0 -0  1e-05 1.23456789012346e+17  ", 0),
              0u)
        << l16;
    if (verbose) {
      // The 39 characters are the last number, the four counts and the newline. Of the 20 data, 18
      // remain when one group of 2 is left out.
      EXPECT_EQ(l16.substr(l16.size() - 39), " 4.9406564584124654418e-324 20 18 2 10\n") << l16;
      EXPECT_NE(line(text, 14).find("dCOV            NDAT  NDATinBIN  BINWIDTH JACKGRPS\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(l16.substr(l16.size() - 28), " 4.9406564584124654418e-324\n") << l16;
      EXPECT_EQ(line(text, 14).substr(line(text, 14).size() - 6), " dCOV\n");
    }
  }
}

// The counts of many runs together pass 2^31: 22 runs of 10^8 pairs in
// one group each, or 22 groups of 10^8 pairs, must not wrap.
TEST(Report, CountsAbove2To31) {
  Settings set;
  set.JACK = 22;
  set.VERBOSE = 1;
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *f = open_memstream(&text, &size);
  ASSERT_NE(f, nullptr);
  // 22 groups of 10^8 make 2200000000, above the int limit of 2147483647. Leaving one group out
  // gives the 2100000000 looked for in the result line.
  EXPECT_EQ(print_header_lines(set, f, 100000000L, 1, 1), 0);
  EXPECT_EQ(print_result_line(set, f, 100000000L, "0.44", sample_values()), 0);
  std::fclose(f);
  const std::string got(text, size);
  std::free(text);
  EXPECT_EQ(got.substr(0, got.find('\n') + 1), "# N = 2200000000 data. JACK =  22 groups\n");
  EXPECT_NE(got.find(" 2200000000 2100000000 100000000 22\n"), std::string::npos) << got;
}

TEST(Report, FailedWriteIsReported) {
  // On Linux /dev/full opens normally and refuses each write with "no space left", so the failure
  // comes from the writing and not from the opening.
  std::FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Without a buffer the error reaches print_report itself; with one, a short report could sit in
  // memory and fail only at fclose, after the check. setvbuf has to come before any other use of
  // the stream.
  std::setvbuf(full, nullptr, _IONBF, 0);
  Settings set;
  set.JACK = 2;
  EXPECT_EQ(print_report(set, full, 1, sample_values()), -1);
  std::fclose(full);
}

}  // namespace
