// solve-fixtures.h - pooled histograms with known free energies for the
// tests of the free-energy solve, and a straightforward long-double
// reference solver.
//
// Models whose ln Z is known exactly:
// - the 4x4 periodic Ising lattice, from its density of states
//   (exact-ising.h);
// - M free spins, E = -sum_i s_i: Omega(E = M - 2k) = C(M, k) and
//   ln Z(beta) = M ln(2 cosh beta); with M = 9216 it has the levels and the
//   exponents (thousands) of a 96x96 lattice;
// - a Gaussian density of states Omega(E) = exp(-E^2/(2 s^2)) on the real
//   line: at beta, E ~ N(-beta s^2, s^2) and ln Z(beta) = beta^2 s^2/2 + const,
//   every drawn energy its own level.
// For each, f_t = -ln Z(beta_t) + ln Z(beta_0).
#ifndef ROVA_SOLVE_FIXTURES_H
#define ROVA_SOLVE_FIXTURES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "exact-ising.h"

namespace fixtures {

using LD = long double;

struct Histogram {
  std::vector<double> beta, n, E, c;  // E rising, c > 0
  std::vector<LD> exact;              // f_t, f_0 = 0
};

// A density of states given as ln Omega at levels.
struct Dos {
  std::vector<double> E;
  std::vector<LD> lnO;
};

inline Dos ising4() {
  std::map<int, long> byE;
  for (const auto &[em, count] : exact_ising::dos4x4()) byE[em.first] += count;
  Dos d;
  for (const auto &[e, count] : byE) {
    d.E.push_back(e);
    d.lnO.push_back(std::log(static_cast<LD>(count)));
  }
  return d;
}

inline Dos free_spins(int M) {
  Dos d;
  for (int k = M; k >= 0; --k) {  // E = M - 2k rising
    d.E.push_back(M - 2.0 * k);
    d.lnO.push_back(std::lgamma(LD(M) + 1) - std::lgamma(LD(k) + 1) - std::lgamma(LD(M - k) + 1));
  }
  return d;
}

inline LD log_z(const Dos &d, LD b) {
  LD m = -INFINITY;
  for (std::size_t l = 0; l < d.E.size(); ++l) m = std::max(m, d.lnO[l] - b * d.E[l]);
  LD z = 0;
  for (std::size_t l = 0; l < d.E.size(); ++l) z += std::exp(d.lnO[l] - b * d.E[l] - m);
  return m + std::log(z);
}

inline void set_exact(const Dos &d, Histogram *h) {
  const LD z0 = log_z(d, h->beta[0]);
  h->exact.clear();
  for (const double b : h->beta) h->exact.push_back(-(log_z(d, b) - z0));
}

// counts[E] into E and c (rising, positive counts only).
inline void take_counts(const std::map<double, double> &counts, Histogram *h) {
  h->E.clear();
  h->c.clear();
  for (const auto &[e, k] : counts)
    if (k > 0) {
      h->E.push_back(e);
      h->c.push_back(k);
    }
}

// n pairs per run drawn from the exact distribution of the density of
// states at each beta.
inline Histogram drawn(const Dos &d, const std::vector<double> &betas, double pairs,
                       std::uint64_t seed, double offset = 0.0) {
  std::mt19937_64 rng(seed);
  Histogram h;
  h.beta = betas;
  std::map<double, double> counts;
  for (const double b : betas) {
    const LD z = log_z(d, b);
    std::vector<double> p;
    for (std::size_t l = 0; l < d.E.size(); ++l)
      p.push_back(static_cast<double>(std::exp(d.lnO[l] - b * d.E[l] - z)));
    std::discrete_distribution<std::size_t> pick(p.begin(), p.end());
    for (long i = 0; i < static_cast<long>(pairs); ++i) counts[d.E[pick(rng)] + offset] += 1.0;
    h.n.push_back(pairs);
  }
  take_counts(counts, &h);
  set_exact(d, &h);
  return h;
}

// The free-spin model drawn by the binomial law of the up spins: fast for
// thousands of spins.
inline Histogram drawn_spins(int M, const std::vector<double> &betas, double pairs,
                             std::uint64_t seed, double offset = 0.0) {
  std::mt19937_64 rng(seed);
  Histogram h;
  h.beta = betas;
  std::map<double, double> counts;
  for (const double b : betas) {
    std::binomial_distribution<int> up(M, 1.0 / (1.0 + std::exp(-2.0 * b)));
    for (long i = 0; i < static_cast<long>(pairs); ++i) counts[M - 2.0 * up(rng) + offset] += 1.0;
    h.n.push_back(pairs);
  }
  take_counts(counts, &h);
  set_exact(free_spins(M), &h);
  for (std::size_t t = 0; t < betas.size(); ++t) h.exact[t] += (LD(betas[t]) - betas[0]) * offset;
  return h;
}

// The exact mixture: c(E) = sum_t n_t Omega(E) exp(-beta_t E)/Z_t, whose
// solution is the exact f to rounding (counts need not be integers).
inline Histogram mixture(const Dos &d, const std::vector<double> &betas,
                         const std::vector<double> &n) {
  Histogram h;
  h.beta = betas;
  h.n = n;
  std::vector<LD> z;
  for (const double b : betas) z.push_back(log_z(d, b));
  std::map<double, double> counts;
  for (std::size_t l = 0; l < d.E.size(); ++l) {
    LD v = 0;
    for (std::size_t t = 0; t < betas.size(); ++t)
      v += n[t] * std::exp(d.lnO[l] - betas[t] * d.E[l] - z[t]);
    counts[d.E[l]] = static_cast<double>(v);
  }
  take_counts(counts, &h);
  set_exact(d, &h);
  return h;
}

// The Gaussian density of states: every energy drawn is its own level.
inline Histogram gaussian(double s, const std::vector<double> &betas, double pairs,
                          std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Histogram h;
  h.beta = betas;
  std::map<double, double> counts;
  for (const double b : betas) {
    std::normal_distribution<double> draw(-b * s * s, s);
    for (long i = 0; i < static_cast<long>(pairs); ++i) counts[draw(rng)] += 1.0;
    h.n.push_back(pairs);
  }
  take_counts(counts, &h);
  for (const double b : betas) h.exact.push_back(-(LD(b) * b - LD(betas[0]) * betas[0]) * s * s / 2);
  return h;
}

inline std::vector<double> spaced(double from, double to, int count) {
  std::vector<double> b;
  for (int i = 0; i < count; ++i) b.push_back(from + (to - from) * i / (count - 1));
  return b;
}

// Newton's method in long double on F(f) = sum_l c_l ln D_l - sum_t n_t f_t
// with f_0 = 0: the Hessian written out, Gaussian elimination with partial
// pivoting, the step halved until F falls; stops when the step is below
// 1e-16 relative.  No reference energy, no factored-out terms beyond the
// largest of each sum.  It starts from the model's exact free energies
// (F is convex: the start changes the steps, not the solution).
inline std::vector<LD> reference_newton(const Histogram &h) {
  const std::size_t R = h.beta.size(), L = h.E.size();
  std::vector<LD> f(h.exact), p(R), G(R), step(R), trial(R);
  std::vector<std::vector<LD>> H(R, std::vector<LD>(R));
  auto objective = [&](const std::vector<LD> &x, bool derivatives) {
    LD F = 0;
    if (derivatives) {
      std::fill(G.begin(), G.end(), 0);
      for (auto &row : H) std::fill(row.begin(), row.end(), 0);
    }
    for (std::size_t l = 0; l < L; ++l) {
      LD m = -INFINITY;
      for (std::size_t t = 0; t < R; ++t) m = std::max(m, std::log(LD(h.n[t])) + x[t] - h.beta[t] * LD(h.E[l]));
      LD sum = 0;
      for (std::size_t t = 0; t < R; ++t) {
        p[t] = std::exp(std::log(LD(h.n[t])) + x[t] - h.beta[t] * LD(h.E[l]) - m);
        sum += p[t];
      }
      F += h.c[l] * (m + std::log(sum));
      if (!derivatives) continue;
      for (std::size_t t = 0; t < R; ++t) p[t] /= sum;
      for (std::size_t s = 0; s < R; ++s) {
        G[s] += h.c[l] * p[s];
        for (std::size_t t = 0; t < R; ++t) H[s][t] -= h.c[l] * p[s] * p[t];
        H[s][s] += h.c[l] * p[s];
      }
    }
    for (std::size_t t = 0; t < R; ++t) {
      F -= h.n[t] * x[t];
      if (derivatives) G[t] -= h.n[t];
    }
    return F;
  };
  LD last = INFINITY;
  for (int it = 0; it < 200; ++it) {
    const LD F = objective(f, true);
    // Solve H step = -G on 1..R-1.
    const std::size_t m = R - 1;
    std::vector<std::vector<LD>> a(m, std::vector<LD>(m + 1));
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < m; ++j) a[i][j] = H[i + 1][j + 1];
      a[i][m] = -G[i + 1];
    }
    for (std::size_t k = 0; k < m; ++k) {
      std::size_t piv = k;
      for (std::size_t i = k + 1; i < m; ++i)
        if (std::fabs(a[i][k]) > std::fabs(a[piv][k])) piv = i;
      std::swap(a[k], a[piv]);
      for (std::size_t i = k + 1; i < m; ++i) {
        const LD g = a[i][k] / a[k][k];
        for (std::size_t j = k; j <= m; ++j) a[i][j] -= g * a[k][j];
      }
    }
    step[0] = 0;
    for (std::size_t k = m; k-- > 0;) {
      LD v = a[k][m];
      for (std::size_t j = k + 1; j < m; ++j) v -= a[k][j] * step[j + 1];
      step[k + 1] = v / a[k][k];
    }
    LD lambda = 1, size = 0, big = 1;
    for (std::size_t t = 0; t < R; ++t) {
      size = std::max(size, std::fabs(step[t]));
      big = std::max(big, std::fabs(f[t]));
    }
    // Far out the step is halved until F falls; near the solution, where
    // F no longer resolves the steps, the full steps converge
    // quadratically until they stop shrinking.
    for (int half = 0; half < 80 && size > 1e-3L; ++half) {
      for (std::size_t t = 0; t < R; ++t) trial[t] = f[t] + lambda * step[t];
      if (objective(trial, false) <= F) break;
      lambda /= 2;
    }
    for (std::size_t t = 0; t < R; ++t) f[t] += lambda * step[t];
    if (size < 1e-17L * big || (size < 1e-12L * big && size >= last)) break;
    last = size;
  }
  return f;
}

}  // namespace fixtures

#endif  // ROVA_SOLVE_FIXTURES_H
