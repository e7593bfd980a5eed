// The complements' peak curves from the series about the list values
// (peak.cpp) against the same curves evaluated entry by entry, on
// continuous energies: two modes whose balance makes a CV and a CHI
// peak inside the list, with tails of far energies (left out of the
// series and summed directly) and NaN energies in one case.  Every
// complement's refined position within twice the refinement's tolerance
// and its maximum to 1e-11 of its size, and the printed errors alike;
// the whole sample's peak bit for bit (it is evaluated directly either
// way); the series at 1 and 4 threads the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "jackrew.h"

namespace {

struct Case {
  const char *name;
  int jack, binw;
  double far_share;  // the share of points far out in energy
  bool nan_energy;
};

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

TEST(PeakSeries, ComplementCurvesAgreeWithTheDirectOnes) {
  const Case cases[] = {
      {"two modes", 20, 600, 0.0, false},
      {"with far tails", 13, 900, 0.01, false},
      {"a NaN energy", 6, 2000, 0.002, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::mt19937_64 gen(41);
    std::normal_distribution<double> lowmode(-60.0, 4.0), highmode(0.0, 4.0), noise(0.0, 0.3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const std::size_t ndat = static_cast<std::size_t>(k.jack) * static_cast<std::size_t>(k.binw);
    std::vector<double> e(ndat + 1, 0.0), o(ndat + 1, 0.0);
    for (std::size_t i = 1; i <= ndat; ++i) {
      const bool high = u(gen) < 0.5;
      e[i] = high ? highmode(gen) : lowmode(gen);
      o[i] = (high ? 1.0 : -1.0) + noise(gen);
      if (u(gen) < k.far_share) e[i] = 5000.0 + 1000.0 * u(gen);  // weighs little for beta' > beta
    }
    if (k.nan_energy) e[ndat / 2] = NAN;
    EnergyTable t;
    ASSERT_TRUE(build_table(e.data(), o.data(), k.jack, k.binw, &t).ok());
    Settings s;
    s.JACK = k.jack;
    s.beta = 1.0;
    s.N = s.NE = s.M = 1.0;
    Array<double> values;
    for (int i = 0; i <= 40; ++i) values.push_back(0.98 + 0.001 * i);
    PeakTrack track[2];
    ASSERT_TRUE(start_peaks(track, k.jack).ok());
    Reweighted rw;
    Array<double> scratch;
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_TRUE(reweight(t, values[i] - s.beta, rw, scratch).ok());
      track_peaks(s, track, static_cast<long>(i), rw, values[i]);
    }
    Peak direct[2], series[2], threaded[2];
    PeakSlots dslots, sslots, tslots;
    rova::Execution one, four;
    four.threads = 4;
    ASSERT_TRUE(find_peaks(s, t, s.beta, values, track, direct, &dslots, one, PeakCurves::direct).ok());
    ASSERT_TRUE(find_peaks(s, t, s.beta, values, track, series, &sslots, one, PeakCurves::series).ok());
    ASSERT_TRUE(
        find_peaks(s, t, s.beta, values, track, threaded, &tslots, four, PeakCurves::series).ok());
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c == 0 ? "CV" : "CHI");
      if (!k.nan_energy) {
        ASSERT_TRUE(direct[c].inside);
      }
      EXPECT_EQ(bits(direct[c].at), bits(series[c].at));
      EXPECT_EQ(bits(direct[c].max), bits(series[c].max));
      if (direct[c].inside) {
        EXPECT_NEAR(series[c].dat, direct[c].dat, 1e-4 * direct[c].dat);
        EXPECT_NEAR(series[c].dmax, direct[c].dmax, 1e-4 * direct[c].dmax);
      }
      for (std::size_t j = 0; j < dslots.at[c].size(); ++j) {
        const double a = dslots.at[c][j], b = sslots.at[c][j];
        EXPECT_EQ(std::isnan(a), std::isnan(b)) << "slot " << j;
        if (!std::isnan(a)) {
          EXPECT_NEAR(b, a, 2e-9) << "slot " << j;
          EXPECT_NEAR(sslots.max[c][j], dslots.max[c][j], 1e-11 * std::fabs(dslots.max[c][j]))
              << "slot " << j;
        }
        EXPECT_EQ(bits(sslots.at[c][j]), bits(tslots.at[c][j])) << "slot " << j;
        EXPECT_EQ(bits(sslots.max[c][j]), bits(tslots.max[c][j])) << "slot " << j;
      }
    }
  }
}

}  // namespace
