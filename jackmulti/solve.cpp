// The free-energy equations of multiple-histogram reweighting.
//
// A. M. Ferrenberg and R. H. Swendsen, Phys. Rev. Lett. 63 (1989) 1195,
// wrote them as a self-consistent iteration; M. R. Shirts and J. D.
// Chodera, J. Chem. Phys. 129 (2008) 124105, showed that they are the
// stationary point of the convex function
//   F(h) = sum_l c_l ln D_l - sum_t n_t h_t,   D_l = sum_t n_t exp(h_t - beta_t e_l),
// with gradient G_s = A_s - n_s, A_s = sum_l c_l p_s(l),
// p_s(l) = n_s exp(h_s - beta_s e_l)/D_l, and Hessian
// H_st = delta_st A_s - sum_l c_l p_s(l) p_t(l).
//
// How it is solved:
// - About a reference energy E0 (the median level of the pooled counts):
//   e_l = E_l - E0 and h_t = f_t - (beta_t - beta_0) E0.  The counts do
//   not move with an offset added to every energy, so neither does E0's
//   rank; for energies where E_l - E0 is exact (integers, as lattice
//   energies are) h is the same to the bit whatever the offset, and f
//   moves by exactly (beta_t - beta_0) times it up to the last rounding.
// - Each exponent is formed against the run that dominates the level,
//   x_tl = (lead_t - lead_*) - (beta_t - beta_*) e_l with lead = ln n + h,
//   so that no two numbers of the size of beta E are subtracted: the
//   differences of neighbouring runs are exact (Sterbenz), and p_t(l) =
//   exp(x_tl)/sum_u exp(x_ul) carries a relative error of a few eps times
//   |x_tl|, small for the terms that matter.
// - The Hessian is the Laplacian of the graph of the runs with weights
//   W_st = sum_l c_l p_s(l) p_t(l) (its rows sum to 0 because sum_t p_t =
//   1); h_0 = 0 grounds it.  It is factorised by Gaussian elimination in
//   the form of W. K. Grassmann, M. I. Taksar and D. P. Heyman, Oper. Res.
//   33 (1985) 1107: every pivot is the sum of the remaining positive
//   weights of its run, never a difference, so a nearly flat direction
//   (two groups of runs that barely overlap) has a small pivot that is
//   still exact to a few eps, where a plain Cholesky's diagonal minus the
//   squares would cancel to noise.  This costs R^3/6 multiplications
//   against an eigen-decomposition's ~9 R^3, and it needs no pivoting (a
//   grounded Laplacian is an M-matrix).  A pivot is a weight in pairs: one
//   below 1e-14 of all the pairs (runs whose overlap underflows) is raised
//   to that floor, so that the step in that direction stays bounded and a
//   descent direction, and the line search decides.  Where a pivot is
//   still at the floor at the solution, nothing binds the runs on one side
//   to those on the other: the solve fails and names the two neighbours in
//   beta across which the runs are bound least.
// - A backtracking line search (Armijo) on F; F is known only to a few
//   eps of its size, so near the solution a step is also taken when F
//   does not rise beyond that and the residual falls.
// - The start: the caller's f when it is not all zero (the complements
//   start from the solution of the whole sample), else thermodynamic
//   integration, h_t = integral from beta_0 to beta_t of <e> dbeta by the
//   trapezoid rule in order of beta, with each run's mean energy read off
//   the pooled histogram: runs in order of falling beta take consecutive
//   slices of n_t of the pooled counts in order of rising energy (the
//   histogram alone is given; for runs that overlap little the slice is
//   the run, for closely spaced runs the slices keep the order of the
//   means).
// - Where a Newton step fails (no descent to be found, a step that is not
//   finite), the self-consistent iteration of Ferrenberg and Swendsen
//   finishes the solve, accelerated by SQUAREM (R. Varadhan and C.
//   Roland, Scand. J. Stat. 35 (2008) 335, scheme S3) with F as the guard:
//   a cycle that raises F is replaced by two plain steps, each of which
//   lowers it.
// - The residual r_s = ln(n_s/A_s) - ln(n_0/A_0) is the change of f_s
//   that one more self-consistent step would make (dimensionless, the
//   gradient relative to the size of the run).
//
// Cost: the levels go in blocks of 64; per evaluation R exponentials per
// level (weights_of, vectorised) and O(R) more work, per Hessian R^2/2
// products per level, per factorisation R^3/6.  Memory: R^2 + 64 R
// doubles beside the levels.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fastexp.h"
#include "isa.h"
#include "jackrew.h"
#include "memory.h"
#include "multi.h"

