// rova::Stream against jackstat's own computation on the same series, its
// binning levels and tau against an AR(1) process of known tau and against
// jacktau's Gamma method, merging against one stream fed every pair, and
// the saved states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "ising.h"
#include "jacktau.h"
#include "levels.h"
#include "paths.h"
#include "rova-rar.h"
#include "rova_stream.h"

namespace {

struct Series {
  std::vector<double> e, o;
};

// y_t = rho y_{t-1} + x_t with uniform x_t: the mean of y has
// tau_int = (1 + rho) / (2 (1 - rho)); O adds an independent uniform
// deviate to y.
Series ar1(long n, double rho, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  Series s;
  double y = 0.0;
  for (long i = 0; i < n; ++i) {
    y = rho * y + (static_cast<double>(g() >> 11) * 0x1p-53 - 0.5);
    const double u = static_cast<double>(g() >> 11) * 0x1p-53 - 0.5;
    s.e.push_back(-100.0 + y);
    s.o.push_back(1.0 + y + u);
  }
  return s;
}

// E and |M| of Metropolis sweeps of a 16x16 lattice at beta = 0.4, after
// 1000 sweeps to equilibrate.
Series ising_run(long n) {
  const int L = 16;
  std::vector<std::int8_t> spins(L * L);
  ising::cold_start(spins);
  ising::Engine g(2024);
  const ising::Thresholds t = ising::make_thresholds(0.4);
  Series s;
  for (long i = -1000; i < n; ++i) {
    ising::metropolis_sweep(spins, L, t, g);
    if (i < 0) continue;
    long E = 0, M = 0;
    for (int y = 0; y < L; ++y)
      for (int x = 0; x < L; ++x) {
        const int si = spins[y * L + x];
        M += si;
        E -= si * (spins[y * L + (x + 1) % L] + spins[((y + 1) % L) * L + x]);
      }
    s.e.push_back(static_cast<double>(E));
    s.o.push_back(static_cast<double>(M < 0 ? -M : M));
  }
  return s;
}

rova::Stream make(const rova::StreamSettings &ss) {
  rova::Stream s;
  const rova::Status st = rova::Stream::create(ss, &s);
  EXPECT_TRUE(st.ok()) << st.text;
  return s;
}

rova::StreamResult result_of(const rova::Stream &s, bool levels = false) {
  rova::StreamResult r;
  const rova::Status st = s.result(&r, levels);
  EXPECT_TRUE(st.ok()) << st.text;
  return r;
}

std::vector<unsigned char> saved(const rova::Stream &s) {
  std::vector<unsigned char> b(s.saved_size());
  EXPECT_TRUE(s.save(b.data(), b.size()).ok());
  return b;
}

// jackstat's own steps on the series.
JackEstimates jackstat_of(const Settings &set, const Series &x) {
  Analysis run;
  const Status st = start_analysis_of(set, x.e.data(), x.o.data(), static_cast<long>(x.e.size()), &run);
  EXPECT_TRUE(st.ok()) << st.text;
  accumulate(run.edat, run.odat, set.JACK, run.binw, run.mom);
  const JackEstimates r = compute_estimates(set, run.binw, run.mom, run.est);
  free_analysis(&run);
  return r;
}

// With binw = n / JACK the groups are jackstat's: every value within a
// millionth of its error, E and the cumulants to 1e-12 relative, every
// error to 1e-6 relative.
TEST(Stream, AgreesWithJackstat) {
  struct Case {
    const char *name;
    Series x;
    Settings set;
  } cases[] = {
      {"ar1", ar1(100003, 0.9, 1), {.JACK = 20, .N = 1.0, .M = 1.0, .NE = 1.0, .beta = 0.5}},
      {"ising", ising_run(40000), {.JACK = 10, .N = 256.0, .M = 256.0, .NE = 256.0, .beta = 0.4}},
  };
  for (const Case &c : cases) {
    const long n = static_cast<long>(c.x.e.size());
    const rova::StreamSettings ss{.JACK = c.set.JACK, .N = c.set.N, .M = c.set.M, .NE = c.set.NE,
                                  .beta = c.set.beta, .binw = n / c.set.JACK};
    rova::Stream s = make(ss);
    s.add(c.x.e, c.x.o);
    const rova::StreamResult r = result_of(s);
    // The levels change nothing of the estimates.
    rova::StreamSettings bare = ss;
    bare.levels = false;
    rova::Stream t = make(bare);
    t.add(c.x.e, c.x.o);
    const rova::StreamResult rt = result_of(t);
    EXPECT_EQ(0, std::memcmp(r.value, rt.value, sizeof r.value));
    EXPECT_EQ(0, std::memcmp(r.error, rt.error, sizeof r.error));
    EXPECT_EQ(r.used, n / c.set.JACK * c.set.JACK);
    EXPECT_EQ(r.group_pairs, n / c.set.JACK);
    double jv[10], je[10];
    rova::split(jackstat_of(c.set, c.x), jv, je);
    for (int k = 0; k < 10; ++k) {
      SCOPED_TRACE(std::string(c.name) + " " + rova::estimator_names[k]);
      EXPECT_LE(std::fabs(r.value[k] - jv[k]), 1e-6 * je[k]);
      EXPECT_LE(std::fabs(r.error[k] - je[k]), 1e-6 * je[k]);
      if (k == 0 || k == 4 || k == 8) {
        EXPECT_LE(std::fabs(r.value[k] - jv[k]), 1e-12 * std::fabs(jv[k]));
      }
    }
  }
}

// The binning table against jacktau's (textbook jackknife over the same
// bins) and tau against the exact tau of AR(1) and jacktau's Gamma method.
TEST(Stream, BinningAndTau) {
  const double rho = 0.8, exact_tau = (1 + rho) / (2 * (1 - rho));  // 4.5
  const Series x = ar1(1 << 20, rho, 3);
  const Settings set{.JACK = 20};
  rova::Stream s = make({.JACK = 20});
  s.add(x.e, x.o);
  const rova::StreamResult r = result_of(s, true);
  ASSERT_GE(r.levels, 10);
  const long n = static_cast<long>(x.e.size());
  const tau::Sample smp{x.e.data() - 1, x.o.data() - 1, n, SampleWidth::f64};
  tau::Binning bins;
  ASSERT_TRUE(tau::binning(set, smp, &bins).ok());
  // Both tables run over widths 1, 2, 4, ... here (n is a power of two);
  // the linearised error and the jackknife error agree to the
  // nonlinearity, far below the noise of either.
  for (int l = 0; l < r.levels && l < bins.levels; ++l) {
    ASSERT_EQ(r.level[l].width, bins.width[l]);
    for (int k = 0; k < 10; ++k)
      if (r.level[l].bins >= 1000) {
        EXPECT_NEAR(r.level[l].error[k], bins.error[l][k], 2e-3 * bins.error[l][k]) << k << " " << l;
      }
  }
  tau::Study st;
  ASSERT_TRUE(tau::analyse(set, smp, 1.5, &st).ok());
  for (int k : {0}) {  // E: linear in y
    SCOPED_TRACE(rova::estimator_names[k]);
    EXPECT_GE(r.plateau[k], 0);
    EXPECT_NEAR(r.tau[k], exact_tau, 0.15 * exact_tau);
    EXPECT_NEAR(r.tau[k], st.r[k].tau, 0.15 * st.r[k].tau);
  }
  // jacktau's rule on the largest tau: floor(n / (20 tau)), at most 100.
  EXPECT_EQ(r.suggested_jack, 100);
  tau::release(&st);
}

TEST(Stream, IsingTauAgreesWithGammaMethod) {
  const Series x = ising_run(1 << 17);
  const Settings set{.JACK = 10, .N = 256.0, .M = 256.0, .NE = 256.0, .beta = 0.4};
  rova::Stream s = make({.JACK = 10, .N = 256.0, .M = 256.0, .NE = 256.0, .beta = 0.4});
  s.add(x.e, x.o);
  const rova::StreamResult r = result_of(s, true);
  const tau::Sample smp{x.e.data() - 1, x.o.data() - 1, static_cast<long>(x.e.size()), SampleWidth::f64};
  tau::Study st;
  ASSERT_TRUE(tau::analyse(set, smp, 1.5, &st).ok());
  for (int k : {0, 1, 2, 3}) {
    SCOPED_TRACE(rova::estimator_names[k]);
    EXPECT_NEAR(r.tau[k], st.r[k].tau, 0.3 * st.r[k].tau);
  }
  tau::release(&st);
}

// Memory stays bounded: after a million pairs the automatic width holds
// from JACK*16 to 2*JACK*16 - 1 bins of a power of two.
TEST(Stream, AutomaticWidthIsBounded) {
  const Series x = ar1(1000000, 0.5, 5);
  rova::Stream s = make({.JACK = 10});
  s.add(x.e, x.o);
  const rova::StreamResult r = result_of(s);
  EXPECT_GE(r.bins, 160);
  EXPECT_LT(r.bins, 320);
  EXPECT_EQ(r.binw & (r.binw - 1), 0);
  EXPECT_EQ(r.pairs, 1000000);
  EXPECT_EQ(r.bins, 1000000 / r.binw);
  EXPECT_LT(s.saved_size(), std::size_t{2} << 20);
}

// Pieces that end at bin boundaries of the final width merge into the
// very state of one stream fed every pair, in automatic and fixed widths,
// whatever widths the pieces had.
TEST(Stream, MergeEqualsOneStream) {
  const Series x = ar1(50000, 0.9, 9);
  struct Case {
    long binw;
    std::vector<long> cuts;  // piece boundaries
  } cases[] = {
      {0, {10240, 50000}},           // 20000 pairs: width 256 at the end (195 bins)
      {0, {128, 30720, 50000}},      // a short first piece of width 1
      {0, {40960, 49920, 50000}},    // pieces of widths 128, 32 and 1
      {100, {300, 20000, 50000}},
      {7, {7, 14, 50000}},
  };
  for (const Case &c : cases)
  for (bool levels : {true, false}) {
    SCOPED_TRACE(std::to_string(c.binw) + (levels ? " with levels" : " without levels"));
    const rova::StreamSettings ss{.JACK = 10, .binw = c.binw, .levels = levels};
    rova::Stream whole = make(ss);
    whole.add(x.e, x.o);
    rova::Stream merged;
    long from = 0;
    for (long cut : c.cuts) {
      rova::Stream piece = make(ss);
      piece.add(x.e.data() + from, x.o.data() + from, cut - from);
      if (!merged.started())
        merged = std::move(piece);
      else
        ASSERT_TRUE(merged.merge(piece).ok());
      from = cut;
    }
    EXPECT_EQ(saved(whole), saved(merged));
    EXPECT_EQ(result_of(merged).uneven_bins, 0);
  }
}

// The plain path, every pair alone through the counter, gives the state
// of the block paths: pairs added one at a time (which wait for a block
// of them) and as arrays (which a stream without levels takes eight at a
// time, and one with levels 128 at a time where its bin has room for
// them), whatever the width, the levels and the cuts between the arrays.
TEST(Stream, OneByOneAsArrays) {
  const Series x = ar1(30011, 0.8, 12);
  for (long binw : {0L, 1L, 5L, 8L, 12L, 128L, 300L, 1000L, 4099L})
    for (bool levels : {false, true}) {
      SCOPED_TRACE(std::to_string(binw) + (levels ? " with levels" : ""));
      const rova::StreamSettings ss{.JACK = 3, .binw = binw, .levels = levels};
      rova::Stream plain = make(ss), one = make(ss), arrays = make(ss);
      rova::stream_paths::use_blocks(false);
      for (std::size_t i = 0; i < x.e.size(); ++i) plain.add(x.e[i], x.o[i]);
      const std::vector<unsigned char> want = saved(plain);
      rova::stream_paths::use_blocks(true);
      for (std::size_t i = 0; i < x.e.size(); ++i) one.add(x.e[i], x.o[i]);
      long from = 0;
      for (long cut : {3L, 11L, 12L, 4099L, 20000L, 30011L}) {
        arrays.add(x.e.data() + from, x.o.data() + from, cut - from);
        from = cut;
        if (cut == 4099L) {  // a pair alone between two arrays
          arrays.add(x.e[4099], x.o[4099]);
          ++from;
        }
      }
      EXPECT_EQ(want, saved(one));
      EXPECT_EQ(want, saved(arrays));
    }
}

// A seam inside a bin: a's partial bin becomes a bin of its own, the
// result says so, and every pair is still counted.
TEST(Stream, UnevenSeam) {
  const Series x = ar1(20000, 0.5, 4);
  rova::Stream a = make({.JACK = 10, .binw = 100}), b = make({.JACK = 10, .binw = 100});
  a.add(x.e.data(), x.o.data(), 10050);
  b.add(x.e.data() + 10050, x.o.data() + 10050, 9950);
  ASSERT_TRUE(a.merge(b).ok());
  const rova::StreamResult r = result_of(a);
  EXPECT_EQ(r.pairs, 20000);
  EXPECT_EQ(r.bins, 200);
  // a's 100 bins, its 50 last pairs as a bin, b's 99 bins; b's last 50
  // pairs are the partial bin.
  EXPECT_EQ(r.uneven_bins, 1);
  EXPECT_EQ(r.used, 19950);
}

TEST(Stream, Refusals) {
  rova::Stream s;
  EXPECT_EQ(rova::Stream::create({.JACK = 0}, &s).fault, rova::Fault::settings);
  EXPECT_EQ(rova::Stream::create({.JACK = 2, .binw = -1}, &s).fault, rova::Fault::settings);
  EXPECT_EQ(s.status().fault, rova::Fault::bad_input);
  rova::Stream a = make({.JACK = 10}), b = make({.JACK = 10, .N = 2.0});
  EXPECT_EQ(a.merge(b).fault, rova::Fault::settings);
  a.add(1.0, 2.0);
  rova::StreamResult r;
  const rova::Status st = a.result(&r);
  EXPECT_EQ(st.fault, rova::Fault::too_few_pairs);
  EXPECT_STREQ(st.text, "Only ndat= 1 data read. JACK= 10, binw=ndat/JACK= 0");
}

// Saved and loaded, a state is the same state: the same bytes again, the
// same result bits, and it goes on as the original does.  Every prefix of
// the bytes, and bytes changed in the header, are refused with a status.
TEST(Stream, SaveAndLoad) {
  const Series x = ar1(30000, 0.7, 6);
  for (long binw : {0L, 37L, -1L}) {
    // -1: the automatic width without levels.
    rova::Stream s = make({.JACK = 5, .beta = 0.3, .binw = binw < 0 ? 0 : binw, .levels = binw >= 0});
    s.add(x.e.data(), x.o.data(), 20001);
    const std::vector<unsigned char> bytes = saved(s);
    rova::Stream t;
    ASSERT_TRUE(rova::Stream::load(bytes.data(), bytes.size(), &t).ok());
    EXPECT_EQ(bytes, saved(t));
    s.add(x.e.data() + 20001, x.o.data() + 20001, 9999);
    t.add(x.e.data() + 20001, x.o.data() + 20001, 9999);
    EXPECT_EQ(saved(s), saved(t));
    const rova::StreamResult rs = result_of(s, true), rt = result_of(t, true);
    EXPECT_EQ(0, std::memcmp(rs.value, rt.value, sizeof rs.value));
    EXPECT_EQ(0, std::memcmp(rs.error, rt.error, sizeof rs.error));
    for (std::size_t len = 0; len < bytes.size(); len += (len < 200 ? 1 : 97)) {
      rova::Stream u;
      const rova::Status st = rova::Stream::load(bytes.data(), len, &u);
      EXPECT_FALSE(st.ok()) << len;
      EXPECT_FALSE(u.started());
    }
  }
  rova::Stream s = make({});
  const std::vector<unsigned char> good = saved(s);
  struct Bad {
    std::size_t at;
    unsigned char value;
    const char *text;
  } bad[] = {
      {0, 'X', "Not a saved stream state"},
      {8, 2, "Saved stream state of an unknown version 2"},
      {12, 0, "Inconsistent saved stream state"},  // JACK 0
  };
  for (const Bad &b : bad) {
    std::vector<unsigned char> v = good;
    v[b.at] = b.value;
    rova::Stream u;
    const rova::Status st = rova::Stream::load(v.data(), v.size(), &u);
    EXPECT_STREQ(st.text, b.text);
  }
  std::vector<unsigned char> longer = good;
  longer.push_back(0);
  rova::Stream u;
  EXPECT_STREQ(rova::Stream::load(longer.data(), longer.size(), &u).text, "Inconsistent saved stream state");
}

// The block paths of add(), at the baseline and in the vector code, give
// the bits of the plain path (every pair alone, at the baseline): the
// saved states agree byte for byte, automatic and fixed widths.
class StreamAtLevel : public AtLevels<rova::Isa::baseline, rova::Isa::avx2> {};
TEST_P(StreamAtLevel, SameStateAsPlainPath) {
  const Series x = ar1(70001, 0.95, 8);
  for (long binw : {0L, 1000L, 3L, -1L}) {
    auto state = [&](rova::Isa level) {
      rova::isa_override(level);
      rova::Stream s = make({.JACK = 7, .binw = binw < 0 ? 0 : binw, .levels = binw >= 0});
      s.add(x.e.data(), x.o.data(), 12345);
      for (long i = 12345; i < 12400; ++i) s.add(x.e[static_cast<std::size_t>(i)], x.o[static_cast<std::size_t>(i)]);
      s.add(x.e.data() + 12400, x.o.data() + 12400, 70001 - 12400);
      return saved(s);
    };
    rova::stream_paths::use_blocks(false);
    const std::vector<unsigned char> plain = state(rova::Isa::baseline);
    rova::stream_paths::use_blocks(true);
    EXPECT_EQ(plain, state(GetParam())) << binw;
  }
}
ROVA_AT_EVERY_LEVEL(StreamAtLevel);

}  // namespace
