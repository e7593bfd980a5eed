// The free-energy equations of multiple-histogram reweighting.
//
// A. M. Ferrenberg and R. H. Swendsen, Phys. Rev. Lett. 63 (1989) 1195,
// wrote them as a self-consistent iteration; M. R. Shirts and J. D.
// Chodera, J. Chem. Phys. 129 (2008) 124105, showed that they are the
// stationary point of the convex function
//   F(f) = sum_l c_l ln D_l - sum_t n_t f_t,   D_l = sum_t n_t exp(f_t - beta_t E_l),
// with gradient G_s = A_s - n_s, A_s = sum_l c_l p_s(l),
// p_s(l) = n_s exp(f_s - beta_s E_l)/D_l, and Hessian
// H_st = delta_st A_s - sum_l c_l p_s(l) p_t(l).  F is flat along
// f -> f + const, so f_0 = 0 fixes it and Newton's method works on the
// other R-1 coordinates, with a backtracking line search on F; where
// runs overlap little it converges in a few steps where the plain
// iteration takes thousands.
//
// Exponents -beta E reach thousands for lattice energies, so everything is
// formed in logarithms: ln D_l by log-sum-exp with the largest term
// factored out, p_s(l) <= 1 from the difference of logarithms, and the
// residual -(f_s + ln sum_l c_l exp(-beta_s E_l - ln D_l)), the step the
// plain iteration would take, again by log-sum-exp.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "memory.h"
#include "multi.h"

