// Accumulation, estimators and report against the worked example and
// against the plain reference computation of reference.h, bit for bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reference.h"
#include "rova-rar.h"
#include "testing.h"

namespace {

// The 17 group arrays over [1..jack]: plain vectors with an unused slot 0.
struct Arrays {
  // Arrays 0 to 8 back the moments and 9 to 16 the estimators. mom and est point into these
  // vectors, so store must not be resized, and a copied Arrays would still point into the
  // original.
  std::vector<std::vector<double>> store;
  Moments mom;
  Estimators est;
  explicit Arrays(int jack) : store(17, std::vector<double>(static_cast<std::size_t>(jack) + 1, 0.0)) {
    double *p[17];
    for (int i = 0; i < 17; ++i) p[i] = store[static_cast<std::size_t>(i)].data();
    mom = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
    est = {p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16]};
  }
};

// The settings of the case at hand, as the program copies them from its
// options.
Settings current;

// Call this before run, compute_estimates or report_of: they are handed the shared current, which
// otherwise keeps the settings of the previous case.
void use_settings(const ref::Settings &s) {
  current.JACK = s.jack;
  current.N = s.n;
  current.M = s.m;
  current.NE = s.ne;
  current.beta = s.beta;
  current.maxdat = s.maxdat;
  current.VERBOSE = s.verbose;
}

// Shifts the points up by one, because the code under test counts them from 1 as it does groups.
std::vector<double> handle(const std::vector<double> &v) {
  std::vector<double> h(v.size() + 1, 0.0);
  for (std::size_t i = 0; i < v.size(); ++i) h[i + 1] = v[i];
  return h;
}

// The order matters: accumulate fills the moments that compute_estimates then reads. Integer
// division drops the points that do not fill a group, and E must hold at least jack points or binw
// becomes 0.
JackEstimates run(const std::vector<double> &E, const std::vector<double> &O, int jack,
                  Arrays *a) {
  const std::vector<double> e = handle(E), o = handle(O);
  const int binw = static_cast<int>(E.size()) / jack;
  accumulate(e.data(), o.data(), jack, binw, a->mom);
  return compute_estimates(current, binw, a->mom, a->est);
}

// Same order as v in ref::Result: value i sits at 2i and its error at 2i+1, so one index compares
// both sides.
double field(const JackEstimates &r, int i) {
  const double v[20] = {r.E,   r.dE,   r.CV, r.dCV, r.O,   r.dO,   r.CHI, r.dCHI, r.BC, r.dBC,
                        r.BCD, r.dBCD, r.LO, r.dLO, r.LOD, r.dLOD, r.EC,  r.dEC,  r.COV, r.dCOV};
  return v[i];
}

// Four points (1,1), (3,3), (2,2), (6,4) in two groups.  The per-group
// moments and the results below are worked out by hand.
const std::vector<double> wE{1, 3, 2, 6}, wO{1, 3, 2, 4};

