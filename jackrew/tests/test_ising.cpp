// Against exact physics: the 2D Ising model on a 4x4 periodic lattice.
// Its 2^16 configurations give the exact canonical averages at any beta;
// a run of the Ising example program at beta = 0.4, reweighted across
// 0.32..0.48, must agree with them within a few jackknife errors at every
// beta', and the peaks of CV and CHI with the exact maxima.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exact-ising.h"
#include "shell-output.h"

namespace {

using LD = long double;

// The number of configurations of each (E, |M|).
std::map<std::pair<int, int>, long> density_of_states() { return exact_ising::dos4x4(); }

// Per site as jackrew prints them with -e 16 -n 16 -m 16.
using Exact = exact_ising::Averages4;
Exact exact_at(const std::map<std::pair<int, int>, long> &g, LD b) {
  return exact_ising::averages4x4(g, b);
}

// The maximum of a smooth curve: a scan, then golden sections.
LD exact_peak(const std::map<std::pair<int, int>, long> &g, bool chi, LD lo, LD hi) {
  auto f = [&](LD b) { const Exact x = exact_at(g, b); return chi ? x.CHI : x.CV; };
  LD best = lo;
  for (LD b = lo; b <= hi; b += 0.001L)
    if (f(b) > f(best)) best = b;
  LD a = best - 0.001L, c = best + 0.001L;
  for (int i = 0; i < 100; ++i) {
    const LD m1 = a + (c - a) * 0.381966L, m2 = c - (c - a) * 0.381966L;
    if (f(m1) < f(m2))
      a = m1;
    else
      c = m2;
  }
  return (a + c) / 2;
}

TEST(Ising4x4, ReweightedEstimatesAndPeaksAgreeWithTheExactAverages) {
  const auto g = density_of_states();
  long total = 0;
  for (const auto &[em, n] : g) total += n;
  ASSERT_EQ(total, 65536);

  const std::string out =
      shell_output(std::string(ISING_BIN) + " -L 4 -b 0.4 -n 400000 -a wolff -r 7 | " + JACKREW_BIN +
          " -d 1000000 -j 20 -e 16 -n 16 -m 16 -b 0.4 -P -B 0.32:0.48:0.01");
  std::istringstream lines(out);
  std::string line;
  int results = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("# peak ", 0) == 0) {
      const bool chi = line.rfind("# peak CHI", 0) == 0;
      double at, dat, mx, dmx;
      ASSERT_EQ(std::sscanf(line.c_str() + 10, " beta= %lf %lf max= %lf %lf", &at, &dat, &mx, &dmx), 4)
          << line;
      const LD want = exact_peak(g, chi, 0.3L, 0.5L);
      const Exact x = exact_at(g, want);
      SCOPED_TRACE(line);
      EXPECT_GT(dat, 0.0);
      EXPECT_LT(dat, 0.01);
      EXPECT_NEAR(at, static_cast<double>(want), 4 * dat);
      EXPECT_NEAR(mx, static_cast<double>(chi ? x.CHI : x.CV), 4 * dmx);
      continue;
    }
    if (line[0] == '#') continue;
    double v[11];
    std::istringstream f(line);
    for (double &x : v) f >> x;
    ASSERT_TRUE(f) << line;
    ++results;
    const Exact x = exact_at(g, v[0]);
    const LD want[5] = {x.E, x.CV, x.O, x.CHI, x.BC};
    const char *name[5] = {"E", "CV", "O", "CHI", "BC"};
    for (int i = 0; i < 5; ++i) {
      const double err = v[2 + 2 * i];
      EXPECT_GT(err, 0.0) << name[i] << " at " << v[0];
      EXPECT_NEAR(v[1 + 2 * i], static_cast<double>(want[i]), 4 * err) << name[i] << " at " << v[0];
    }
  }
  EXPECT_EQ(results, 17);
}

}  // namespace
