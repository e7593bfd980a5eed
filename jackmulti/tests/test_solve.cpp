// The free-energy equations against long-double reference solvers (the
// plain iteration on small random samples, Newton's method on hundreds of
// runs), against models whose free energies are known exactly (the 4x4
// lattice, free spins of the size of a 96x96 lattice, a Gaussian density
// of states with continuous energies), under energy offsets, at every
// instruction-set level, and on the faults it must name.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "levels.h"
#include "memory.h"
#include "multi.h"
#include "solve-fixtures.h"

namespace {

// The plain self-consistent iteration of the equations in long double,
// sums written out with no factoring: the numbers here stay small.
std::vector<long double> reference(const std::vector<double> &beta, const std::vector<double> &n,
                                   const std::vector<double> &E, const std::vector<double> &c) {
  const std::size_t R = beta.size();
  std::vector<long double> f(R, 0.0L), g(R);
  for (int it = 0; it < 200000; ++it) {
    for (std::size_t s = 0; s < R; ++s) {
      long double sum = 0.0L;
      for (std::size_t l = 0; l < E.size(); ++l) {
        long double D = 0.0L;
        for (std::size_t t = 0; t < R; ++t) D += n[t] * std::exp(f[t] - beta[t] * (long double)E[l]);
        sum += c[l] * std::exp(-beta[s] * (long double)E[l]) / D;
      }
      g[s] = -std::log(sum);
    }
    long double change = 0.0L;
    for (std::size_t s = 0; s < R; ++s) {
      const long double v = g[s] - g[0];
      change = std::max(change, std::fabs(v - f[s]));
      f[s] = v;
    }
    if (change < 1e-17L) break;
  }
  return f;
}

struct Sample {
  std::vector<double> beta, n, E, c;
};

// R runs of a few hundred draws of an energy with Boltzmann weights over
// a small spectrum, pooled by energy.
Sample random_sample(std::uint64_t seed, int R, int levels) {
  std::mt19937_64 rng(seed);
  Sample s;
  std::vector<double> dos(static_cast<std::size_t>(levels));
  for (int l = 0; l < levels; ++l) {
    s.E.push_back(-2.0 * levels + 4.0 * l + std::uniform_real_distribution<double>(0, 1)(rng));
    dos[static_cast<std::size_t>(l)] = std::exp(3.0 * std::sin(0.7 * l));
  }
  s.c.assign(s.E.size(), 0.0);
  for (int r = 0; r < R; ++r) {
    const double b = 0.05 + 0.04 * r;
    s.beta.push_back(b);
    std::vector<double> p;
    for (int l = 0; l < levels; ++l) p.push_back(dos[static_cast<std::size_t>(l)] * std::exp(-b * s.E[static_cast<std::size_t>(l)]));
    std::discrete_distribution<int> d(p.begin(), p.end());
    const int draws = 200 + 37 * r;
    for (int i = 0; i < draws; ++i) s.c[static_cast<std::size_t>(d(rng))] += 1.0;
    s.n.push_back(draws);
  }
  return s;
}

TEST(FreeEnergies, AgreeWithALongDoubleReference) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const int R = 2 + static_cast<int>(seed % 4);
    const Sample s = random_sample(seed, R, 12 + static_cast<int>(seed));
    std::vector<double> f(static_cast<std::size_t>(R), 0.0);
    multi::SolveInfo info;
    const Status st = multi::solve_free_energies(R, s.beta.data(), s.n.data(),
                                                 static_cast<long>(s.E.size()), s.E.data(),
                                                 s.c.data(), f.data(), 1e-12, &info);
    ASSERT_TRUE(st.ok()) << st.text;
    EXPECT_LT(info.residual, 1e-12);
    EXPECT_LE(info.newton_steps, 20);
    EXPECT_LE(info.plain_steps, 5);
    const std::vector<long double> ref = reference(s.beta, s.n, s.E, s.c);
    for (int r = 0; r < R; ++r)
      EXPECT_NEAR(f[static_cast<std::size_t>(r)], static_cast<double>(ref[static_cast<std::size_t>(r)]), 1e-10)
          << "seed " << seed << " run " << r;
  }
}