// A group's moments are means over the points outside it. For group 1, E is (2+6)/2 = 4, E2 is
// (4+36)/2 = 20, and cvJ is 20 - 4*4 = 4.
TEST(WorkedExample, GroupMomentsAndResults) {
  ref::Settings s;
  s.jack = 2;
  use_settings(s);
  Arrays a(2);
  const JackEstimates r = run(wE, wO, 2, &a);

  // group 1 is left with (2,2), (6,4); group 2 with (1,1), (3,3)
  EXPECT_EQ(a.mom.E[1], 4.0);
  EXPECT_EQ(a.mom.E2[1], 20.0);
  EXPECT_EQ(a.est.cvJ[1], 4.0);
  EXPECT_EQ(a.mom.O[1], 3.0);
  EXPECT_EQ(a.mom.O2[1], 10.0);
  EXPECT_EQ(a.est.chiJ[1], 1.0);
  EXPECT_EQ(a.mom.E[2], 2.0);
  EXPECT_EQ(a.mom.E2[2], 5.0);
  EXPECT_EQ(a.est.cvJ[2], 1.0);
  EXPECT_EQ(a.mom.O[2], 2.0);
  EXPECT_EQ(a.mom.O2[2], 5.0);
  EXPECT_EQ(a.est.chiJ[2], 1.0);
  EXPECT_EQ(a.mom.O4E[1], 784.0);  // (2^4*2 + 4^4*6) / 2
  // With O2 = 10, O4 = 136, E = 4, O2E = 52 and O4E = 784: (10*784 + 136*(10*4 - 2*52)) / 10^3 =
  // (7840 - 8704) / 1000.
  EXPECT_EQ(a.est.bcdJ[1], -0.864);
  // LOD is E - O2E/O2 = 4 - 52/10. It is left as a subtraction so that it rounds as the code does;
  // the literal -1.2 is a different double.
  EXPECT_EQ(a.est.lodJ[1], 4.0 - 5.2);

  EXPECT_EQ(r.E, 3.0);
  // The error is the root of the plain sum of squared deviations, with no division by the number
  // of groups: values 4 and 2 around 3 give sqrt(1+1).
  EXPECT_EQ(r.dE, std::sqrt(2.0));
  EXPECT_EQ(r.CV, 2.5);
  EXPECT_EQ(r.dCV, std::sqrt(4.5));
  EXPECT_EQ(r.O, 2.5);
  EXPECT_EQ(r.dO, std::sqrt(0.5));
  EXPECT_EQ(r.CHI, 1.0);
  EXPECT_EQ(r.dCHI, 0.0);
  // Both groups give the same ratio, 656/20^2 = 41/5^2 = 1.64, so the error is exactly 0.
  EXPECT_EQ(r.EC, 1.64);
  EXPECT_EQ(r.dEC, 0.0);
  EXPECT_EQ(r.COV, 1.0);
  EXPECT_EQ(r.dCOV, 0.0);

  const std::string text = report_of(current, 2, r);
  // Fifteen digits of sqrt(2) end in a zero, which %lg drops, hence the shorter 1.4142135623731.
  EXPECT_NE(text.find("\n1  3 1.4142135623731  2.5 2.12132034355964  2.5 0.707106781186548  1 0  "),
            std::string::npos)
      << text;
  // EC is printed with 20 digits, which shows the double nearest to 1.64. The newline directly
  // after COV's error holds because verbose is 0.
  EXPECT_NE(text.find("  1.6399999999999999023 0  1 0\n"), std::string::npos) << text;
}

TEST(WorkedExample, BetaScalesCvAndItsError) {
  ref::Settings s;
  s.jack = 2;
  s.beta = 2.0;
  use_settings(s);
  Arrays a(2);
  const JackEstimates r = run(wE, wO, 2, &a);
  // CV is scaled by beta*NE*beta = 4, so 2.5 becomes 10, and its error grows by the same factor.
  EXPECT_EQ(r.CV, 10.0);
  EXPECT_EQ(r.dCV, std::sqrt(4.5) * 4.0);  // 6*sqrt(2) up to the last bit
  EXPECT_NEAR(r.dCV, 6.0 * std::sqrt(2.0), 1e-14);
}

TEST(Estimates, OneGroupGivesNaNEverywhere) {
  ref::Settings s;
  s.jack = 1;
  use_settings(s);
  Arrays a(1);
  const JackEstimates r = run(wE, wO, 1, &a);
  // With one group nothing is left outside it, so the means are 0/0 and the NaN spreads to the 20
  // results.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isnan(field(r, i))) << i;
}

TEST(Estimates, ConstantAndZeroObservables) {
  const std::vector<double> E{1.5, -2, 3.25, 7, 0.5, 2, 11, -4};
  ref::Settings s;
  s.jack = 4;
  use_settings(s);
  {
    Arrays a(4);
    const JackEstimates r = run(E, std::vector<double>(8, 0.3), 4, &a);
    // A constant O leaves CHI at zero up to rounding, and COV divides by sqrt(CV*CHI). The other
    // 18 results must stay finite.
    EXPECT_FALSE(std::isfinite(r.COV));
    EXPECT_FALSE(std::isfinite(r.dCOV));
    for (int i = 0; i < 18; ++i) EXPECT_TRUE(std::isfinite(field(r, i))) << i;
  }
  {
    Arrays a(4);
    const JackEstimates r = run(E, std::vector<double>(8, 0.0), 4, &a);
    EXPECT_EQ(r.O, 0.0);
    EXPECT_EQ(r.CHI, 0.0);
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 16, 17}) EXPECT_TRUE(std::isfinite(field(r, i))) << i;
    // With O zero, BC, LO, LOD and COV each divide zero by zero, while E, CV, O, CHI and EC above
    // need no division by a moment of O.
    for (int i : {8, 9, 12, 13, 14, 15, 18, 19}) EXPECT_TRUE(std::isnan(field(r, i))) << i;
  }
}

