// The pool folded run by run against the pool of all runs at once; the
// weighted sums of a slot: the four-lane form against the plain one bit
// for bit at every instruction-set level; the free energies the same
// for every thread count; the overlap of two neighbours against the
// exact overlap of two Gaussian runs.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "levels.h"
#include "multi.h"

namespace {

std::uint64_t bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// R runs at beta_r of a Gaussian model (energies N(-beta sigma^2,
// sigma^2)), continuous or rounded to integers, pooled and solved; offset
// added to every energy (after the rounding, o drawn without it).
struct Study {
  std::vector<std::vector<double>> e, o;  // handles: [0] unused
  std::vector<EnergyTable> tables;
  multi::Pool pool;
  multi::Solution sol;
  Study(const std::vector<double> &betas, int jack, int binw, double sigma, bool integer,
        int threads = 1, double offset = 0.0) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> z(0.0, 1.0);
    const std::size_t R = betas.size();
    e.resize(R);
    o.resize(R);
    tables.resize(R);
    std::vector<multi::RunInput> in(R);
    for (std::size_t r = 0; r < R; ++r) {
      const int n = jack * binw;
      e[r].assign(static_cast<std::size_t>(n) + 1, 0.0);
      o[r].assign(static_cast<std::size_t>(n) + 1, 0.0);
      for (int i = 1; i <= n; ++i) {
        double x = -betas[r] * sigma * sigma + sigma * z(rng);
        if (integer) x = std::round(x);
        e[r][static_cast<std::size_t>(i)] = x + offset;
        o[r][static_cast<std::size_t>(i)] = std::fabs(x + 3.0 * sigma * z(rng));
      }
      EXPECT_TRUE(build_table(e[r].data(), o[r].data(), jack, binw, &tables[r]).ok());
      in[r] = {betas[r], 1.0, &tables[r], binw};
    }
    EXPECT_TRUE(multi::build_pool(in.data(), static_cast<int>(R), jack, &pool).ok());
    rova::Execution x;
    x.threads = threads;
    EXPECT_TRUE(multi::solve_all(pool, &sol, x).ok());
  }
  ~Study() {
    multi::free_solution(&sol);
    multi::free_pool(&pool);
  }
};

// Runs with weights 1/g that are not integers and energies that the runs
// share in part: the pool folded run by run is build_pool's, every number.
TEST(Pool, FoldedRunByRunIsThePoolOfAllRunsBitForBit) {
  std::mt19937_64 rng(9);
  std::normal_distribution<double> z(0.0, 1.0);
  const int R = 5, jack = 4, binw = 60;
  std::vector<std::vector<double>> e(R), o(R);
  std::vector<EnergyTable> tables(R);
  std::vector<multi::RunInput> in(R);
  for (int r = 0; r < R; ++r) {
    e[r].assign(jack * binw + 1, 0.0);
    o[r].assign(jack * binw + 1, 0.0);
    for (int i = 1; i <= jack * binw; ++i) {
      // Integers for the first runs, halves and continuous energies after.
      const double x = -4.0 * r + 3.0 * z(rng);
      e[r][static_cast<std::size_t>(i)] = r < 2 ? std::round(x) : r < 4 ? std::round(2 * x) / 2 : x;
      o[r][static_cast<std::size_t>(i)] = std::fabs(z(rng)) * 7.3;
    }
    ASSERT_TRUE(build_table(e[r].data(), o[r].data(), jack, binw, &tables[r]).ok());
    in[static_cast<std::size_t>(r)] = {0.1 * r, 1.0 + 0.37 * r, &tables[r], binw};
  }
  multi::Pool all, folded;
  ASSERT_TRUE(multi::build_pool(in.data(), R, jack, &all).ok());
  ASSERT_TRUE(multi::start_pool(R, jack, &folded).ok());
  for (int r = 0; r < R; ++r) {
    multi::Pool one;
    ASSERT_TRUE(multi::build_pool(&in[static_cast<std::size_t>(r)], 1, jack, &one).ok());
    ASSERT_TRUE(multi::fold_run(&folded, one, r).ok());
    multi::free_pool(&one);
  }
  ASSERT_EQ(folded.nlevel, all.nlevel);
  ASSERT_EQ(folded.nentry, all.nentry);
  for (long l = 0; l < all.nlevel; ++l) EXPECT_EQ(bits(folded.level[l]), bits(all.level[l]));
  for (int g = 0; g <= jack; ++g) EXPECT_EQ(folded.first[g], all.first[g]);
  for (long m = 0; m < all.nentry; ++m) {
    EXPECT_EQ(folded.lev[m], all.lev[m]);
    const double *a[5] = {all.n, all.n2, all.s1, all.s2, all.s4};
    const double *f[5] = {folded.n, folded.n2, folded.s1, folded.s2, folded.s4};
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(bits(f[i][m]), bits(a[i][m])) << "entry " << m << " sum " << i << std::hexfloat
                                               << ": " << f[i][m] << " vs " << a[i][m];
  }
  for (int r = 0; r < R; ++r) {
    EXPECT_EQ(bits(folded.beta[r]), bits(all.beta[r]));
    EXPECT_EQ(bits(folded.size[r]), bits(all.size[r]));
    EXPECT_EQ(bits(folded.csize[r]), bits(all.csize[r]));
    EXPECT_EQ(folded.nused[r], all.nused[r]);
  }
  multi::free_pool(&folded);
  multi::free_pool(&all);
}