// A histogram that is exactly the mixture sum_t n_t Omega(E) e^{-beta_t E}/Z_t
// (counts need not be integers) has the solution f_t = -ln(Z_t/Z_0).  The
// density of states of the 4x4 periodic Ising lattice, with energies of
// hundreds times beta, checks the logarithms too.
TEST(FreeEnergies, ExactMixtureOfTheFourByFourIsingModel) {
  std::vector<double> E, dos;
  {
    std::vector<double> count(65, 0.0);
    for (std::uint32_t c = 0; c < (1u << 16); ++c) {
      int e = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const int s = (c >> (4 * y + x)) & 1 ? 1 : -1;
          const int r = (c >> (4 * y + (x + 1) % 4)) & 1 ? 1 : -1;
          const int d = (c >> (4 * ((y + 1) % 4) + x)) & 1 ? 1 : -1;
          e -= s * r + s * d;
        }
      count[static_cast<std::size_t>(e + 32)] += 1.0;
    }
    for (int i = 0; i < 65; ++i)
      if (count[static_cast<std::size_t>(i)] > 0) {
        E.push_back(10.0 * (i - 32));  // scaled so that beta*E reaches hundreds
        dos.push_back(count[static_cast<std::size_t>(i)]);
      }
  }
  const std::vector<double> beta{0.01, 0.03, 0.035, 0.06, 0.2};
  const std::vector<double> n{1000, 2000, 500, 1500, 800};
  std::vector<long double> logZ;
  for (const double b : beta) {
    long double m = -INFINITY;
    for (std::size_t l = 0; l < E.size(); ++l) m = std::max(m, std::log((long double)dos[l]) - b * (long double)E[l]);
    long double z = 0.0L;
    for (std::size_t l = 0; l < E.size(); ++l) z += std::exp(std::log((long double)dos[l]) - b * (long double)E[l] - m);
    logZ.push_back(m + std::log(z));
  }
  std::vector<double> c(E.size(), 0.0);
  for (std::size_t l = 0; l < E.size(); ++l) {
    long double v = 0.0L;
    for (std::size_t t = 0; t < beta.size(); ++t)
      v += n[t] * std::exp(std::log((long double)dos[l]) - beta[t] * (long double)E[l] - logZ[t]);
    c[l] = static_cast<double>(v);
  }
  std::vector<double> f(beta.size(), 0.0);
  multi::SolveInfo info;
  ASSERT_TRUE(multi::solve_free_energies(5, beta.data(), n.data(), static_cast<long>(E.size()),
                                         E.data(), c.data(), f.data(), 1e-12, &info)
                  .ok());
  for (std::size_t t = 0; t < beta.size(); ++t)
    EXPECT_NEAR(f[t], static_cast<double>(-(logZ[t] - logZ[0])), 1e-9 * (1 + std::fabs(f[t])))
        << "run " << t;
}

TEST(FreeEnergies, AnAllocationRefusedComesBackAsAStatus) {
  const std::vector<double> beta{0.1, 0.2}, n{2, 2}, E{-1, 0}, c{2, 2};
  std::vector<double> f(2, 0.0);
  multi::SolveInfo info;
  rova::refuse_allocations(0);
  const Status st = multi::solve_free_energies(2, beta.data(), n.data(), 2, E.data(), c.data(),
                                               f.data(), 1e-12, &info);
  rova::refuse_allocations(-1);
  EXPECT_EQ(st.fault, rova::Fault::no_memory);
}

