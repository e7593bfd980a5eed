// The table by group and energy, the weighted sums and the estimates:
// both table builders and both weight modes against the literal loops of
// the summation order in jackrew.h, bit for bit; the estimates against a
// long-double reweighting point by point; the peaks against a two-level
// system solved exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fastexp.h"
#include "levels.h"
#include "jackrew.h"
#include "rova-rar.h"

namespace {

// The bits of a double, every NaN alike: the sign of a NaN from two NaN
// operands depends on the machine code (see plain_nans in jackrew.h).
std::uint64_t bits(double x) {
  if (std::isnan(x)) return 0x7ff8000000000000u;
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// A sample as start_analysis holds it: handles over [1..ndat].
struct Sample {
  std::vector<double> e, o;  // slot 0 unused
  int jack, binw;
};

enum class Kind { small_integers, wide_integers, continuous, zeros_and_nans };

Sample random_sample(std::mt19937_64 &gen, Kind kind) {
  std::uniform_int_distribution<int> jd(1, 7), bd(1, 9), extra(0, 5);
  Sample s;
  s.jack = jd(gen);
  s.binw = bd(gen);
  const int ndat = s.jack * s.binw + extra(gen);
  std::normal_distribution<double> od(0.3, 1.0);
  std::uniform_int_distribution<int> small(-6, 6), wide(-3000000, 3000000), pick(0, 9);
  std::uniform_real_distribution<double> cont(-10.0, 10.0);
  s.e.assign(static_cast<std::size_t>(ndat) + 1, 0.0);
  s.o.assign(static_cast<std::size_t>(ndat) + 1, 0.0);
  for (std::size_t i = 1; i <= static_cast<std::size_t>(ndat); ++i) {
    double e = 0.0;
    switch (kind) {
      case Kind::small_integers: e = small(gen); break;
      case Kind::wide_integers: e = wide(gen); break;
      case Kind::continuous: e = cont(gen); break;
      case Kind::zeros_and_nans: {
        const int p = pick(gen);
        e = p == 0 ? NAN : p == 1 ? -0.0 : p == 2 ? 0.0 : small(gen);
        break;
      }
    }
    s.e[i] = e;
    s.o[i] = od(gen);
  }
  return s;
}

EnergyTable table_of(const double *e, const double *o, int jack, int binw) {
  EnergyTable t;
  EXPECT_TRUE(build_table(e, o, jack, binw, &t).ok());
  return t;
}
EnergyTable sorted_table_of(const double *e, const double *o, int jack, int binw) {
  EnergyTable t;
  EXPECT_TRUE(build_table_sorted(e, o, jack, binw, &t).ok());
  return t;
}

// ---- The table, literally ----
// The distinct energies: sorted, -0.0 as 0.0, one NaN level per NaN point
// in input order after the others.
struct LiteralEntry {
  double e, n, s1, s2, s4;
};

std::vector<std::vector<LiteralEntry>> literal_table(const Sample &s) {
  const long nused = static_cast<long>(s.jack) * s.binw;
  std::vector<double> levels;
  for (long j = 1; j <= nused; ++j)
    if (!std::isnan(s.e[static_cast<std::size_t>(j)])) levels.push_back(s.e[static_cast<std::size_t>(j)] + 0.0);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

  std::vector<std::vector<LiteralEntry>> t(static_cast<std::size_t>(s.jack));
  for (int g = 0; g < s.jack; ++g) {
    const long from = static_cast<long>(g) * s.binw + 1, to = static_cast<long>(g + 1) * s.binw;
    for (const double level : levels) {
      LiteralEntry c{level, 0.0, 0.0, 0.0, 0.0};
      for (long j = from; j <= to; ++j) {
        const double o = s.o[static_cast<std::size_t>(j)];
        if (s.e[static_cast<std::size_t>(j)] != level) continue;
        c.n += 1.0;
        c.s1 += o;
        c.s2 += o * o;
        c.s4 += (o * (o * o)) * o;
      }
      if (c.n > 0.0) t[static_cast<std::size_t>(g)].push_back(c);
    }
    for (long j = from; j <= to; ++j) {
      const double o = s.o[static_cast<std::size_t>(j)];
      if (std::isnan(s.e[static_cast<std::size_t>(j)]))
        t[static_cast<std::size_t>(g)].push_back({NAN, 1.0, o, o * o, (o * (o * o)) * o});
    }
  }
  return t;
}

void expect_table(const EnergyTable &t, const std::vector<std::vector<LiteralEntry>> &want) {
  ASSERT_EQ(t.first.size(), want.size() + 1);
  for (std::size_t g = 0; g < want.size(); ++g) {
    ASSERT_EQ(t.first[g + 1] - t.first[g], static_cast<long>(want[g].size())) << "group " << g;
    for (std::size_t m = 0; m < want[g].size(); ++m) {
      const std::size_t i = static_cast<std::size_t>(t.first[g]) + m;
      const LiteralEntry &w = want[g][m];
      EXPECT_EQ(bits(t.e[i]), bits(w.e)) << "group " << g << " entry " << m;
      EXPECT_EQ(bits(t.level[static_cast<std::size_t>(t.entry_level[i])]), bits(w.e));
      EXPECT_EQ(bits(t.n[i]), bits(w.n));
      EXPECT_EQ(bits(t.s1[i]), bits(w.s1));
      EXPECT_EQ(bits(t.s2[i]), bits(w.s2));
      EXPECT_EQ(bits(t.s4[i]), bits(w.s4));
    }
  }
  for (std::size_t l = 1; l < t.level.size(); ++l)
    if (!std::isnan(t.level[l])) {
      EXPECT_LT(t.level[l - 1], t.level[l]);
    }
}

TEST(Table, BothBuildersGiveTheLiteralTable) {
  std::mt19937_64 gen(11);
  const Kind kinds[] = {Kind::small_integers, Kind::wide_integers, Kind::continuous,
                        Kind::zeros_and_nans};
  for (int trial = 0; trial < 80; ++trial) {
    const Kind kind = kinds[trial % 4];
    const Sample s = random_sample(gen, kind);
    SCOPED_TRACE("trial " + std::to_string(trial));
    const auto want = literal_table(s);
    expect_table(table_of(s.e.data(), s.o.data(), s.jack, s.binw), want);
    expect_table(sorted_table_of(s.e.data(), s.o.data(), s.jack, s.binw), want);
  }
}

// The table counted from a sample kept narrow (16- and 32-bit integers)
// is the table of the same sample as doubles.
TEST(Table, CountedFromTheNarrowSampleAsFromDoubles) {
  std::mt19937_64 gen(16);
  std::uniform_int_distribution<int> small(-300, 300), wide(30000, 40000), jd(1, 7), bd(1, 30);
  for (int trial = 0; trial < 20; ++trial) {
    const int jack = jd(gen), binw = bd(gen), ndat = jack * binw + trial % 3;
    std::string text;
    for (int i = 0; i < ndat; ++i) {
      const int e = trial % 2 == 0 ? small(gen) : wide(gen);
      text += std::to_string(e) + " " + std::to_string(small(gen)) + "\n";
    }
    std::vector<double> e(static_cast<std::size_t>(ndat) + 1), o(e.size());
    std::vector<double> en(e.size()), on(e.size());
    std::FILE *in = fmemopen(text.data(), text.size(), "r");
    ASSERT_EQ(read_sample(in, e.data(), o.data(), ndat).ndat, ndat);
    std::fclose(in);
    SampleWidth width;
    in = fmemopen(text.data(), text.size(), "r");
    ASSERT_EQ(read_sample_narrow(in, en.data(), on.data(), ndat, &width).ndat, ndat);
    std::fclose(in);
    ASSERT_EQ(static_cast<int>(width),
              static_cast<int>(trial % 2 == 0 ? SampleWidth::i16 : SampleWidth::i32));
    EnergyTable narrow;
    bool counted = false;
    ASSERT_TRUE(build_table_narrow(en.data(), on.data(), width, jack, binw, &narrow, &counted).ok());
    ASSERT_TRUE(counted);
    Sample s{e, o, jack, binw};
    SCOPED_TRACE("trial " + std::to_string(trial));
    expect_table(narrow, literal_table(s));
  }
}

// ---- The sums, literally ----
// Point by point within each group: the weight of a point from its own
// energy, xmax from every used point, entries as in the literal table.
// The sums of every group under the shift xmax, entry by entry.
std::vector<WeightedSums> literal_groups(const Sample &s, double d, double xmax) {
  const auto table = literal_table(s);
  std::vector<WeightedSums> group(static_cast<std::size_t>(s.jack));
  for (std::size_t g = 0; g < group.size(); ++g) {
    WeightedSums a{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (const LiteralEntry &c : table[g]) {
      const double e = c.e;
      const double w = fastexp::weight_of(-(d * e) - xmax);
      const double we = w * e, we2 = w * (e * e), we3 = w * ((e * e) * e);
      const double we4 = w * (((e * e) * e) * e);
      a.W += w * c.n;
      a.O += w * c.s1;
      a.O2 += w * c.s2;
      a.O4 += w * c.s4;
      a.E += we * c.n;
      a.E2 += we2 * c.n;
      a.E4 += we4 * c.n;
      a.OE += we * c.s1;
      a.O2E += we * c.s2;
      a.O4E += we * c.s4;
      a.W2 += (w * w) * c.n;
      a.E3 += we3 * c.n;
    }
    group[g] = a;
  }
  return group;
}

// xmax over the used points outside group `skip` (0: over all of them).
double literal_shift(const Sample &s, double d, int skip) {
  double xmax = NAN;
  for (long j = 1; j <= static_cast<long>(s.jack) * s.binw; ++j) {
    if ((j - 1) / s.binw + 1 == skip) continue;
    const double x = -(d * (s.e[static_cast<std::size_t>(j)] + 0.0));
    if (!std::isnan(x) && (std::isnan(xmax) || x > xmax)) xmax = x;
  }
  return xmax;
}

WeightedSums plus(WeightedSums x, const WeightedSums &y) {
  x.W += y.W; x.O += y.O; x.O2 += y.O2; x.O4 += y.O4; x.E += y.E; x.E2 += y.E2;
  x.E4 += y.E4; x.OE += y.OE; x.O2E += y.O2E; x.O4E += y.O4E; x.W2 += y.W2; x.E3 += y.E3;
  return x;
}

WeightedSums literal_complement(const std::vector<WeightedSums> &group, int k) {
  const WeightedSums zero{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  WeightedSums p = zero, q = zero;
  const int jack = static_cast<int>(group.size());
  for (int g = 1; g < k; ++g) p = plus(p, group[static_cast<std::size_t>(g - 1)]);
  for (int g = jack; g > k; --g) q = plus(q, group[static_cast<std::size_t>(g - 1)]);
  return plus(p, q);
}

Reweighted literal_sums(const Sample &s, double d) {
  const std::vector<WeightedSums> group = literal_groups(s, d, literal_shift(s, d, 0));
  const WeightedSums zero{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  Reweighted r;
  r.comp.assign(group.size() + 1, zero);
  for (int k = 1; k <= s.jack; ++k) {
    r.comp[static_cast<std::size_t>(k)] = literal_complement(group, k);
    // A complement without weight: its own shift.
    if (r.comp[static_cast<std::size_t>(k)].W == 0.0)
      r.comp[static_cast<std::size_t>(k)] =
          literal_complement(literal_groups(s, d, literal_shift(s, d, k)), k);
  }
  r.full = zero;
  for (int g = 1; g <= s.jack; ++g) r.full = plus(r.full, group[static_cast<std::size_t>(g - 1)]);
  r.ess = (r.full.W * r.full.W) / r.full.W2;
  return r;
}

void expect_same_sums(const WeightedSums &a, const WeightedSums &b, const std::string &where) {
  const double x[12] = {a.W, a.O, a.O2, a.O4, a.E, a.E2, a.E4, a.OE, a.O2E, a.O4E, a.W2, a.E3};
  const double y[12] = {b.W, b.O, b.O2, b.O4, b.E, b.E2, b.E4, b.OE, b.O2E, b.O4E, b.W2, b.E3};
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(bits(x[i]), bits(y[i])) << where << " sum " << i << ": " << hex(x[i]) << " literal "
                                      << hex(y[i]);
}

// At every instruction-set level: the sums of four groups at once and the
// exponential of an array take the vector variant of the level (AVX2 is
// the widest they have).
class SumsAtLevel : public AtLevels<rova::Isa::baseline, rova::Isa::avx2> {};
ROVA_AT_EVERY_LEVEL(SumsAtLevel);

TEST_P(SumsAtLevel, BothWeightModesGiveTheLiteralSums) {
  std::mt19937_64 gen(12);
  std::uniform_real_distribution<double> dd(-1.5, 1.5);
  const Kind kinds[] = {Kind::small_integers, Kind::wide_integers, Kind::continuous,
                        Kind::zeros_and_nans};
  Array<double> scratch;
  for (int trial = 0; trial < 80; ++trial) {
    const Sample s = random_sample(gen, kinds[trial % 4]);
    double d = trial % 5 == 0 ? 0.0 : kinds[trial % 4] == Kind::wide_integers ? dd(gen) * 1e-6 : dd(gen);
    // Exponents far below -746, where the weights are 0.0.
    if (trial % 7 == 3) d *= 1000.0;
    SCOPED_TRACE("trial " + std::to_string(trial) + " d " + hex(d));
    const EnergyTable t = table_of(s.e.data(), s.o.data(), s.jack, s.binw);
    const Reweighted want = literal_sums(s, d);
    for (const WeightMode mode : {WeightMode::per_level, WeightMode::per_entry, WeightMode::automatic}) {
      Reweighted got;
      reweight(t, d, got, scratch, mode);
      for (int k = 1; k <= s.jack; ++k)
        expect_same_sums(got.comp[static_cast<std::size_t>(k)], want.comp[static_cast<std::size_t>(k)],
                         "complement " + std::to_string(k));
      expect_same_sums(got.full, want.full, "whole sample");
      EXPECT_EQ(bits(got.ess), bits(want.ess));
    }
  }
}

// Every point its own energy, in groups short and longer than the chunks
// in which the sums of four groups at once are formed, observables among them -0.0, 0.0,
// the infinities, NaN and values whose fourth power overflows: the
// literal sums.
TEST_P(SumsAtLevel, SinglePointsGiveTheLiteralSums) {
  std::mt19937_64 gen(17);
  std::uniform_int_distribution<int> jd(4, 13), bd(1, 9), extra(0, 5), pick(0, 11);
  std::uniform_real_distribution<double> cont(-10.0, 10.0), dd(-1.5, 1.5);
  std::normal_distribution<double> od(0.3, 1.0);
  Array<double> scratch;
  for (int trial = 0; trial < 60; ++trial) {
    Sample s;
    const bool long_groups = trial % 6 == 5;  // longer than a chunk
    s.jack = long_groups ? 4 + trial % 2 : jd(gen);
    s.binw = long_groups ? 250 + 10 * trial : bd(gen);
    const int ndat = s.jack * s.binw + extra(gen);
    s.e.assign(static_cast<std::size_t>(ndat) + 1, 0.0);
    s.o.assign(s.e.size(), 0.0);
    for (std::size_t i = 1; i < s.e.size(); ++i) {
      s.e[i] = cont(gen);
      const int p = pick(gen);
      const bool odd = trial % 3 != 0;  // every third trial all finite
      s.o[i] = !odd || p > 5 ? od(gen)
               : p == 0      ? -0.0
               : p == 1      ? 0.0
               : p == 2      ? (trial % 2 == 0 ? 1e100 : -1e100)
               : p == 3      ? (trial % 4 == 1 ? INFINITY : -0.0)
               : p == 4      ? (trial % 5 == 2 ? NAN : -0.0)
                             : -od(gen);
    }
    const double d = trial % 5 == 0 ? 0.0 : trial % 7 == 3 ? 1000.0 * dd(gen) : dd(gen);
    SCOPED_TRACE("trial " + std::to_string(trial) + " d " + hex(d));
    const EnergyTable t = table_of(s.e.data(), s.o.data(), s.jack, s.binw);
    ASSERT_TRUE(t.single);
    expect_table(t, literal_table(s));
    const Reweighted want = literal_sums(s, d);
    for (const WeightMode mode : {WeightMode::per_entry, WeightMode::automatic}) {
      Reweighted got;
      ASSERT_TRUE(reweight(t, d, got, scratch, mode).ok());
      for (int k = 1; k <= s.jack; ++k)
        expect_same_sums(got.comp[static_cast<std::size_t>(k)],
                         want.comp[static_cast<std::size_t>(k)], "complement " + std::to_string(k));
      expect_same_sums(got.full, want.full, "whole sample");
    }
  }
}

// Energies of -inf and +inf at the ends: at beta' = beta, 0*inf is NaN,
// so the shift is the largest exponent among the finite energies and a
// complement without the infinities keeps its finite sums (as with
// every other d).
TEST_P(SumsAtLevel, InfiniteEnergiesAtBothEnds) {
  const double inf = INFINITY;
  const std::vector<std::vector<double>> energies = {
      {-inf, inf, 1.0, 2.0, 3.0, 4.0},        // both in group 1
      {-inf, 1.0, 2.0, 3.0, 4.0, inf},        // in groups 1 and 3
      {2.0, NAN, -inf, inf, -0.0, 0.5, inf},  // with a NaN, and a point past the used ones
      {-inf, inf, inf, -inf, 5.0, 6.0},
  };
  Array<double> scratch;
  for (std::size_t c = 0; c < energies.size(); ++c) {
    Sample s;
    s.jack = 3;
    s.binw = 2;
    s.e.assign(1, 0.0);
    s.o.assign(1, 0.0);
    for (std::size_t i = 0; i < energies[c].size(); ++i) {
      s.e.push_back(energies[c][i]);
      s.o.push_back(0.25 + static_cast<double>(i));
    }
    const EnergyTable t = table_of(s.e.data(), s.o.data(), s.jack, s.binw);
    for (const double d : {0.0, 0.5, -0.5}) {
      SCOPED_TRACE("case " + std::to_string(c) + " d " + hex(d));
      const Reweighted want = literal_sums(s, d);
      for (const WeightMode mode : {WeightMode::per_level, WeightMode::per_entry}) {
        Reweighted got;
        ASSERT_TRUE(reweight(t, d, got, scratch, mode).ok());
        for (int k = 1; k <= s.jack; ++k)
          expect_same_sums(got.comp[static_cast<std::size_t>(k)],
                           want.comp[static_cast<std::size_t>(k)],
                           "complement " + std::to_string(k));
        expect_same_sums(got.full, want.full, "whole sample");
      }
    }
  }
}

// ---- The estimates against long double ----
using LD = long double;

struct Case {
  int jack;
  double n, m, ne, beta;
};

// The settings of the case at hand.
Settings set;

void use(const Case &st) {
  set = Settings{};
  set.JACK = st.jack;
  set.N = st.n;
  set.M = st.m;
  set.NE = st.ne;
  set.beta = st.beta;
}

// Reweighting point by point in long double, with no shift of the
// exponent, and jackstat's estimators, means and errors on top.
void long_double_estimates(const Sample &s, const Case &st, double beta_prime, LD out[20]) {
  const LD d = static_cast<LD>(beta_prime) - static_cast<LD>(st.beta);
  const LD n = st.n, ne = st.ne;
  std::vector<std::vector<LD>> per(10, std::vector<LD>(static_cast<std::size_t>(st.jack) + 1));
  for (int k = 1; k <= st.jack; ++k) {
    LD sw = 0, so = 0, so2 = 0, so4 = 0, se = 0, se2 = 0, se4 = 0, soe = 0, so2e = 0, so4e = 0;
    for (int j = 1; j <= st.jack * s.binw; ++j) {
      if ((j - 1) / s.binw + 1 == k) continue;
      const LD e = s.e[static_cast<std::size_t>(j)], o = s.o[static_cast<std::size_t>(j)];
      const LD w = expl(-d * e);
      sw += w;
      so += w * o;
      so2 += w * o * o;
      so4 += w * o * o * o * o;
      se += w * e;
      se2 += w * e * e;
      se4 += w * e * e * e * e;
      soe += w * o * e;
      so2e += w * o * o * e;
      so4e += w * o * o * o * o * e;
    }
    const LD O1 = so / sw / n, O2 = so2 / sw / (n * n), O4 = so4 / sw / (n * n * n * n);
    const LD E1 = se / sw / ne, E2 = se2 / sw / (ne * ne), E4 = se4 / sw / (ne * ne * ne * ne);
    const LD OE = soe / sw / (n * ne), O2E = so2e / sw / (n * n * ne);
    const LD O4E = so4e / sw / (n * n * n * n * ne);
    const LD chi = O2 - O1 * O1, cv = E2 - E1 * E1;
    const LD v[10] = {E1,
                      cv,
                      O1,
                      chi,
                      O4 / (O2 * O2),
                      (O2 * O4E + O4 * (O2 * E1 - 2 * O2E)) / (O2 * O2 * O2),
                      E1 - OE / O1,
                      E1 - O2E / O2,
                      E4 / (E2 * E2),
                      (OE - E1 * O1) / sqrtl(cv * chi)};
    for (int i = 0; i < 10; ++i) per[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = v[i];
  }
  const LD scale[10] = {1, static_cast<LD>(beta_prime) * ne * static_cast<LD>(beta_prime), 1,
                        static_cast<LD>(st.m), 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < 10; ++i) {
    LD sum = 0;
    for (int k = 1; k <= st.jack; ++k) sum += per[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
    const LD mean = sum / st.jack;
    LD dev2 = 0;
    for (int k = 1; k <= st.jack; ++k) {
      const LD dv = per[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] - mean;
      dev2 += dv * dv;
    }
    out[2 * i] = mean * scale[i];
    out[2 * i + 1] = sqrtl(dev2) * scale[i];
  }
}

double field(const JackEstimates &r, int i) {
  const double v[20] = {r.E,   r.dE,   r.CV, r.dCV, r.O,   r.dO,   r.CHI, r.dCHI, r.BC, r.dBC,
                        r.BCD, r.dBCD, r.LO, r.dLO, r.LOD, r.dLOD, r.EC,  r.dEC,  r.COV, r.dCOV};
  return v[i];
}

struct GroupArrays {
  std::vector<std::vector<double>> store;
  Moments mom;
  Estimators est;
  double *wsum;
  explicit GroupArrays(int jack) : store(18, std::vector<double>(static_cast<std::size_t>(jack) + 1)) {
    double *p[18];
    for (std::size_t i = 0; i < 18; ++i) p[i] = store[i].data();
    mom = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
    est = {p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16]};
    wsum = p[17];
  }
};

JackEstimates estimates_at(const Sample &s, double beta_prime) {
  const EnergyTable t = table_of(s.e.data(), s.o.data(), s.jack, s.binw);
  Reweighted rw;
  Array<double> scratch;
  reweight(t, beta_prime - set.beta, rw, scratch);
  GroupArrays a(s.jack);
  return reweighted_estimates(set, rw, beta_prime, a.mom, a.est, a.wsum);
}

void expect_close(const JackEstimates &r, const LD want[20], double rel) {
  for (int i = 0; i < 20; ++i) {
    const double w = static_cast<double>(want[i]);
    EXPECT_NEAR(field(r, i), w, rel * std::fabs(w) + 1e-300)
        << "field " << i << " " << hex(field(r, i));
  }
}

TEST(Estimates, MatchAPointByPointLongDoubleReweighting) {
  std::mt19937_64 gen(13);
  std::uniform_real_distribution<double> dd(-0.4, 0.4);
  std::uniform_int_distribution<int> jd(2, 8), bd(3, 40);
  std::normal_distribution<double> od(0.5, 1.0);
  std::uniform_int_distribution<int> ie(-12, 12);
  std::uniform_real_distribution<double> ce(-8.0, 8.0);
  for (int trial = 0; trial < 60; ++trial) {
    Sample s;
    s.jack = jd(gen);
    s.binw = bd(gen);
    const std::size_t ndat = static_cast<std::size_t>(s.jack * s.binw);
    s.e.assign(ndat + 1, 0.0);
    s.o.assign(ndat + 1, 0.0);
    for (std::size_t i = 1; i <= ndat; ++i) {
      s.e[i] = trial % 2 == 0 ? ie(gen) : ce(gen);
      s.o[i] = od(gen);
    }
    const Case st{s.jack, trial % 3 == 0 ? 1.0 : 16.0, trial % 3 == 0 ? 1.0 : 16.0,
                      trial % 4 == 0 ? 1.0 : 16.0, 0.44};
    use(st);
    const double bp = 0.44 + dd(gen);
    SCOPED_TRACE("trial " + std::to_string(trial) + " beta' " + hex(bp));
    LD want[20];
    long_double_estimates(s, st, bp, want);
    expect_close(estimates_at(s, bp), want, 1e-9);
  }
}

// The group of the lowest energy holds all the weight at large beta':
// under the shift of the whole sample every weight of its complement
// underflows.  That complement takes its own shift and its line stays
// finite; where no complement vanishes the sums are those of the literal
// order, bit for bit.
TEST(Estimates, AComplementWhoseWeightsVanishTakesItsOwnShift) {
  Sample s;
  s.jack = 2;
  s.binw = 3;
  s.e = {0.0, -8.0, -4.0, 0.0, -4.0, 0.0, -4.0};
  s.o = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  const Case st{2, 1.0, 1.0, 1.0, 0.0};
  use(st);
  const EnergyTable t = table_of(s.e.data(), s.o.data(), 2, 3);
  Reweighted rw;
  Array<double> scratch;
  ASSERT_TRUE(reweight(t, 180.0, rw, scratch).ok());
  const Reweighted lit180 = literal_sums(s, 180.0);
  for (int k = 1; k <= 2; ++k)
    expect_same_sums(rw.comp[static_cast<std::size_t>(k)], lit180.comp[static_cast<std::size_t>(k)], "180");
  ASSERT_TRUE(reweight(t, 190.0, rw, scratch).ok());
  const Reweighted lit190 = literal_sums(s, 190.0);
  EXPECT_EQ(literal_complement(literal_groups(s, 190.0, literal_shift(s, 190.0, 0)), 1).W, 0.0);
  expect_same_sums(rw.comp[1], lit190.comp[1], "190, complement 1");
  expect_same_sums(rw.comp[2], lit190.comp[2], "190, complement 2");
  expect_same_sums(rw.full, lit190.full, "190, whole sample");
  EXPECT_GT(rw.comp[1].W, 0.0);
  for (const double bp : {180.0, 190.0}) {
    LD want[20];
    long_double_estimates(s, st, bp, want);
    const JackEstimates r = estimates_at(s, bp);
    for (const int i : {0, 1, 2, 3, 8, 9}) {  // E, CV, O, CHI, EC and their errors
      EXPECT_TRUE(std::isfinite(field(r, i))) << bp << " field " << i;
      EXPECT_NEAR(field(r, i), static_cast<double>(want[i]), 1e-9 * std::fabs(static_cast<double>(want[i])) + 1e-12)
          << bp << " field " << i;
    }
  }
}

// Energies near 5000 with beta' - beta = +-1: unshifted double weights
// would be exp(-+5000), which underflow or overflow.  The spread of the
// energies is narrow, so that the weights stay within a factor e^4 and
// the estimates are well conditioned but for the cancellation in CV
// (<E^2> - <E>^2 with <E> some 3500 times the spread, which costs dCV
// about seven digits).
TEST(Estimates, LargeExponentsNeitherOverflowNorUnderflow) {
  std::mt19937_64 gen(14);
  std::uniform_int_distribution<int> ie(4998, 5002);
  std::normal_distribution<double> od(1.0, 0.5);
  Sample s;
  s.jack = 5;
  s.binw = 40;
  s.e.assign(201, 0.0);
  s.o.assign(201, 0.0);
  for (std::size_t i = 1; i <= 200; ++i) {
    s.e[i] = ie(gen);
    s.o[i] = od(gen);
  }
  for (const double bp : {-0.5, 1.5}) {
    const Case st{5, 1.0, 1.0, 1.0, 0.5};
    use(st);
    LD want[20];
    long_double_estimates(s, st, bp, want);
    const JackEstimates r = estimates_at(s, bp);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isfinite(field(r, i))) << "field " << i;
    expect_close(r, want, 1e-6);
  }
}

// The slopes of the whole-sample CV and CHI against central differences
// of those curves reweighted point by point in long double.
TEST(Slopes, MatchDifferencesOfTheLongDoubleCurves) {
  std::mt19937_64 gen(15);
  std::uniform_int_distribution<int> ie(-40, 10);
  std::normal_distribution<double> od(2.0, 1.0);
  Sample s;
  s.jack = 4;
  s.binw = 50;
  s.e.assign(201, 0.0);
  s.o.assign(201, 0.0);
  for (std::size_t i = 1; i <= 200; ++i) {
    s.e[i] = ie(gen);
    s.o[i] = std::fabs(od(gen)) + 0.05 * (s.e[i] + 40.0);  // O and E correlated
  }
  use({4, 4.0, 2.0, 16.0, 0.4});
  auto curves = [&](LD bp, LD *cv, LD *chi) {
    LD sw = 0, se = 0, se2 = 0, so = 0, so2 = 0;
    for (std::size_t i = 1; i <= 200; ++i) {
      const LD e = s.e[i], o = s.o[i], w = expl(-(bp - 0.4L) * e);
      sw += w;
      se += w * e;
      se2 += w * e * e;
      so += w * o;
      so2 += w * o * o;
    }
    *cv = bp * bp * (se2 / sw - (se / sw) * (se / sw)) / 16;
    *chi = 2.0L * (so2 / sw - (so / sw) * (so / sw)) / 16;
  };
  const EnergyTable t = table_of(s.e.data(), s.o.data(), s.jack, s.binw);
  Reweighted rw;
  Array<double> scratch;
  for (const double bp : {0.3, 0.4, 0.47}) {
    reweight(t, bp - 0.4, rw, scratch);
    double dcv, dchi;
    cv_chi_slopes(set, rw.full, bp, &dcv, &dchi);
    const LD h = 1e-5L;
    LD cv1, chi1, cv2, chi2;
    curves(bp + h, &cv1, &chi1);
    curves(bp - h, &cv2, &chi2);
    const LD want_cv = (cv1 - cv2) / (2 * h), want_chi = (chi1 - chi2) / (2 * h);
    EXPECT_NEAR(dcv, static_cast<double>(want_cv), 1e-7 * std::fabs(static_cast<double>(want_cv))) << bp;
    EXPECT_NEAR(dchi, static_cast<double>(want_chi), 1e-7 * std::fabs(static_cast<double>(want_chi))) << bp;
  }
}

// ---- Peaks of a two-level system ----
// Energies 0 and 1, observable equal to the energy.  With n0 and n1
// points of each, the weight of the level 1 at beta' is
// p = n1 e^-d / (n0 + n1 e^-d), d = beta' - beta, so (N = NE = M = 1)
// CV = beta'^2 p (1-p) and CHI = p (1-p).  Since dp/dbeta' = -p(1-p), CV
// has its maximum where beta' (1 - 2p) = 2 and CHI where p = 1/2, at
// beta' = beta + ln(n1/n0) with the value 1/4.
LD level_p(LD n0, LD n1, LD d) { return n1 * expl(-d) / (n0 + n1 * expl(-d)); }

LD cv_peak(LD n0, LD n1, LD beta0) {
  LD a = beta0, b = beta0 + 20;  // beta'(1-2p) - 2 goes from below 0 to above
  for (int i = 0; i < 200; ++i) {
    const LD m = (a + b) / 2;
    if (m * (1 - 2 * level_p(n0, n1, m - beta0)) < 2)
      a = m;
    else
      b = m;
  }
  return (a + b) / 2;
}

// The peaks of a two-level sample of `jack` groups of `binw` points, ones[g]
// of them at energy offset + 1 and the rest at offset, the observable the
// indicator of the upper level; beta = 1.  Against the exact maxima of the
// whole sample and of every complement, whatever the offset.
void expect_two_level_peaks(int jack, int binw, const std::vector<int> &ones, double offset,
                            const char *list) {
  Sample s;
  s.jack = jack;
  s.binw = binw;
  const std::size_t n = static_cast<std::size_t>(jack * binw);
  s.e.assign(n + 1, 0.0);
  for (int g = 0; g < jack; ++g)
    for (int i = 0; i < ones[static_cast<std::size_t>(g)]; ++i)
      s.e[static_cast<std::size_t>(g * binw + 1 + (i * 7) % binw)] = 1.0;
  s.o = s.e;
  for (int g = 0; g < jack; ++g) {  // the placement above hits distinct slots
    int c = 0;
    for (int j = 1; j <= binw; ++j) c += s.e[static_cast<std::size_t>(g * binw + j)] == 1.0;
    ASSERT_EQ(c, ones[static_cast<std::size_t>(g)]);
  }
  for (std::size_t i = 1; i <= n; ++i) s.e[i] += offset;
  use({jack, 1.0, 1.0, 1.0, 1.0});

  Array<double> values;
  ASSERT_EQ(parse_beta_list(list, values, nullptr), ListError::none);
  const EnergyTable t = table_of(s.e.data(), s.o.data(), s.jack, s.binw);
  PeakTrack track[2];
  ASSERT_TRUE(start_peaks(track, s.jack).ok());
  Reweighted rw;
  Array<double> scratch;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(reweight(t, values[i] - 1.0, rw, scratch).ok());
    track_peaks(set, track, static_cast<long>(i), rw, values[i]);
  }
  Peak p[2];
  ASSERT_TRUE(find_peaks(set, t, 1.0, values, track, p).ok());

  // The exact maxima of the whole sample and of each complement, and
  // jackstat's error formula over the complements.
  const std::size_t J = static_cast<std::size_t>(jack);
  std::vector<LD> at[2], mx[2];
  for (int c = 0; c < 2; ++c) {
    at[c].assign(J + 1, 0);
    mx[c].assign(J + 1, 0);
  }
  for (std::size_t k = 0; k <= J; ++k) {
    LD n0 = 0, n1 = 0;
    for (std::size_t g = 0; g < J; ++g)
      if (g + 1 != k) {
        n0 += binw - ones[g];
        n1 += ones[g];
      }
    at[0][k] = cv_peak(n0, n1, 1);
    const LD pc = level_p(n0, n1, at[0][k] - 1);
    mx[0][k] = at[0][k] * at[0][k] * pc * (1 - pc);
    at[1][k] = 1 + logl(n1 / n0);
    mx[1][k] = 0.25L;
  }
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "CV" : "CHI");
    ASSERT_TRUE(p[c].inside);
    EXPECT_NEAR(p[c].at, static_cast<double>(at[c][0]), 1e-9);
    EXPECT_NEAR(p[c].max, static_cast<double>(mx[c][0]), 1e-14);
    LD e2 = 0, m2 = 0, sa = 0, sm = 0;
    for (std::size_t k = 1; k <= J; ++k) {
      sa += at[c][k];
      sm += mx[c][k];
    }
    for (std::size_t k = 1; k <= J; ++k) {
      e2 += (at[c][k] - sa / jack) * (at[c][k] - sa / jack);
      m2 += (mx[c][k] - sm / jack) * (mx[c][k] - sm / jack);
    }
    EXPECT_NEAR(p[c].dat, static_cast<double>(sqrtl(e2)), 3e-9 * std::sqrt(jack / 4.0));
    EXPECT_GT(p[c].dat, 0.001);
    if (c == 0) {
      EXPECT_NEAR(p[c].dmax, static_cast<double>(sqrtl(m2)), 1e-12);
    } else {
      EXPECT_LT(p[c].dmax, 1e-14);
    }
  }
}

// Four groups (each complement's curve from the table's entries) and 40
// groups (from its sums by distinct energy), with energies offset by up to
// 10^8: the same maxima to 1e-9.
TEST(Peaks, TwoLevelSystemAgainstItsExactMaxima) {
  std::vector<int> forty;
  for (int g = 0; g < 40; ++g) forty.push_back(8 + (g * 5) % 7);
  for (const double offset : {0.0, 1e6, -3e7, 1e8}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    expect_two_level_peaks(4, 40, {10, 13, 8, 11}, offset, "-1:3:0.05");
    expect_two_level_peaks(40, 40, forty, offset, "-1:3:0.05");
  }
}

// A list that stops short of the CV maximum has none inside; a constant
// observable has a flat CHI curve, which has no peak.
TEST(Peaks, NoneInsideAndFlat) {
  Sample s;
  s.jack = 4;
  s.binw = 40;
  s.e.assign(161, 0.0);
  for (std::size_t i = 1; i <= 160; i += 3) s.e[i] = 1.0;
  s.o.assign(161, 0.7);
  use({4, 1.0, 1.0, 1.0, 1.0});
  const EnergyTable t = table_of(s.e.data(), s.o.data(), s.jack, s.binw);
  for (const char *list : {"1.5,1:2:0.1", "-1:3:0.05"}) {
    Array<double> values;
    ASSERT_EQ(parse_beta_list(list, values, nullptr), ListError::none);
    PeakTrack track[2];
    ASSERT_TRUE(start_peaks(track, s.jack).ok());
    Reweighted rw;
    Array<double> scratch;
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_TRUE(reweight(t, values[i] - 1.0, rw, scratch).ok());
      track_peaks(set, track, static_cast<long>(i), rw, values[i]);
    }
    Peak p[2];
    ASSERT_TRUE(find_peaks(set, t, 1.0, values, track, p).ok());
    SCOPED_TRACE(list);
    EXPECT_EQ(p[0].inside, list[0] == '-');
    EXPECT_FALSE(p[0].flat);
    EXPECT_FALSE(p[1].inside);
    if (list[0] == '-') {
      EXPECT_TRUE(p[1].flat);
    }
    EXPECT_EQ(p[0].lo, values[list[0] == '-' ? 0 : 1]);
  }
}

// The effective sample of the two-level system at d: (n0 + n1 e^-d)^2 /
// (n0 + n1 e^-2d).
TEST(Sums, EffectiveSampleOfTwoLevels) {
  Sample s;
  s.jack = 2;
  s.binw = 50;
  s.e.assign(101, 0.0);
  s.o.assign(101, 1.0);
  for (std::size_t i = 1; i <= 100; i += 4) s.e[i] = 1.0;  // 25 ones, 75 zeros
  const EnergyTable t = table_of(s.e.data(), s.o.data(), s.jack, s.binw);
  Reweighted rw;
  Array<double> scratch;
  for (const double d : {0.0, -3.0, 5.0, -40.0}) {
    reweight(t, d, rw, scratch);
    const LD q = expl(-static_cast<LD>(d));
    const LD want = (75 + 25 * q) * (75 + 25 * q) / (75 + 25 * q * q);
    EXPECT_NEAR(rw.ess, static_cast<double>(want), 1e-12 * static_cast<double>(want)) << d;
  }
  reweight(t, 0.0, rw, scratch);
  EXPECT_EQ(rw.ess, 100.0);
}

TEST(Maximise, FindsKnownMaximaToTheTolerance) {
  struct F {
    double (*f)(double, void *);
    double a, x0, b, at;
  };
  const F cases[] = {
      {[](double x, void *) { return 1.0 - (x - 0.3125) * (x - 0.3125); }, 0.0, 0.25, 1.0, 0.3125},
      {[](double x, void *) { return std::sin(x); }, 1.0, 1.5, 2.5, M_PI / 2},
      {[](double x, void *) { return x * std::exp(-x); }, 0.5, 0.6, 3.0, 1.0},
      // The best value at an end of the bracket.
      {[](double x, void *) { return -x; }, 0.2, 0.2, 0.4, 0.2},
      {[](double x, void *) { return x; }, 0.2, 0.3, 0.4, 0.4},
  };
  for (const F &c : cases) {
    double fmax;
    const double x = maximise(c.f, nullptr, c.a, c.x0, c.b, 1e-9, &fmax);
    // Values of a smooth maximum tell its place to about sqrt(2 eps |f/f''|).
    EXPECT_NEAR(x, c.at, 5e-8) << c.at;
    EXPECT_EQ(fmax, c.f(x, nullptr));
  }
}

}  // namespace