class SlotSums : public AtLevels<rova::Isa::baseline, rova::Isa::avx2> {};

TEST_P(SlotSums, InFourLanesAreThePlainSumsBitForBit) {
  for (int c = 0; c < 3; ++c) {
    const bool integer = c > 0;
    const double offset = c == 2 ? 1e8 : 0.0;
    const Study st({0.0, 0.05, 0.1}, 5, 40, 10.0, integer, 1, offset);
    const multi::Pool &p = st.pool;
    const std::size_t L = static_cast<std::size_t>(p.nlevel);
    // Seven values: one group of four lanes and three one by one; far
    // values whose weights underflow in part.
    const double values[] = {-0.3, 0.0, 0.02, 0.05, 0.11, 0.4, 2.5};
    const long count = 7;
    std::vector<double> w(4 * L + 1), room(L + 1), plain_w(L + 1);
    for (int k = 0; k <= p.jack; ++k) {
      const double *lnD = multi::slot_denominators(p, st.sol, k, room.data());
      WeightedSums fast[7], plain;
      multi::slot_sums_with(p, k, lnD, values, count, w.data(), fast, nullptr);
      for (long b = 0; b < count; ++b) {
        multi::slot_sums_plain(p, k, lnD, values[b], plain_w.data(), &plain);
        const double *f = &fast[b].W, *q = &plain.W;
        for (int i = 0; i < 12; ++i)
          EXPECT_EQ(bits(f[i]), bits(q[i]))
              << "slot " << k << " beta' " << values[b] << " sum " << i << ": "
              << std::hexfloat << f[i] << " vs " << q[i] << (integer ? " integer" : "")
              << " offset " << offset;
      }
    }
  }
}
ROVA_AT_EVERY_LEVEL(SlotSums);