namespace multi {

namespace {

// The working arrays of one solve.
struct Work {
  double *lnD, *logc, *logn, *a, *p, *G, *H, *step, *trial, *lS;
};

bool get_work(int R, long L, Work *w, double **block) {
  const std::size_t r = static_cast<std::size_t>(R);
  const std::size_t need = 2 * static_cast<std::size_t>(L) + 8 * r + 2 * r * r;
  double *b = rova::allocate_array<double>(need, true);
  if (b == nullptr) return false;
  *block = b;
  w->lnD = b;
  b += L;
  w->logc = b;
  b += L;
  w->logn = b;
  b += r;
  w->a = b;
  b += r;
  w->p = b;
  b += r;
  w->G = b;
  b += r;
  w->H = b;
  b += r * r;
  w->step = b;
  b += r;
  w->trial = b;
  b += r;
  w->lS = b;
  return true;
}

// ln D_l and the objective F at f.
double objective(int R, const double *beta, const double *n, const double *logn, const double *f,
                 long L, const double *E, const double *c, double *lnD, double *a) {
  double F = 0.0;
  for (long l = 0; l < L; ++l) {
    if (!(c[l] > 0.0)) continue;
    double m = -INFINITY;
    for (int t = 0; t < R; ++t) {
      a[t] = logn[t] + f[t] - beta[t] * E[l];
      m = std::max(m, a[t]);
    }
    double sum = 0.0;
    for (int t = 0; t < R; ++t) sum += std::exp(a[t] - m);
    lnD[l] = m + std::log(sum);
    F += c[l] * lnD[l];
  }
  for (int t = 0; t < R; ++t) F -= n[t] * f[t];
  return F;
}

// lS_s = ln sum_l c_l exp(-beta_s E_l - lnD_l), from lnD and logc = ln c; the residual is
// -(f_s + lS_s) shifted so that run 0's is 0.  Returns max |residual|.
double residuals(int R, const double *beta, const double *f, long L, const double *E,
                 const double *c, const double *logc, const double *lnD, double *lS, double *r) {
  for (int s = 0; s < R; ++s) {
    double m = -INFINITY;
    for (long l = 0; l < L; ++l)
      if (c[l] > 0.0) m = std::max(m, logc[l] - beta[s] * E[l] - lnD[l]);
    double sum = 0.0;
    for (long l = 0; l < L; ++l)
      if (c[l] > 0.0) sum += std::exp(logc[l] - beta[s] * E[l] - lnD[l] - m);
    lS[s] = m + std::log(sum);
  }
  double worst = 0.0;
  const double r0 = -(f[0] + lS[0]);
  for (int s = 0; s < R; ++s) {
    r[s] = -(f[s] + lS[s]) - r0;
    const double a = std::fabs(r[s]);
    if (!(a <= worst)) worst = a;  // a NaN is the worst
  }
  return worst;
}

// Solves H x = b on the coordinates 1..R-1 by Cholesky's method (H is
// R x R, row-major); false when H is not positive definite there.
bool newton_step(int R, double *H, const double *G, double *x) {
  const int m = R - 1;
  auto h = [&](int i, int j) -> double & { return H[(i + 1) * R + (j + 1)]; };
  for (int j = 0; j < m; ++j) {
    double d = h(j, j);
    for (int k = 0; k < j; ++k) d -= h(j, k) * h(j, k);
    if (!(d > 0.0)) return false;
    d = std::sqrt(d);
    h(j, j) = d;
    for (int i = j + 1; i < m; ++i) {
      double v = h(i, j);
      for (int k = 0; k < j; ++k) v -= h(i, k) * h(j, k);
      h(i, j) = v / d;
    }
  }
  x[0] = 0.0;
  for (int i = 0; i < m; ++i) {  // L y = -G
    double v = -G[i + 1];
    for (int k = 0; k < i; ++k) v -= h(i, k) * x[k + 1];
    x[i + 1] = v / h(i, i);
  }
  for (int i = m - 1; i >= 0; --i) {  // L^T x = y
    double v = x[i + 1];
    for (int k = i + 1; k < m; ++k) v -= h(k, i) * x[k + 1];
    x[i + 1] = v / h(i, i);
  }
  return true;
}

// Gradient and Hessian at f, from lnD (objective() just before).
void derivatives(int R, const double *beta, const double *n, const double *logn,
                 const double *f, long L, const double *E, const double *c, const double *lnD,
                 double *p, double *G, double *H) {
  for (int s = 0; s < R; ++s) G[s] = 0.0;
  for (int i = 0; i < R * R; ++i) H[i] = 0.0;
  for (long l = 0; l < L; ++l) {
    if (!(c[l] > 0.0)) continue;
    for (int t = 0; t < R; ++t) p[t] = std::exp(logn[t] + f[t] - beta[t] * E[l] - lnD[l]);
    for (int s = 0; s < R; ++s) {
      const double cp = c[l] * p[s];
      G[s] += cp;
      for (int t = 0; t < R; ++t) H[s * R + t] -= cp * p[t];
    }
  }
  for (int s = 0; s < R; ++s) {
    H[s * R + s] += G[s];
    G[s] -= n[s];
  }
}

}  // namespace

void log_denominators(int R, const double *beta, const double *n, const double *f, long L,
                      const double *E, double *lnD) {
  // ln n_t + f_t, once; at most a few dozen runs.
  double lead[64];
  const int chunk = R < 64 ? R : 64;
  if (R > 64) {  // many runs: the plain form
    for (long l = 0; l < L; ++l) {
      double m = -INFINITY;
      for (int t = 0; t < R; ++t) m = std::max(m, std::log(n[t]) + f[t] - beta[t] * E[l]);
      double sum = 0.0;
      for (int t = 0; t < R; ++t) sum += std::exp(std::log(n[t]) + f[t] - beta[t] * E[l] - m);
      lnD[l] = m + std::log(sum);
    }
    return;
  }
  for (int t = 0; t < chunk; ++t) lead[t] = std::log(n[t]) + f[t];
  for (long l = 0; l < L; ++l) {
    double m = -INFINITY;
    for (int t = 0; t < R; ++t) m = std::max(m, lead[t] - beta[t] * E[l]);
    double sum = 0.0;
    for (int t = 0; t < R; ++t) sum += std::exp(lead[t] - beta[t] * E[l] - m);
    lnD[l] = m + std::log(sum);
  }
}

Status solve_free_energies(int R, const double *beta, const double *n, long L, const double *E,
                           const double *c, double *f, double tolerance, SolveInfo *info) {
  *info = SolveInfo{0, 0, NAN};
  Work w;
  double *block;
  if (!get_work(R, L, &w, &block)) return rova::no_memory();
  for (int t = 0; t < R; ++t) w.logn[t] = std::log(n[t]);
  for (long l = 0; l < L; ++l) w.logc[l] = c[l] > 0.0 ? std::log(c[l]) : -INFINITY;
  const double f0 = f[0];
  for (int t = 0; t < R; ++t) f[t] -= f0;

  double F = objective(R, beta, n, w.logn, f, L, E, c, w.lnD, w.a);
  double worst = residuals(R, beta, f, L, E, c, w.logc, w.lnD, w.lS, w.step);
  bool newton = R > 1;
  while (newton && !(worst < tolerance) && info->newton_steps < 100) {
    derivatives(R, beta, n, w.logn, f, L, E, c, w.lnD, w.p, w.G, w.H);
    if (!newton_step(R, w.H, w.G, w.step)) break;
    double slope = 0.0;
    for (int t = 1; t < R; ++t) slope += w.G[t] * w.step[t];
    // Backtracking (Armijo); F is known only to a few ulps of its size,
    // which the test allows for once the steps become that small.
    double lambda = 1.0, Ft = NAN;
    bool taken = false;
    for (int halving = 0; halving < 60; ++halving) {
      for (int t = 0; t < R; ++t) w.trial[t] = f[t] + lambda * w.step[t];
      Ft = objective(R, beta, n, w.logn, w.trial, L, E, c, w.lnD, w.a);
      if (Ft <= F + 1e-4 * lambda * slope + 64.0 * DBL_EPSILON * std::fabs(F)) {
        taken = true;
        break;
      }
      lambda *= 0.5;
    }
    if (!taken) {
      objective(R, beta, n, w.logn, f, L, E, c, w.lnD, w.a);
      break;
    }
    for (int t = 0; t < R; ++t) f[t] = w.trial[t];
    F = Ft;
    ++info->newton_steps;
    const double before = worst;
    worst = residuals(R, beta, f, L, E, c, w.logc, w.lnD, w.lS, w.step);
    // Steps that no longer shrink the residual have reached rounding.
    if (info->newton_steps > 3 && !(worst < 0.5 * before) && worst < 1e3 * tolerance) break;
  }
  // The plain iteration finishes what Newton's method could not: each step
  // decreases F (it is the iteration of Ferrenberg and Swendsen).
  while (!(worst < tolerance) && info->plain_steps < 20000) {
    for (int t = 0; t < R; ++t) f[t] += w.step[t];
    objective(R, beta, n, w.logn, f, L, E, c, w.lnD, w.a);
    worst = residuals(R, beta, f, L, E, c, w.logc, w.lnD, w.lS, w.step);
    ++info->plain_steps;
  }
  info->residual = worst;
  rova::release(block);
  if (!(worst < tolerance))
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "the free energies do not converge (residual %.3g): do the runs' "
                             "energies overlap?",
                             worst);
  return rova::ok_status();
}

}  // namespace multi