// Random samples and settings: the fast accumulation, the estimators and
// the report must reproduce the reference bit for bit, and the built
// program, given the same settings as options, must print the reference's
// report.
struct Trial {
  ref::Settings s;
  // When false, s.m equals s.n, the value the program must fall back to without a positive -m.
  bool give_m;
  std::vector<double> E, O;
};

// The draws come from gen in a fixed order, so adding or moving one changes the later trials of
// both tests. t chooses the kind of sample.
Trial random_trial(std::mt19937_64 &gen, int t) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto pick = [&](std::initializer_list<double> l) {
    return *(l.begin() + static_cast<long>(gen() % l.size()));
  };
  Trial tr;
  const int npoints = 1 + static_cast<int>(gen() % 400);
  for (int i = 0; i < npoints; ++i) {
    if (t % 3 == 0) {  // integers as the pair streams write them
      tr.E.push_back(static_cast<double>(gen() % 10000));
      tr.O.push_back(static_cast<double>(gen() % 10000));
    } else {
      tr.E.push_back(-50.0 + 100.0 * unit(gen));
      tr.O.push_back((unit(gen) - 0.3) * std::pow(10.0, static_cast<double>(gen() % 7) - 3.0));
    }
  }
  // Never more groups than points, so binw is at least 1. A single group can occur, and its NaN
  // results are compared too.
  tr.s.jack = 1 + static_cast<int>(gen() % static_cast<unsigned>(std::min(npoints, 40)));
  tr.s.n = pick({1.0, 4.0, -2.0, 0.37, 1000.0, 16.0 * 16.0});
  tr.give_m = gen() % 2 == 0;
  tr.s.m = tr.give_m ? pick({2.0, 0.5, 123.456}) : tr.s.n;
  tr.s.ne = pick({1.0, 3.0, -1.5, 0.001, 64.0});
  tr.s.beta = pick({1.0, 0.44, 2.0, -0.7, 1.0 / 3.0});
  // One trial in four gets a limit from jack to jack + npoints - 1. It may cut the sample, but
  // never below one point per group.
  tr.s.maxdat = (gen() % 4 == 0) ? tr.s.jack + static_cast<int>(gen() % static_cast<unsigned>(npoints))
                                 : 100000;
  tr.s.verbose = static_cast<int>(gen() % 2);
  return tr;
}

// Hex floats and 17 significant digits both bring back the exact double, so the readers can be
// held to the original bits in either notation.
std::string sample_text(const Trial &tr, int t) {
  std::string text;
  char buf[128];
  for (std::size_t i = 0; i < tr.E.size(); ++i) {
    if (t % 2)
      std::snprintf(buf, sizeof buf, "%a %a\n", tr.E[i], tr.O[i]);
    else
      std::snprintf(buf, sizeof buf, "%.17g\t%.17g\n", tr.E[i], tr.O[i]);
    text += buf;
  }
  return text;
}