// Every allocation of the pool and of the solutions refused in turn: a
// status, never a crash, and nothing held (the sanitizer build checks).
TEST(Pool, AllocationsRefusedComeBackAsAStatus) {
  const double e1[] = {0, -4, 0, -8, -4, 0, -4, -8}, o1[] = {0, 1, 2, 3, 1, 2, 3, 4};
  const double e2[] = {0, -8, -8, -4, -8, -8, -4, -8}, o2[] = {0, 4, 3, 2, 4, 3, 4, 4};
  EnergyTable t1, t2;
  ASSERT_TRUE(build_table(e1, o1, 3, 2, &t1).ok());
  ASSERT_TRUE(build_table(e2, o2, 3, 2, &t2).ok());
  const multi::RunInput runs[2] = {{0.1, 1.0, &t1, 2}, {0.3, 1.0, &t2, 2}};
  bool finished = false;
  for (long after = 0; after < 200 && !finished; ++after) {
    multi::Pool pool;
    multi::Solution sol;
    rova::refuse_allocations(after);
    Status st = multi::build_pool(runs, 2, 3, &pool);
    if (st.ok()) {
      st = multi::solve_all(pool, &sol);
      if (st.ok()) finished = true;
      multi::free_solution(&sol);
      multi::free_pool(&pool);
    }
    rova::refuse_allocations(-1);
    if (!finished) {
      EXPECT_EQ(st.fault, rova::Fault::no_memory) << "after " << after;
    }
  }
  EXPECT_TRUE(finished);
}

using fixtures::Histogram;
using fixtures::LD;
using fixtures::spaced;

// The solve from f = 0 (the integrated start) of a histogram.
struct Solved {
  Status st;
  multi::SolveInfo info;
  std::vector<double> f;
};

Solved solve(const Histogram &h, const char *const *names = nullptr) {
  Solved out{rova::ok_status(), {}, std::vector<double>(h.beta.size(), 0.0)};
  out.st = multi::solve_free_energies(static_cast<int>(h.beta.size()), h.beta.data(), h.n.data(),
                                      static_cast<long>(h.E.size()), h.E.data(), h.c.data(),
                                      out.f.data(), multi::solve_tolerance, &out.info, names);
  return out;
}

// |f - want| <= bound * (1 + |want|) for every run.
void expect_near_all(const Solved &s, const std::vector<LD> &want, double bound,
                     const std::string &what) {
  ASSERT_TRUE(s.st.ok()) << what << ": " << s.st.text;
  ASSERT_EQ(s.f.size(), want.size());
  double worst = 0.0;
  std::size_t at = 0;
  for (std::size_t t = 0; t < want.size(); ++t) {
    const double d = std::fabs(s.f[t] - static_cast<double>(want[t])) /
                     (1.0 + std::fabs(static_cast<double>(want[t])));
    if (d > worst) {
      worst = d;
      at = t;
    }
  }
  EXPECT_LE(worst, bound) << what << ": run " << at << " f " << s.f[at] << " want "
                          << static_cast<double>(want[at]);
}

// Hundreds of runs of the 4x4 lattice, closely spaced and spread wide: the
// exact mixture solves to the exact free energies to rounding, samples
// drawn from the density of states to them within their statistics, in a
// handful of Newton steps from the integrated start.
TEST(FreeEnergies, HundredsOfRunsOfTheFourByFourLattice) {
  const fixtures::Dos dos = fixtures::ising4();
  struct Case {
    const char *name;
    std::vector<double> beta;
    double pairs;
  } cases[] = {{"300 close", spaced(0.40, 0.46, 300), 400},
               {"200 wide", spaced(0.0, 2.0, 200), 400},
               {"40 sparse", spaced(0.0, 1.2, 40), 2000}};
  for (const Case &c : cases) {
    const Histogram mix = fixtures::mixture(dos, c.beta, std::vector<double>(c.beta.size(), c.pairs));
    const Solved m = solve(mix);
    expect_near_all(m, mix.exact, 1e-11, std::string(c.name) + " mixture");
    EXPECT_LE(m.info.newton_steps, 8) << c.name;
    EXPECT_EQ(m.info.plain_steps, 0) << c.name;
    const Histogram drawn = fixtures::drawn(dos, c.beta, c.pairs, 17);
    const Solved d = solve(drawn);
    // About 1.2*10^5 pairs in all: f within 0.02 (per unit of f, a few
    // standard deviations).
    expect_near_all(d, drawn.exact, 0.02, std::string(c.name) + " drawn");
    EXPECT_LT(d.info.residual, multi::solve_tolerance);
    EXPECT_LE(d.info.newton_steps, 8) << c.name;
  }
}