// Integer energies with an offset: the energies less the pool's reference
// are those without it exactly, so the weights and every sum of O alone
// (W, O, O^2, O^4, W^2) of every slot, and the overlap of two runs, are
// the same bits; f moves by (beta_r - beta_0) offset (solve_about's h
// unchanged, f formed from it).
TEST(EnergyOffset, LeavesTheSumsOfOAloneAndTheOverlapTheSameBits) {
  const std::vector<double> betas = {0.0, 0.05, 0.1};
  const Study base(betas, 5, 40, 10.0, true);
  const double values[] = {-0.3, 0.0, 0.02, 0.05, 0.11, 0.4, 2.5};
  const std::size_t L = static_cast<std::size_t>(base.pool.nlevel);
  std::vector<double> w(4 * L + 1), room(L + 1), scratch(5 * L + 1);
  auto sums = [&](const Study &st, int k, WeightedSums *out) {
    const double *lnD = multi::slot_denominators(st.pool, st.sol, k, room.data());
    multi::slot_sums_with(st.pool, k, lnD, values, 7, w.data(), out, nullptr);
  };
  for (const double offset : {1e6, 1e8, -1e8}) {
    const Study st(betas, 5, 40, 10.0, true, 1, offset);
    ASSERT_EQ(st.pool.nlevel, base.pool.nlevel);
    EXPECT_EQ(st.pool.ref, base.pool.ref + offset);
    for (int k = 0; k <= base.pool.jack; ++k) {
      WeightedSums a[7], b[7];
      sums(base, k, a);
      sums(st, k, b);
      for (int v = 0; v < 7; ++v) {
        const double x[5] = {a[v].W, a[v].O, a[v].O2, a[v].O4, a[v].W2};
        const double y[5] = {b[v].W, b[v].O, b[v].O2, b[v].O4, b[v].W2};
        for (int i = 0; i < 5; ++i)
          EXPECT_EQ(bits(y[i]), bits(x[i])) << "offset " << offset << " slot " << k << " beta' "
                                            << values[v] << " sum " << i << std::hexfloat
                                            << ": " << y[i] << " vs " << x[i];
      }
      for (std::size_t r = 0; r < betas.size(); ++r) {
        const double f0 = base.sol.f[static_cast<std::size_t>(k) * betas.size() + r];
        const double f = st.sol.f[static_cast<std::size_t>(k) * betas.size() + r];
        const double want = f0 + (betas[r] - betas[0]) * offset;
        EXPECT_LE(std::fabs(f - want), 4 * (std::nextafter(std::fabs(want), INFINITY) -
                                            std::fabs(want)) + 1e-15)
            << "offset " << offset << " slot " << k << " run " << r;
      }
    }
    for (int r = 0; r < 2; ++r) {
      const double a = multi::overlap(base.pool, base.sol, r, r + 1, scratch.data());
      const double b = multi::overlap(st.pool, st.sol, r, r + 1, scratch.data());
      EXPECT_EQ(bits(b), bits(a)) << "offset " << offset << " overlap " << r;
    }
  }
}

TEST(SolveAll, GivesTheSameFreeEnergiesForEveryThreadCount) {
  const std::vector<double> betas = {0.0, 0.03, 0.06, 0.09, 0.12, 0.15};
  const Study one(betas, 11, 30, 10.0, false, 1);
  for (const int t : {2, 3, 8}) {
    const Study many(betas, 11, 30, 10.0, false, t);
    const std::size_t n = static_cast<std::size_t>(12 * betas.size());
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(bits(one.sol.f[i]), bits(many.sol.f[i])) << "threads " << t << " f " << i;
  }
}

TEST(SolveAll, StopsWithCancelledWhenTheCallerAsks) {
  const Study st({0.0, 0.05, 0.1}, 8, 30, 10.0, false);
  for (const int t : {1, 3}) {
    multi::Solution sol;
    rova::Execution x;
    x.threads = t;
    x.cancelled = [](void *) { return true; };
    const Status r = multi::solve_all(st.pool, &sol, x);
    EXPECT_EQ(r.fault, rova::Fault::cancelled) << "threads " << t;
    EXPECT_EQ(sol.f, nullptr);
    multi::free_solution(&sol);
  }
}

// Two Gaussians of one width sigma whose means lie d apart: with equal
// sizes the overlap of the two alone is the integral of p_r p_s/(p_r + p_s),
// here by the trapezoidal rule in long double.  A third run beside them
// must not change it.
long double exact_overlap(long double d, long double sigma) {
  long double sum = 0;
  const long double h = sigma / 2000, lo = -12 * sigma, hi = d + 12 * sigma;
  const long double c = 1 / (sigma * std::sqrt(2 * 3.14159265358979323846L));
  for (long double x = lo; x <= hi; x += h) {
    const long double a = c * std::exp(-x * x / (2 * sigma * sigma));
    const long double b = c * std::exp(-(x - d) * (x - d) / (2 * sigma * sigma));
    sum += a * b / (a + b) * h;
  }
  return sum;
}

TEST(Overlap, OfTwoNeighboursIsTheirOverlapAloneWithOtherRunsBeside) {
  for (const double dbeta : {0.01, 0.02, 0.04}) {
    // sigma 10: the means lie dbeta*100 apart, here 1, 2 and 4 sigma.
    const Study st({0.0, dbeta * 10, dbeta * 10 + 0.001}, 10, 2000, 10.0, false);
    std::vector<double> scratch(6 * static_cast<std::size_t>(st.pool.nlevel) + 2);
    const double o = multi::overlap(st.pool, st.sol, 0, 1, scratch.data());
    const double want = static_cast<double>(exact_overlap(dbeta * 1000, 10));
    EXPECT_NEAR(o, want, 0.05 * want + 0.002) << "dbeta " << dbeta;
  }
}

}  // namespace