TEST(Estimates, BitIdenticalToTheReferenceOnRandomSamples) {
  std::mt19937_64 gen(20260101);
  for (int t = 0; t < 40; ++t) {
    const Trial tr = random_trial(gen, t);
    SCOPED_TRACE("trial " + std::to_string(t) + ", " + std::to_string(tr.E.size()) +
                 " points, JACK " + std::to_string(tr.s.jack) + ", maxdat " +
                 std::to_string(tr.s.maxdat));
    const std::string text = sample_text(tr, t);

    std::FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    const ref::Sample smp = ref::read_pairs(in, tr.s.maxdat);
    std::fclose(in);
    const ref::Result want = ref::jackknife(smp.e, smp.o, tr.s);

    use_settings(tr.s);
    // Slot 0 is unused and one slot is spare behind the last pair.
    std::vector<double> e(smp.e.size() + 2), o(smp.e.size() + 2);
    in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    const SampleRead got = read_sample(in, e.data(), o.data(), tr.s.maxdat);
    std::fclose(in);
    ASSERT_EQ(static_cast<std::size_t>(got.ndat), smp.e.size());
    // Checked against the generated values, not the reference's reading, so an error shared by
    // both readers would show. After a cut by maxdat these are the first ndat points.
    for (int i = 1; i <= got.ndat; ++i) {
      ASSERT_EQ(bits(e[static_cast<std::size_t>(i)]), bits(tr.E[static_cast<std::size_t>(i - 1)]));
      ASSERT_EQ(bits(o[static_cast<std::size_t>(i)]), bits(tr.O[static_cast<std::size_t>(i - 1)]));
    }

    const int binw = got.ndat / tr.s.jack;
    ASSERT_EQ(binw, want.binw);
    Arrays fast(tr.s.jack), plain(tr.s.jack);
    accumulate(e.data(), o.data(), tr.s.jack, binw, fast.mom);
    accumulate_plain(e.data(), o.data(), tr.s.jack, binw, plain.mom);
    // The first nine arrays are the moments. Comparing them before the estimators run tells a
    // fault in accumulation from one in the formulas.
    for (int i = 0; i < 9; ++i)
      for (int k = 1; k <= tr.s.jack; ++k)
        ASSERT_EQ(bits(fast.store[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]),
                  bits(plain.store[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]))
            << "moment " << i << " group " << k;

    const JackEstimates r = compute_estimates(current, binw, fast.mom, fast.est);
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(bits(field(r, i)), bits(want.v[i]))
          << "result " << i << ": " << hex(field(r, i)) << " reference " << hex(want.v[i]);
    // Weights of 1: every complement weighs ncomp.
    const std::vector<double> wsum(static_cast<std::size_t>(tr.s.jack) + 1,
                                   static_cast<double>((tr.s.jack - 1) * binw));
    // Runs on the moments of accumulate_plain and writes into plain.est, so the unweighted results
    // in fast.est stay untouched.
    const JackEstimates rw = compute_estimates_weighted(current, wsum.data(), current.beta, plain.mom, plain.est);
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(bits(field(rw, i)), bits(want.v[i]))
          << "weighted result " << i << ": " << hex(field(rw, i)) << " reference " << hex(want.v[i]);
    EXPECT_EQ(report_of(current, binw, r), ref::report(tr.s, want));
  }
}

TEST(Program, PrintsTheReferenceReportOnRandomSamples) {
  std::mt19937_64 gen(777);
  char path[] = "/tmp/jackstat-sample-XXXXXX";
  // mkstemp reserves a unique name; the descriptor is closed at once because each trial rewrites
  // the file through fopen.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (int t = 0; t < 12; ++t) {
    const Trial tr = random_trial(gen, t);
    const std::string text = sample_text(tr, t);
    std::FILE *f = std::fopen(path, "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    f = std::fopen(path, "r");
    const ref::Sample smp = ref::read_pairs(f, tr.s.maxdat);
    std::fclose(f);
    const std::string want = ref::report(tr.s, ref::jackknife(smp.e, smp.o, tr.s));

    char cmd[1024];
    // Without a positive -m the program must fall back to N; -m -5 and an
    // absent -d (here -d -1) take the fix-ups.
    std::snprintf(cmd, sizeof cmd, "'%s' %s -j %d -n %.17g -e %a -b %.17g -d %d %s%.17g '%s' 2>/dev/null",
                  JACKSTAT_BIN, tr.s.verbose ? "-v" : "", tr.s.jack, tr.s.n, tr.s.ne, tr.s.beta,
                  tr.s.maxdat == 100000 ? -1 : tr.s.maxdat, tr.give_m ? "-m " : "-m -",
                  tr.give_m ? tr.s.m : 5.0, path);
    SCOPED_TRACE(cmd);
    std::FILE *p = popen(cmd, "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output is read to its end before pclose, which returns 0 when the program exits with
    // success.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, want);
  }
  std::remove(path);
}

}  // namespace