// 200 runs of 64 free spins, 300 pairs each: against Newton's method in
// long double written out plainly.
TEST(FreeEnergies, TwoHundredRunsAgainstALongDoubleNewton) {
  const Histogram h = fixtures::drawn(fixtures::free_spins(64), spaced(0.02, 1.2, 200), 300, 5);
  const Solved s = solve(h);
  expect_near_all(s, fixtures::reference_newton(h), 1e-11, "200 runs");
  EXPECT_LE(s.info.newton_steps, 8);
}

// The study that failed with "residual nan": 309 closely spaced runs of
// 3*10^4 pairs (beta 0.40 to 0.48) and every fourth of them, here of 9216
// free spins, whose levels and exponents are those of a 96x96 lattice;
// and 78 runs from 0.2 to 1.5, a chain in which each run meets only its
// neighbours, on which the plain iteration gave up after 20000 steps
// ("do not converge (residual 1.1e-09)", 108 s).
TEST(FreeEnergies, HundredsOfCloselySpacedRunsOfALargeLattice) {
  struct Case {
    int R;
    double lo, hi;
  } cases[] = {{309, 0.40, 0.48}, {78, 0.40, 0.48}, {78, 0.2, 1.5}};
  for (const Case &c : cases) {
    const int R = c.R;
    const Histogram h = fixtures::drawn_spins(9216, spaced(c.lo, c.hi, R), 3e4, 11);
    const Solved s = solve(h);
    const std::string what = std::to_string(R) + " runs to " + std::to_string(c.hi);
    // f reaches 300 (3000 on the chain); the statistics allow a few 10^-3.
    expect_near_all(s, h.exact, 2e-4, what);
    EXPECT_LT(s.info.residual, multi::solve_tolerance) << what;
    EXPECT_LE(s.info.newton_steps, 8) << what;
    EXPECT_EQ(s.info.plain_steps, 0) << what;
    if (R == 78) expect_near_all(s, fixtures::reference_newton(h), 1e-12, what + " reference");
  }
}

// Continuous energies, every one its own level: 12 runs of 2000 Gaussian
// energies against the exact free energies and the long-double Newton.
TEST(FreeEnergies, ContinuousEnergiesOfAGaussianModel) {
  const Histogram h = fixtures::gaussian(20.0, spaced(0.2, 0.75, 12), 2000, 3);
  ASSERT_EQ(h.E.size(), 24000u);
  const Solved s = solve(h);
  // f reaches 110; its statistical error is about 0.03 per neighbour.
  expect_near_all(s, h.exact, 1e-2, "gaussian exact");
  expect_near_all(s, fixtures::reference_newton(h), 1e-12, "gaussian reference");
  EXPECT_LE(s.info.newton_steps, 8);
}

// An offset added to every energy: the residual is met at every offset,
// f moves by (beta_t - beta_0) times the offset to its last rounding, and
// the solve takes the same steps.
TEST(FreeEnergies, AnEnergyOffsetMovesFByBetaTimesIt) {
  const fixtures::Dos dos = fixtures::ising4();
  const std::vector<double> beta = spaced(0.2, 0.6, 24);
  const Solved base = solve(fixtures::drawn(dos, beta, 500, 23, 0.0));
  ASSERT_TRUE(base.st.ok()) << base.st.text;
  for (const double offset : {1e6, 1e8, -1e8}) {
    const Solved s = solve(fixtures::drawn(dos, beta, 500, 23, offset));
    ASSERT_TRUE(s.st.ok()) << offset << ": " << s.st.text;
    EXPECT_EQ(s.info.newton_steps, base.info.newton_steps) << offset;
    EXPECT_EQ(s.info.residual, base.info.residual) << offset;
    for (std::size_t t = 0; t < beta.size(); ++t) {
      const LD want = LD(base.f[t]) + (LD(beta[t]) - beta[0]) * offset;
      const double ulp = std::nextafter(std::fabs(s.f[t]), INFINITY) - std::fabs(s.f[t]);
      const double ulp0 = std::nextafter(std::fabs(base.f[t]), INFINITY) - std::fabs(base.f[t]);
      EXPECT_LE(std::fabs(static_cast<double>(s.f[t] - want)), 2 * ulp + 2 * ulp0)
          << "offset " << offset << " run " << t << " f " << s.f[t];
    }
  }
}