namespace multi {

namespace {

constexpr int block = 64;
constexpr double pivot_floor = 1e-14;
constexpr double longest_step = 64.0;  // in any h_t, before the line search

// The problem about E0: the U levels of positive count.
struct Problem {
  int R;
  long U;
  const double *beta, *n;
  const double *e, *c;  // [U]
  double Nsum;          // sum of n
};

// Everything one solve works in, in one block.
struct Work {
  double *lead;            // [R] ln n_t + h_t
  double *x;               // [R*block] exponents, then p_t(l) of one block
  double *ls, *bs, *ml, *sum, *cp;  // [block]
  double *A, *G, *step, *trial, *best;  // [R]
  double *W;               // [R*R] weights (lower triangle), then the factors
  double *piv;             // [R]
  double *s1, *s2, *s3;    // [R] SQUAREM's points
};

bool get_work(int R, Work *w, double **room) {
  const std::size_t r = static_cast<std::size_t>(R);
  const std::size_t need = r * (block + 12) + 5 * block + r * r;
  double *b = rova::allocate_array<double>(need, true);
  if (b == nullptr) return false;
  *room = b;
  auto take = [&b](std::size_t k) {
    double *p = b;
    b += k;
    return p;
  };
  w->lead = take(r);
  w->x = take(r * block);
  w->ls = take(block);
  w->bs = take(block);
  w->ml = take(block);
  w->sum = take(block);
  w->cp = take(block);
  w->A = take(r);
  w->G = take(r);
  w->step = take(r);
  w->trial = take(r);
  w->best = take(r);
  w->W = take(r * r);
  w->piv = take(r);
  w->s1 = take(r);
  w->s2 = take(r);
  w->s3 = take(r);
  return true;
}

typedef double vd __attribute__((vector_size(32)));

// sum_j a[j] b[j] over j < m: eight lanes, lane k summing j = k mod 8 in
// order, the lanes then added in a fixed tree, the tail last in order.
// The same operations at every instruction-set level.
__attribute__((always_inline)) inline double dot(const double *a, const double *b, int m) {
  vd s0 = vd{}, s1 = vd{};
  int j = 0;
  for (; j + 8 <= m; j += 8) {
    vd a0, a1, b0, b1;
    std::memcpy(&a0, a + j, sizeof a0);
    std::memcpy(&a1, a + j + 4, sizeof a1);
    std::memcpy(&b0, b + j, sizeof b0);
    std::memcpy(&b1, b + j + 4, sizeof b1);
    s0 += a0 * b0;
    s1 += a1 * b1;
  }
  const vd s = s0 + s1;
  double t = (s[0] + s[1]) + (s[2] + s[3]);
  for (; j < m; ++j) t += a[j] * b[j];
  return t;
}

// The terms of levels [l0, l0+m): p_t(l0+j) in x[t*m + j], and
// ml[j] + ln sum[j] = ln D(l0+j) (sum >= 1: the dominating run's term is
// exp(0)).  lead holds ln n_t + h_t.
__attribute__((always_inline)) inline void block_terms(const Problem &P, const Work &w, long l0,
                                                       int m) {
  const int R = P.R;
  const double *e = P.e + l0;
  for (int j = 0; j < m; ++j) {
    double top = -INFINITY;
    int at = 0;
    for (int t = 0; t < R; ++t) {
      const double a = w.lead[t] - P.beta[t] * e[j];
      if (a > top) {
        top = a;
        at = t;
      }
    }
    w.ml[j] = top;
    w.ls[j] = w.lead[at];
    w.bs[j] = P.beta[at];
  }
  for (int t = 0; t < R; ++t) {
    double *xt = w.x + static_cast<std::size_t>(t) * static_cast<std::size_t>(m);
    const double lt = w.lead[t], bt = P.beta[t];
    for (int j = 0; j < m; ++j) xt[j] = (lt - w.ls[j]) - (bt - w.bs[j]) * e[j];
  }
  weights_of(w.x, w.x, static_cast<std::size_t>(R) * static_cast<std::size_t>(m));
  for (int j = 0; j < m; ++j) w.sum[j] = 0.0;
  for (int t = 0; t < R; ++t) {
    const double *xt = w.x + static_cast<std::size_t>(t) * static_cast<std::size_t>(m);
    for (int j = 0; j < m; ++j) w.sum[j] += xt[j];
  }
  for (int t = 0; t < R; ++t) {
    double *xt = w.x + static_cast<std::size_t>(t) * static_cast<std::size_t>(m);
    for (int j = 0; j < m; ++j) xt[j] = xt[j] / w.sum[j];
  }
}

// F at lead, and A_t; with hessian the weights W_st (s > t) too.
__attribute__((always_inline)) inline double evaluate_body(const Problem &P, const Work &w,
                                                           bool hessian) {
  const int R = P.R;
  for (int t = 0; t < R; ++t) w.A[t] = 0.0;
  if (hessian)
    for (std::size_t i = 0; i < static_cast<std::size_t>(R) * static_cast<std::size_t>(R); ++i)
      w.W[i] = 0.0;
  double F = 0.0;
  for (long l0 = 0; l0 < P.U; l0 += block) {
    const int m = static_cast<int>(std::min<long>(block, P.U - l0));
    block_terms(P, w, l0, m);
    const double *c = P.c + l0;
    for (int j = 0; j < m; ++j) F += c[j] * (w.ml[j] + std::log(w.sum[j]));
    for (int s = 0; s < R; ++s) {
      const double *ps = w.x + static_cast<std::size_t>(s) * static_cast<std::size_t>(m);
      w.A[s] += dot(c, ps, m);
      if (!hessian || s == 0) continue;
      for (int j = 0; j < m; ++j) w.cp[j] = c[j] * ps[j];
      double *row = w.W + static_cast<std::size_t>(s) * static_cast<std::size_t>(R);
      for (int t = 0; t < s; ++t)
        row[t] += dot(w.cp, w.x + static_cast<std::size_t>(t) * static_cast<std::size_t>(m), m);
    }
  }
  for (int t = 0; t < R; ++t) F -= P.n[t] * (w.lead[t] - std::log(P.n[t]));
  return F;
}

double evaluate_baseline(const Problem &P, const Work &w, bool hessian) {
  return evaluate_body(P, w, hessian);
}
ROVA_TARGET("avx2") double evaluate_avx2(const Problem &P, const Work &w, bool hessian) {
  return evaluate_body(P, w, hessian);
}

// F and A at h (h_0 = 0), W as well with hessian.  Returns F.
double evaluate(const Problem &P, const Work &w, const double *h, bool hessian) {
  for (int t = 0; t < P.R; ++t) w.lead[t] = std::log(P.n[t]) + h[t];
  if (rova::isa_active() >= rova::Isa::avx2) return evaluate_avx2(P, w, hessian);
  return evaluate_baseline(P, w, hessian);
}

// r_s = ln(n_s/A_s) - ln(n_0/A_0) into r; returns max |r_s| (a NaN or an
// infinity is the worst: a run that gets no weight at any level).
double residuals(const Problem &P, const Work &w, double *r) {
  double worst = 0.0;
  const double r0 = std::log(P.n[0] / w.A[0]);
  for (int s = 0; s < P.R; ++s) {
    r[s] = s == 0 ? 0.0 : std::log(P.n[s] / w.A[s]) - r0;
    const double a = std::fabs(r[s]);
    if (!(a <= worst)) worst = a;
  }
  return worst;
}

// The grounded Laplacian of W (lower triangle, W[s*R + t] for t < s)
// factorised in place, runs eliminated from R-1 down to 1 (node 0, the
// ground, is never eliminated): piv[j] = sum_{k<j} W_jk after the updates
// of the runs above j.  A pivot is a weight in pairs (at most the sum of
// n, `pairs`); one below pivot_floor times that is raised to it.  Returns
// the number of pivots raised.
int factorise(int R, double *W, double *piv, double pairs) {
  auto at = [&](int i, int k) -> double & {
    return W[static_cast<std::size_t>(i) * static_cast<std::size_t>(R) + static_cast<std::size_t>(k)];
  };
  const double floor = pivot_floor * pairs;
  int raised = 0;
  for (int j = R - 1; j >= 1; --j) {
    double d = 0.0;
    for (int k = 0; k < j; ++k) d += at(j, k);
    if (!(d >= floor)) {
      d = floor > 0.0 ? floor : 1.0;
      ++raised;
    }
    piv[j] = d;
    for (int i = 1; i < j; ++i) {
      const double g = at(j, i) / d;
      if (g == 0.0) continue;
      for (int k = 0; k < i; ++k) at(i, k) += g * at(j, k);
    }
  }
  return raised;
}

// x = -H^{-1} G on runs 1..R-1 from the factors; x_0 = 0.
void newton_step(int R, const double *W, const double *piv, const double *G, double *x) {
  auto at = [&](int i, int k) {
    return W[static_cast<std::size_t>(i) * static_cast<std::size_t>(R) + static_cast<std::size_t>(k)];
  };
  for (int s = 0; s < R; ++s) x[s] = -G[s];
  x[0] = 0.0;
  for (int j = R - 1; j >= 1; --j) {
    const double y = x[j] / piv[j];
    for (int i = 1; i < j; ++i) x[i] += at(j, i) * y;
  }
  for (int j = 1; j < R; ++j) {
    double v = x[j];
    for (int i = 1; i < j; ++i) v += at(j, i) * x[i];
    x[j] = v / piv[j];
  }
}

// The runs' order in beta (stable for equal betas).
void beta_order(int R, const double *beta, int *order) {
  for (int r = 0; r < R; ++r) order[r] = r;
  std::stable_sort(order, order + R, [&](int a, int b) { return beta[a] < beta[b]; });
}

// Thermodynamic integration from the pooled histogram (see the top).
void integrated_start(const Problem &P, const int *order, double *h) {
  const int R = P.R;
  double csum = 0.0;
  for (long l = 0; l < P.U; ++l) csum += P.c[l];
  const double scale = csum / P.Nsum;
  // Slices in order of falling beta over the levels in rising energy.
  long l = 0;
  double left = P.U > 0 ? P.c[0] : 0.0;  // count of level l not yet taken
  for (int i = R - 1; i >= 0; --i) {
    const int t = order[i];
    double want = P.n[t] * scale, got = 0.0, sum = 0.0;
    while (want > 0.0 && l < P.U) {
      const double take = std::min(want, left);
      sum += take * P.e[l];
      got += take;
      want -= take;
      left -= take;
      if (!(left > 0.0) && ++l < P.U) left = P.c[l];
    }
    h[t] = got > 0.0 ? sum / got : P.e[std::min(l, P.U - 1)];  // the mean, for now
  }
  // h_t = integral of <e> from the lowest beta, then shifted to h_0 = 0.
  double acc = 0.0;
  double prev_b = P.beta[order[0]], prev_e = h[order[0]];
  h[order[0]] = 0.0;
  for (int i = 1; i < R; ++i) {
    const int t = order[i];
    const double mean = h[t];
    acc += (P.beta[t] - prev_b) * (0.5 * (prev_e + mean));
    prev_b = P.beta[t];
    prev_e = mean;
    h[t] = acc;
  }
  const double h0 = h[0];
  for (int t = 0; t < R; ++t) h[t] -= h0;
}

bool all_finite(const double *v, int R) {
  for (int t = 0; t < R; ++t)
    if (!std::isfinite(v[t])) return false;
  return true;
}

// The neighbours in beta across which the runs are bound least: the cut of
// the order after position i weighs sum over runs s at or below i, t above
// it, of W_st relative to the smaller side's pairs.  W is the lower
// triangle of the weights (not yet factorised).
void weakest_link(int R, const double *W, const double *n, const int *order, int *lo, int *hi) {
  auto wt = [&](int a, int b) {
    if (a < b) std::swap(a, b);
    return W[static_cast<std::size_t>(a) * static_cast<std::size_t>(R) + static_cast<std::size_t>(b)];
  };
  double cut = 0.0, below = 0.0, total = 0.0, best = INFINITY;
  for (int t = 0; t < R; ++t) total += n[t];
  *lo = order[0];
  *hi = order[R > 1 ? 1 : 0];
  for (int i = 0; i + 1 < R; ++i) {
    const int s = order[i];
    // s moves from above the cut to below it.
    for (int j = 0; j < R; ++j) {
      if (j == i) continue;
      const double v = wt(s, order[j]);
      cut += j > i ? v : -v;
    }
    below += n[s];
    const double rel = cut / std::min(below, total - below);
    if (rel < best) {
      best = rel;
      *lo = s;
      *hi = order[i + 1];
    }
  }
}

// The failure of a solve that did not converge (residual > 0 given) or
// converged to a solution that the pairs do not determine (residual 0
// given: a cut of the runs' graph weighs nothing).
Status no_convergence(const Problem &P, const Work &w, const double *h, const int *order,
                      const char *const *names, double residual) {
  int lo = 0, hi = 0;
  evaluate(P, w, h, true);
  weakest_link(P.R, w.W, P.n, order, &lo, &hi);
  char a[beta_text_size], b[beta_text_size], what[80], where[240];
  beta_text(P.beta[lo], a, sizeof a);
  beta_text(P.beta[hi], b, sizeof b);
  if (residual > 0.0 || !(residual == residual))
    std::snprintf(what, sizeof what, "do not converge (residual %.3g)", residual);
  else
    std::snprintf(what, sizeof what, "are not determined");
  if (names != nullptr)
    std::snprintf(where, sizeof where, "beta= %s (%.60s) and beta= %s (%.60s)", a, names[lo], b,
                  names[hi]);
  else
    std::snprintf(where, sizeof where, "beta= %s (run %d) and beta= %s (run %d)", a, lo + 1, b,
                  hi + 1);
  return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                           "the free energies %s: the runs break apart between %s, whose "
                           "energies do not overlap",
                           what, where);
}

// One plain step from h: h + r (r from the evaluation at h).
void plain_step(int R, const double *h, const double *r, double *out) {
  for (int t = 0; t < R; ++t) out[t] = h[t] + r[t];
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

double solve_reference(long L, const double *E, const double *c) {
  double total = 0.0;
  for (long l = 0; l < L; ++l)
    if (c[l] > 0.0) total += c[l];
  // The level where the cumulative count (in the order given, which is
  // rising energy for a pool) passes half.
  double acc = 0.0;
  for (long l = 0; l < L; ++l) {
    if (!(c[l] > 0.0)) continue;
    acc += c[l];
    if (acc >= 0.5 * total) return E[l];
  }
  return L > 0 ? E[0] : 0.0;
}

Status solve_free_energies(int R, const double *beta, const double *n, long L, const double *E,
                           const double *c, double *f, double tolerance, SolveInfo *info,
                           const char *const *names) {
  *info = SolveInfo{0, 0, NAN};
  // Inputs: every number finite, every run of positive size, energies
  // rising (a pool's levels are).
  for (int t = 0; t < R; ++t) {
    if (!std::isfinite(beta[t]))
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "the beta of run %d is not finite", t + 1);
    if (!(n[t] > 0.0) || !std::isfinite(n[t]))
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "run %d has no pairs to weigh (size %g)", t + 1, n[t]);
    if (!std::isfinite(f[t]))
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "the start of the free energy of run %d is not finite", t + 1);
  }
  long U = 0;
  for (long l = 0; l < L; ++l) {
    if (!std::isfinite(E[l]) || !std::isfinite(c[l]) || c[l] < 0.0)
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "level %ld (energy %g, count %g) is not a finite energy with a "
                               "finite count >= 0",
                               l + 1, E[l], c[l]);
    if (l > 0 && !(E[l] > E[l - 1]))
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "the levels are not in rising energy at level %ld", l + 1);
    if (c[l] > 0.0) ++U;
  }
  if (R == 1 || U == 0) {
    for (int t = 0; t < R; ++t) f[t] = 0.0;
    info->residual = 0.0;
    if (R > 1 && U == 0)
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "the free energies have no pair to be solved from");
    return rova::ok_status();
  }

  const std::size_t r = static_cast<std::size_t>(R);
  double *levels = rova::allocate_array<double>(2 * static_cast<std::size_t>(U));
  int *order = rova::allocate_array<int>(r);
  Work w;
  double *room = nullptr;
  if (levels == nullptr || order == nullptr || !get_work(R, &w, &room)) {
    rova::release(levels);
    rova::release(order);
    rova::release(room);
    return rova::no_memory();
  }
  auto done = [&](const Status &st) {
    rova::release(levels);
    rova::release(order);
    rova::release(room);
    return st;
  };
  const double E0 = solve_reference(L, E, c);
  double *e = levels, *cc = levels + U;
  {
    long u = 0;
    for (long l = 0; l < L; ++l)
      if (c[l] > 0.0) {
        e[u] = E[l] - E0;
        cc[u] = c[l];
        ++u;
      }
  }
  double Nsum = 0.0;
  for (int t = 0; t < R; ++t) Nsum += n[t];
  const Problem P{R, U, beta, n, e, cc, Nsum};
  beta_order(R, beta, order);

  // h on entry: the caller's start about E0, or the integrated one.
  double *h = f;
  bool given = false;
  for (int t = 0; t < R; ++t) given = given || f[t] != 0.0;
  if (given) {
    const double f0 = f[0];
    for (int t = 0; t < R; ++t) h[t] = (f[t] - f0) - (beta[t] - beta[0]) * E0;
  } else {
    integrated_start(P, order, h);
  }

  double F = evaluate(P, w, h, false);
  if (!std::isfinite(F)) return done(no_convergence(P, w, h, order, names, INFINITY));
  double worst = residuals(P, w, w.G);
  bool newton = true;
  int stalled = 0, raised = -1;
  while (newton && !(worst < tolerance) && info->newton_steps < 100) {
    evaluate(P, w, h, true);
    for (int t = 0; t < R; ++t) w.G[t] = w.A[t] - n[t];
    raised = factorise(R, w.W, w.piv, Nsum);
    newton_step(R, w.W, w.piv, w.G, w.step);
    if (!all_finite(w.step, R)) break;
    double longest = 0.0, slope = 0.0;
    for (int t = 1; t < R; ++t) {
      longest = std::max(longest, std::fabs(w.step[t]));
      slope += w.G[t] * w.step[t];
    }
    double lambda = longest > longest_step ? longest_step / longest : 1.0;
    // F is a sum of terms up to about Fsize: differences below a few eps
    // of it are rounding.
    double Fsize = 0.0;
    for (int t = 0; t < R; ++t) Fsize += n[t] * (std::fabs(h[t]) + std::fabs(std::log(n[t])));
    Fsize += std::fabs(F);
    const double noise = 64.0 * DBL_EPSILON * Fsize;
    bool taken = false;
    double Ft = NAN, rt = NAN;
    for (int halving = 0; halving < 60; ++halving) {
      for (int t = 0; t < R; ++t) w.trial[t] = h[t] + lambda * w.step[t];
      Ft = evaluate(P, w, w.trial, false);
      if (std::isfinite(Ft)) {
        rt = residuals(P, w, w.best);
        if (Ft <= F + 1e-4 * lambda * slope ||
            (Ft <= F + noise && std::isfinite(rt) && rt < worst)) {
          taken = true;
          break;
        }
      }
      lambda *= 0.5;
    }
    if (!taken) break;
    for (int t = 0; t < R; ++t) h[t] = w.trial[t];
    for (int t = 0; t < R; ++t) w.G[t] = w.best[t];
    F = Ft;
    ++info->newton_steps;
    const double before = worst;
    worst = rt;
    // Steps that no longer shrink the residual have reached rounding.
    stalled = worst < 0.5 * before ? 0 : stalled + 1;
    if (stalled >= 3) break;
  }
  // Below the tolerance the last factors still hold: steps with them
  // (each an evaluation, no new Hessian) take the residual down to
  // rounding, as long as it falls.
  if (worst < tolerance && info->newton_steps > 0) {
    for (int polish = 0; polish < 3 && worst > 0.0; ++polish) {
      for (int t = 0; t < R; ++t) w.G[t] = w.A[t] - n[t];
      newton_step(R, w.W, w.piv, w.G, w.step);
      for (int t = 0; t < R; ++t) w.trial[t] = h[t] + w.step[t];
      if (!all_finite(w.trial, R)) break;
      const double Ft = evaluate(P, w, w.trial, false);
      const double rt = residuals(P, w, w.best);
      if (!(rt < worst)) {
        evaluate(P, w, h, false);
        break;
      }
      for (int t = 0; t < R; ++t) h[t] = w.trial[t];
      F = Ft;
      worst = rt;
    }
  }
  // The accelerated plain iteration finishes what Newton's method could
  // not, from the residuals at h in w.G.
  if (!(worst < tolerance)) {
    F = evaluate(P, w, h, false);
    worst = residuals(P, w, w.G);
  }
  int cycles = 0;
  while (!(worst < tolerance) && cycles < 5000) {
    ++cycles;
    double *x1 = w.s1, *x2 = w.s2, *x3 = w.s3;
    plain_step(R, h, w.G, x1);
    evaluate(P, w, x1, false);
    double rr = 0.0, vv = 0.0;
    residuals(P, w, w.step);  // r at x1
    plain_step(R, x1, w.step, x2);
    info->plain_steps += 2;
    for (int t = 0; t < R; ++t) {
      const double d1 = x1[t] - h[t];
      const double v = (x2[t] - x1[t]) - d1;
      rr += d1 * d1;
      vv += v * v;
    }
    double alpha = vv > 0.0 ? -std::sqrt(rr / vv) : -1.0;
    if (!(alpha <= -1.0)) alpha = -1.0;
    for (int t = 0; t < R; ++t) {
      const double d1 = x1[t] - h[t];
      const double v = (x2[t] - x1[t]) - d1;
      x3[t] = h[t] - 2.0 * alpha * d1 + (alpha * alpha) * v;
    }
    double F3 = all_finite(x3, R) ? evaluate(P, w, x3, false) : NAN;
    const double *next = x3;
    if (!(F3 <= F)) {
      next = x2;
      F3 = evaluate(P, w, x2, false);
    }
    for (int t = 0; t < R; ++t) h[t] = next[t];
    F = F3;
    worst = residuals(P, w, w.G);
    if (!std::isfinite(worst)) break;
  }
  info->residual = worst;
  if (!(worst < tolerance)) return done(no_convergence(P, w, h, order, names, worst));
  // Converged, but a pivot at the floor is a group of runs that nothing
  // binds to the others (their exponents underflow against each other):
  // f across it is whatever the start made it.  The factors of the last
  // Newton step tell, else a Hessian at h.
  if (raised < 0 || info->plain_steps > 0) {
    evaluate(P, w, h, true);
    raised = factorise(R, w.W, w.piv, Nsum);
  }
  if (raised > 0) return done(no_convergence(P, w, h, order, names, 0.0));
  // f about the energies as given, f_0 = 0.
  for (int t = 0; t < R; ++t) f[t] = h[t] + (beta[t] - beta[0]) * E0;
  return done(rova::ok_status());
}

}  // namespace multi
