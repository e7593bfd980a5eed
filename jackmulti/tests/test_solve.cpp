// The free-energy equations against a long-double reference solver on
// small random samples, and against a histogram whose free energies are
// known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "memory.h"
#include "multi.h"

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

}  // namespace