// Inputs that are not finite or not in range are named, and runs whose
// energies do not meet are named by their betas and files.
TEST(FreeEnergies, FaultsAreNamed) {
  const std::vector<double> beta{0.1, 0.2}, n{2, 2}, E{-1, 0}, c{2, 2};
  struct Case {
    int which;  // 0 beta, 1 n, 2 E, 3 c, 4 order
    double value;
    const char *text;
  } cases[] = {{0, NAN, "the beta of run 2 is not finite"},
               {1, 0.0, "run 2 has no pairs to weigh"},
               {2, INFINITY, "level 2 (energy inf, count 2) is not a finite energy"},
               {3, NAN, "level 2 (energy 0, count nan) is not a finite energy"},
               {3, -1.0, "level 2 (energy 0, count -1)"},
               {4, -2.0, "the levels are not in rising energy at level 2"}};
  for (const Case &k : cases) {
    std::vector<double> b = beta, nn = n, e = E, cc = c, f(2, 0.0);
    if (k.which == 0) b[1] = k.value;
    if (k.which == 1) nn[1] = k.value;
    if (k.which == 2 || k.which == 4) e[1] = k.value;
    if (k.which == 3) cc[1] = k.value;
    multi::SolveInfo info;
    const Status st = multi::solve_free_energies(2, b.data(), nn.data(), 2, e.data(), cc.data(),
                                                 f.data(), 1e-12, &info);
    EXPECT_EQ(st.fault, rova::Fault::bad_input) << k.text;
    EXPECT_NE(std::string(st.text).find(k.text), std::string::npos) << st.text;
  }
}

TEST(FreeEnergies, RunsThatDoNotOverlapAreNamed) {
  // Two runs near 0 and two far off at 10^5, whose exponents underflow
  // against each other: the chain breaks between beta 0.3 and beta 4.
  Histogram h;
  h.beta = {0.3, 0.2, 4.0, 4.5};
  h.n = {100, 100, 100, 100};
  h.E = {-4, 0, 4, 1e5, 1e5 + 4};
  h.c = {60, 80, 60, 180, 20};
  const char *const names[] = {"a.txt", "b.txt", "c.txt", "d.txt"};
  const Solved s = solve(h, names);
  ASSERT_FALSE(s.st.ok());
  EXPECT_EQ(s.st.fault, rova::Fault::bad_input);
  EXPECT_NE(std::string(s.st.text).find("between beta= 0.3 (a.txt) and beta= 4 (c.txt)"),
            std::string::npos)
      << s.st.text;
}

// The solve's bits do not depend on the instruction-set level.
class SolveAtLevel : public AtLevels<rova::Isa::avx2, rova::Isa::avx2> {};
ROVA_AT_EVERY_LEVEL(SolveAtLevel);

TEST_P(SolveAtLevel, SameBitsAsTheBaseline) {
  const Histogram sets[] = {fixtures::gaussian(20.0, spaced(0.2, 0.6, 9), 700, 4),
                            fixtures::drawn(fixtures::ising4(), spaced(0.3, 0.5, 60), 300, 6)};
  for (const Histogram &h : sets) {
    const Solved here = solve(h);
    rova::isa_override(rova::Isa::baseline);
    const Solved plain = solve(h);
    rova::isa_override(GetParam());
    ASSERT_TRUE(here.st.ok() && plain.st.ok());
    for (std::size_t t = 0; t < h.beta.size(); ++t) {
      std::uint64_t a, b;
      std::memcpy(&a, &here.f[t], sizeof a);
      std::memcpy(&b, &plain.f[t], sizeof b);
      EXPECT_EQ(a, b) << "run " << t << ": " << here.f[t] << " against " << plain.f[t];
    }
  }
}

}  // namespace
