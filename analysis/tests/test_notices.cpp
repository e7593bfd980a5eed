// The notices as data and their text: every kind written as the programs
// have always printed it, and where each is due.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "notices.h"

namespace {

// Text is collected through open_memstream, which allocates the buffer itself and leaves it to the
// caller to free. A failed write_notices is recorded by EXPECT_EQ but does not stop the helper, so
// the text still comes back for comparison.
std::string text_of(const Notices &n, const char *prog) {
  char *buf = nullptr;
  std::size_t len = 0;
  std::FILE *f = open_memstream(&buf, &len);
  EXPECT_EQ(write_notices(f, prog, n), 0);
  std::fclose(f);
  // buf and len are guaranteed current only after a flush or close, so the string is built after
  // fclose; built earlier it could be empty or cut short.
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(Notices, EveryKindHasTheProgramsText) {
  Notices n;
  // The beta' 0.45999999999999996 must come out with all its digits, where a plain %g would print
  // 0.46. The set letter '\0' leaves out the "set X" part that 'B' brings on the next line.
  ASSERT_TRUE(add_thin_sample(&n, '\0', 0.45999999999999996, 2.5, 1000).ok());
  ASSERT_TRUE(add_thin_sample(&n, 'B', 1.5, 0.125, 400).ok());
  ASSERT_TRUE(add_overlap(&n, 'A', 0.0123456, 0.41, 0.55).ok());
  ASSERT_TRUE(add_outsized_pair(&n, '\0', "runs/odd.txt", 101, 1e20, 0.5, 0.00181818, 0.4).ok());
  // Slot 1 is finite but not windowed and brings the CV notice. Slot 9 is false in both arrays and
  // brings none, which the total of seven notices confirms. The length 51 gives n/2 = 25 by
  // integer division.
  const bool finite[10] = {true, true, true, true, true, true, true, true, true, false};
  const bool windowed[10] = {true, false, true, true, true, true, true, true, true, false};
  ASSERT_TRUE(add_tau_notices(&n, finite, windowed, 51, 4, 3, 12.3456).ok());
  const double values[] = {0.1, 0.2, 0.3, 0.4, 0.5};
  // Neighbouring flags merge into one range: 1, 1, 0, 1, 0 over 0.1 to 0.5 gives "0.1 to 0.2" and
  // the single point "0.4", hence two ranges.
  const unsigned char flag[] = {1, 1, 0, 1, 0};
  ASSERT_TRUE(add_understated(&n, values, flag, 5, 300).ok());
  EXPECT_EQ(text_of(n, "prog"),
            "prog: beta'= 0.45999999999999996: effective sample 2.5 of 1000 points used, below 1%\n"
            "prog: set B beta'= 1.5: effective sample 0.125 of 400 points used, below 1%\n"
            "prog: set A overlap 0.0123 between beta= 0.41 and beta= 0.55, below 0.03: the curve "
            "between them is unreliable\n"
            "prog: runs/odd.txt: pair 101 (E= 1e+20) carries a share 0.5 of the weight at beta= "
            "0.4, where one pair can carry at most 0.00182: the free energies are unreliable\n"
            "prog: no window up to n/2 = 25 for CV: its values are those at W = 25; the run is "
            "too short for its autocorrelations.\n"
            "prog: the run is too short for reliable errors: fewer than 10 groups of 20 tau_int "
            "(tau_int = 12.3, of CHI).\n"
            "prog: effective sample below a third of the 300 pairs used at beta' 0.1 to 0.2, 0.4: "
            "errors may be understated there\n");
  ASSERT_EQ(n.list.size(), 7u);
  EXPECT_EQ(n.list[6].kind, NoticeKind::understated);
  ASSERT_EQ(n.list[6].count, 2u);
  // A notice does not hold its ranges: first is an offset into the shared n.ranges and count says
  // how many follow, so the second range sits at first + 1.
  EXPECT_EQ(n.ranges[n.list[6].first + 1].lo, 0.4);
  EXPECT_EQ(n.list[4].estimator, 1);
  // The notice keeps the full 12.3456; rounding to 12.3 happens only when the text is written.
  EXPECT_EQ(n.list[5].value, 12.3456);
  // Without a program name the text starts with the notice.
  Notices one;
  ASSERT_TRUE(add_thin_sample(&one, '\0', 2.0, 1.0, 101).ok());
  EXPECT_EQ(text_of(one, nullptr), "beta'= 2: effective sample 1 of 101 points used, below 1%\n");
}

// The thresholds as the programs apply them: below 1 % and below a third
// strictly, a NaN effective sample thin for neither, a NaN overlap due.
TEST(Notices, AreDueStrictlyBelowTheirBounds) {
  Notices n;
  const double values[] = {1, 2, 3, 4, 5};
  // With 100 points the bounds are 1 and 33.33...: 1.0 is not thin but 0.999 is, and 33.34 passes
  // while 33.33 does not. The low values at 1, 2 and 4 therefore form the ranges 1 to 2 and 4
  // alone.
  const double ess[] = {1.0, 0.999, 33.34, 33.33, NAN};
  ASSERT_TRUE(add_curve_notices(&n, values, ess, 5, 100).ok());
  ASSERT_EQ(n.list.size(), 2u);
  EXPECT_EQ(n.list[0].kind, NoticeKind::thin_sample);
  EXPECT_EQ(n.list[0].lo, 2.0);
  EXPECT_EQ(n.list[1].kind, NoticeKind::understated);
  ASSERT_EQ(n.list[1].count, 2u);
  EXPECT_EQ(n.ranges[n.list[1].first].lo, 1.0);
  EXPECT_EQ(n.ranges[n.list[1].first].hi, 2.0);
  EXPECT_EQ(n.ranges[n.list[1].first + 1].lo, 4.0);

  Notices x;
  // For 300 points the bounds are 3 and 100. Only a[0] = 0.5 falls below them, which gives one
  // notice for set A and one that carries no set letter.
  const double a[] = {0.5, 200.0}, b[] = {200.0, 200.0};
  ASSERT_TRUE(add_crossing_notices(&x, values, a, b, 2, 300).ok());
  ASSERT_EQ(x.list.size(), 2u);
  EXPECT_EQ(x.list[0].set, 'A');
  EXPECT_EQ(x.list[1].set, '\0');

  Notices o;
  ASSERT_TRUE(add_overlap(&o, '\0', 0.03, 1, 2).ok());
  EXPECT_TRUE(o.list.empty());
  // A plain "overlap < 0.03" is false for NaN, so this case holds only while the comparison is
  // written to let NaN through as due.
  ASSERT_TRUE(add_overlap(&o, '\0', NAN, 1, 2).ok());
  EXPECT_EQ(o.list.size(), 1u);
}

}  // namespace
