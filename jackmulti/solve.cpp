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
//   slices of n_t of the pooled counts in order of rising energy, and the
//   median of its slice stands for a run's mean (the histogram alone is
//   given; for runs that overlap little the slice is the run, for closely
//   spaced runs the slices keep the order of the means; the median is not
//   carried off by one outlying energy).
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
// - With fewer levels than runs (U < R) the step comes from Woodbury's
//   identity on the Hessian's low-rank form (lowrank_factor), an U x U
//   factorisation, the Laplacian's elimination taking over where that
//   cancels.
//
// Cost: the levels go in blocks of 64; per evaluation R exponentials per
// level (weights_of, vectorised) and O(R) more work, the Hessian's
// products among the runs whose p_t reaches 2^-60 somewhere in the block
// (at most R^2/2 per level), per factorisation R^3/6, or R U^2 + U^3/6 in
// the low-rank form.  Memory: R^2 + 64 R doubles beside the levels (and
// R U in the low-rank form).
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
constexpr double negligible = 0x1p-60;  // a p_t(l) left out of the Hessian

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
  int *act;                // [R] the runs that matter in a block
  // Fewer levels than runs (U < R): the Hessian's low-rank form.
  bool lowrank;
  double *Pm;              // [R*U] p_t(l) of the point last evaluated
  double *M, *z;           // [U*U], [U]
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
// The same, read from any address of a double.
typedef double vdu __attribute__((vector_size(32), aligned(8), may_alias));

// sum_j a[j] b[j] over j < m: four lanes, lane k summing j = k mod 4 in
// order, the lanes then added as (0 + 1) + (2 + 3), the tail last in
// order.  The same operations at every instruction-set level.
__attribute__((always_inline)) inline double lanes_sum(const vd &s, const double *a, const double *b,
                                                       int j, int m) {
  double t = (s[0] + s[1]) + (s[2] + s[3]);
  for (; j < m; ++j) t += a[j] * b[j];
  return t;
}

__attribute__((always_inline)) inline double dot(const double *a, const double *b, int m) {
  vd s = vd{};
  int j = 0;
  for (; j + 4 <= m; j += 4) {
    vd x, y;
    std::memcpy(&x, a + j, sizeof x);
    std::memcpy(&y, b + j, sizeof y);
    s += x * y;
  }
  return lanes_sum(s, a, b, j, m);
}

// dot(a, b_i, m) for four rows b0..b3 at once (a loaded once for the
// four), each with dot's operations.
__attribute__((always_inline)) inline void dot4(const double *a, const double *b0,
                                                const double *b1, const double *b2,
                                                const double *b3, int m, double *out) {
  vd s0 = vd{}, s1 = vd{}, s2 = vd{}, s3 = vd{};
  int j = 0;
  for (; j + 4 <= m; j += 4) {
    vd x, y0, y1, y2, y3;
    std::memcpy(&x, a + j, sizeof x);
    std::memcpy(&y0, b0 + j, sizeof y0);
    std::memcpy(&y1, b1 + j, sizeof y1);
    std::memcpy(&y2, b2 + j, sizeof y2);
    std::memcpy(&y3, b3 + j, sizeof y3);
    s0 += x * y0;
    s1 += x * y1;
    s2 += x * y2;
    s3 += x * y3;
  }
  out[0] = lanes_sum(s0, a, b0, j, m);
  out[1] = lanes_sum(s1, a, b1, j, m);
  out[2] = lanes_sum(s2, a, b2, j, m);
  out[3] = lanes_sum(s3, a, b3, j, m);
}

// Four doubles from and to memory.
// (By pointer and reference: no vector crosses a call at the baseline.)
#define LOAD(p) (*reinterpret_cast<const vdu *>(p))
__attribute__((always_inline)) inline void store(double *p, const vdu &v) {
  std::memcpy(p, &v, sizeof v);
}

// The terms of levels [l0, l0+m): p_t(l0+j) in x[t*m + j], and
// ml[j] + ln sum[j] = ln D(l0+j) (sum >= 1: the dominating run's term is
// exp(0)).  lead holds ln n_t + h_t.  Four levels at a time, the last
// ones one by one, with the same operations (the first run of the largest
// term dominates, as the plain loop's strict > picks it).
__attribute__((always_inline)) inline void block_terms(const Problem &P, const Work &w, long l0,
                                                       int m) {
  const int R = P.R;
  const double *e = P.e + l0;
  double *ml = w.ml, *ls = w.ls, *bs = w.bs, *sum = w.sum;
  const int m4 = m & ~3;
  for (int j = 0; j < m; ++j) {
    ml[j] = -INFINITY;
    ls[j] = bs[j] = 0.0;
  }
  for (int t = 0; t < R; ++t) {
    const double lt = w.lead[t], bt = P.beta[t];
    for (int j = 0; j < m4; j += 4) {
      const vd a = lt - bt * LOAD(e + j);
      const vd top = LOAD(ml + j);
      const auto more = a > top;
      store(ml + j, more ? a : top);
      store(ls + j, more ? vd{} + lt : LOAD(ls + j));
      store(bs + j, more ? vd{} + bt : LOAD(bs + j));
    }
    for (int j = m4; j < m; ++j) {
      const double a = lt - bt * e[j];
      if (a > ml[j]) {
        ml[j] = a;
        ls[j] = lt;
        bs[j] = bt;
      }
    }
  }
  const std::size_t stride = static_cast<std::size_t>(m);
  for (int t = 0; t < R; ++t) {
    double *xt = w.x + static_cast<std::size_t>(t) * stride;
    const double lt = w.lead[t], bt = P.beta[t];
    for (int j = 0; j < m4; j += 4)
      store(xt + j, (lt - LOAD(ls + j)) - (bt - LOAD(bs + j)) * LOAD(e + j));
    for (int j = m4; j < m; ++j) xt[j] = (lt - ls[j]) - (bt - bs[j]) * e[j];
  }
  weights_of(w.x, w.x, static_cast<std::size_t>(R) * stride);
  for (int j = 0; j < m; ++j) sum[j] = 0.0;
  for (int t = 0; t < R; ++t) {
    const double *xt = w.x + static_cast<std::size_t>(t) * stride;
    for (int j = 0; j < m4; j += 4) store(sum + j, LOAD(sum + j) + LOAD(xt + j));
    for (int j = m4; j < m; ++j) sum[j] += xt[j];
  }
  for (int t = 0; t < R; ++t) {
    double *xt = w.x + static_cast<std::size_t>(t) * stride;
    for (int j = 0; j < m4; j += 4) store(xt + j, LOAD(xt + j) / LOAD(sum + j));
    for (int j = m4; j < m; ++j) xt[j] = xt[j] / sum[j];
  }
}

// F at lead, and A_t; with hessian the weights W_st (s > t) too.
__attribute__((always_inline)) inline double evaluate_body(const Problem &P, const Work &w,
                                                           bool hessian) {
  const int R = P.R;
  for (int t = 0; t < R; ++t) w.A[t] = 0.0;
  const bool products = hessian && !w.lowrank;
  if (products)
    for (std::size_t i = 0; i < static_cast<std::size_t>(R) * static_cast<std::size_t>(R); ++i)
      w.W[i] = 0.0;
  // F by Neumaier's compensated sum (Z. angew. Math. Mech. 54 (1974) 39):
  // its terms run to thousands over 10^5 levels and more, and the line
  // search compares values of F that differ by far less than the
  // rounding of a plain sum.
  double F = 0.0, carry = 0.0;
  auto add = [&F, &carry](double term) {
    const double t = F + term;
    carry += std::fabs(F) >= std::fabs(term) ? (F - t) + term : (term - t) + F;
    F = t;
  };
  for (long l0 = 0; l0 < P.U; l0 += block) {
    const int m = static_cast<int>(std::min<long>(block, P.U - l0));
    block_terms(P, w, l0, m);
    const double *c = P.c + l0;
    for (int j = 0; j < m; ++j) add(c[j] * (w.ml[j] + std::log(w.sum[j])));
    const std::size_t stride = static_cast<std::size_t>(m);
    int active = 0;
    for (int s = 0; s < R; ++s) {
      const double *ps = w.x + static_cast<std::size_t>(s) * stride;
      w.A[s] += dot(c, ps, m);
      if (hessian && w.lowrank)
        std::memcpy(w.Pm + static_cast<std::size_t>(s) * static_cast<std::size_t>(P.U) +
                        static_cast<std::size_t>(l0),
                    ps, stride * sizeof(double));
      if (!products) continue;
      double top = 0.0;
      for (int j = 0; j < m; ++j) top = std::max(top, ps[j]);
      if (top >= negligible) w.act[active++] = s;
    }
    // The Hessian's products among the runs that matter in the block, in
    // rising order (a run below `negligible` at every level of the block
    // adds less than 2^-60 of a pair to any weight).
    for (int a = 1; a < active; ++a) {
      const int s = w.act[a];
      const double *ps = w.x + static_cast<std::size_t>(s) * stride;
      const int m4 = m & ~3;
      for (int j = 0; j < m4; j += 4) store(w.cp + j, LOAD(c + j) * LOAD(ps + j));
      for (int j = m4; j < m; ++j) w.cp[j] = c[j] * ps[j];
      double *row = w.W + static_cast<std::size_t>(s) * static_cast<std::size_t>(R);
      auto xrow = [&](int b) { return w.x + static_cast<std::size_t>(w.act[b]) * stride; };
      int b = 0;
      for (; b + 4 <= a; b += 4) {
        double d[4];
        dot4(w.cp, xrow(b), xrow(b + 1), xrow(b + 2), xrow(b + 3), m, d);
        row[w.act[b]] += d[0];
        row[w.act[b + 1]] += d[1];
        row[w.act[b + 2]] += d[2];
        row[w.act[b + 3]] += d[3];
      }
      for (; b < a; ++b) row[w.act[b]] += dot(w.cp, xrow(b), m);
    }
  }
  for (int t = 0; t < R; ++t) add(-(P.n[t] * (w.lead[t] - std::log(P.n[t]))));
  return F + carry;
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

// With fewer levels than runs the grounded Hessian is a diagonal less a
// low-rank term, H = D - P C P^T over runs 1..R-1 (D = diag A_s, P the
// p_s(l), C = diag c_l), and Woodbury's identity,
//   H^{-1} = D^{-1} + D^{-1} P M^{-1} P^T D^{-1},  M = C^{-1} - P^T D^{-1} P,
// solves it with an U x U matrix in O(R U^2 + U^3), where the elimination
// of the Laplacian costs R^3/6.  M is positive definite when H is (its
// Schur complement); its Cholesky factors go in place of M's lower
// triangle.  False (the Laplacian's elimination then takes over) when a
// pivot is not above 1e-12 of its diagonal: the cancellation of a nearly
// flat direction, which the Laplacian's form resolves.
bool lowrank_factor(const Problem &P, const Work &w) {
  const long U = P.U;
  const std::size_t u = static_cast<std::size_t>(U);
  double *M = w.M;
  for (std::size_t i = 0; i < u * u; ++i) M[i] = 0.0;
  for (long l = 0; l < U; ++l) M[static_cast<std::size_t>(l) * u + static_cast<std::size_t>(l)] = 1.0 / P.c[l];
  for (int s = 1; s < P.R; ++s) {
    const double *ps = w.Pm + static_cast<std::size_t>(s) * u;
    const double q = 1.0 / w.A[s];
    for (long l = 0; l < U; ++l) {
      const double a = ps[l] * q;
      double *row = M + static_cast<std::size_t>(l) * u;
      for (long k = 0; k <= l; ++k) row[k] -= a * ps[k];
    }
  }
  for (long j = 0; j < U; ++j) {
    double *rj = M + static_cast<std::size_t>(j) * u;
    const double diag = rj[j];
    double d = diag;
    for (long k = 0; k < j; ++k) d -= rj[k] * rj[k];
    if (!(d > 1e-12 * diag)) return false;
    d = std::sqrt(d);
    rj[j] = d;
    for (long i = j + 1; i < U; ++i) {
      double *ri = M + static_cast<std::size_t>(i) * u;
      double v = ri[j];
      for (long k = 0; k < j; ++k) v -= ri[k] * rj[k];
      ri[j] = v / d;
    }
  }
  return true;
}

// x = -H^{-1} G by Woodbury's identity from lowrank_factor's factors.
void lowrank_step(const Problem &P, const Work &w, const double *G, double *x) {
  const long U = P.U;
  const std::size_t u = static_cast<std::size_t>(U);
  const double *M = w.M;
  double *z = w.z;
  x[0] = 0.0;
  for (int s = 1; s < P.R; ++s) x[s] = -G[s] / w.A[s];
  for (long l = 0; l < U; ++l) z[l] = 0.0;
  for (int s = 1; s < P.R; ++s) {
    const double *ps = w.Pm + static_cast<std::size_t>(s) * u;
    for (long l = 0; l < U; ++l) z[l] += ps[l] * x[s];
  }
  for (long i = 0; i < U; ++i) {  // L v = z
    const double *ri = M + static_cast<std::size_t>(i) * u;
    double v = z[i];
    for (long k = 0; k < i; ++k) v -= ri[k] * z[k];
    z[i] = v / ri[i];
  }
  for (long i = U - 1; i >= 0; --i) {  // L^T u = v
    double v = z[i];
    for (long k = i + 1; k < U; ++k) v -= M[static_cast<std::size_t>(k) * u + static_cast<std::size_t>(i)] * z[k];
    z[i] = v / M[static_cast<std::size_t>(i) * u + static_cast<std::size_t>(i)];
  }
  for (int s = 1; s < P.R; ++s) {
    const double *ps = w.Pm + static_cast<std::size_t>(s) * u;
    double v = 0.0;
    for (long l = 0; l < U; ++l) v += ps[l] * z[l];
    x[s] += v / w.A[s];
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
    // The slice's median stands for the run's mean energy: one outlying
    // energy (a pair at 1e20) would carry a mean, and with it the start,
    // anywhere.
    const double size = P.n[t] * scale;
    double want = size, got = 0.0, median = NAN;
    while (want > 0.0 && l < P.U) {
      const double take = std::min(want, left);
      got += take;
      if (std::isnan(median) && got >= 0.5 * size) median = P.e[l];
      want -= take;
      left -= take;
      if (!(left > 0.0) && ++l < P.U) left = P.c[l];
    }
    h[t] = std::isnan(median) ? P.e[std::min(l, P.U - 1)] : median;  // for now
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

// A plain step that is not finite: a run whose weights underflow at every
// pooled energy (A_s = 0), named with its beta.
Status vanished(const Problem &P, const double *x, const char *const *names) {
  int s = 0;
  while (s < P.R && std::isfinite(x[s])) ++s;
  if (s == P.R) s = 0;
  char b[beta_text_size], who[120];
  beta_text(P.beta[s], b, sizeof b);
  if (names != nullptr)
    std::snprintf(who, sizeof who, "%.100s", names[s]);
  else
    std::snprintf(who, sizeof who, "run %d", s + 1);
  return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                           "the free energies do not converge: the weights of the run at "
                           "beta= %s (%s) vanish at every energy of the runs (a step of its "
                           "free energy is not finite)",
                           b, who);
}

// One plain step from h: h + r (r from the evaluation at h).
void plain_step(int R, const double *h, const double *r, double *out) {
  for (int t = 0; t < R; ++t) out[t] = h[t] + r[t];
}

}  // namespace

void log_denominators(int R, const double *beta, const double *n, const double *f, long L,
                      const double *E, double E0, double *lnD) {
  // ln n_t + f_t, once; at most a few dozen runs.
  double lead[64];
  const int chunk = R < 64 ? R : 64;
  if (R > 64) {  // many runs: the plain form
    for (long l = 0; l < L; ++l) {
      double m = -INFINITY;
      const double e = E[l] - E0;
      for (int t = 0; t < R; ++t) m = std::max(m, std::log(n[t]) + f[t] - beta[t] * e);
      double sum = 0.0;
      for (int t = 0; t < R; ++t) sum += std::exp(std::log(n[t]) + f[t] - beta[t] * e - m);
      lnD[l] = m + std::log(sum);
    }
    return;
  }
  for (int t = 0; t < chunk; ++t) lead[t] = std::log(n[t]) + f[t];
  for (long l = 0; l < L; ++l) {
    double m = -INFINITY;
    const double e = E[l] - E0;
    for (int t = 0; t < R; ++t) m = std::max(m, lead[t] - beta[t] * e);
    double sum = 0.0;
    for (int t = 0; t < R; ++t) sum += std::exp(lead[t] - beta[t] * e - m);
    lnD[l] = m + std::log(sum);
  }
}

// As in the solve: each exponent against the largest of its level.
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
  const double E0 = solve_reference(L, E, c);
  bool given = false;
  for (int t = 0; t < R; ++t) given = given || f[t] != 0.0;
  if (given && std::isfinite(E0)) {
    const double f0 = f[0];
    for (int t = 0; t < R; ++t) f[t] = (f[t] - f0) - (beta[t] - beta[0]) * E0;
  }
  const Status st = solve_about(R, beta, n, L, E, c, E0, f, tolerance, info, names);
  if (st.ok())
    for (int t = 0; t < R; ++t) f[t] = f[t] + (beta[t] - beta[0]) * E0;
  return st;
}

Status solve_about(int R, const double *beta, const double *n, long L, const double *E,
                   const double *c, double E0, double *h, double tolerance, SolveInfo *info,
                   const char *const *names) {
  *info = SolveInfo{0, 0, NAN};
  if (!std::isfinite(E0))
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "the reference energy of the solve is not finite");
  // Inputs: every number finite, every run of positive size, energies
  // rising (a pool's levels are).
  for (int t = 0; t < R; ++t) {
    if (!std::isfinite(beta[t]))
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "the beta of run %d is not finite", t + 1);
    if (!(n[t] > 0.0) || !std::isfinite(n[t]))
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "run %d has no pairs to weigh (size %g)", t + 1, n[t]);
    if (!std::isfinite(h[t]))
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
    for (int t = 0; t < R; ++t) h[t] = 0.0;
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
  w.act = rova::allocate_array<int>(r);
  w.lowrank = U < R;
  const std::size_t nu = static_cast<std::size_t>(U);
  w.Pm = w.lowrank ? rova::allocate_array<double>(r * nu + nu * nu + nu) : nullptr;
  w.M = w.lowrank && w.Pm != nullptr ? w.Pm + r * nu : nullptr;
  w.z = w.M != nullptr ? w.M + nu * nu : nullptr;
  auto done = [&](const Status &st) {
    rova::release(levels);
    rova::release(order);
    rova::release(room);
    rova::release(w.act);
    rova::release(w.Pm);
    return st;
  };
  if (levels == nullptr || order == nullptr || w.act == nullptr ||
      (w.lowrank && w.Pm == nullptr) || !get_work(R, &w, &room))
    return done(rova::no_memory());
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

  // The caller's start (shifted to h_0 = 0), or the integrated one.
  bool given = false;
  for (int t = 0; t < R; ++t) given = given || h[t] != 0.0;
  if (given) {
    const double h0 = h[0];
    for (int t = 0; t < R; ++t) h[t] -= h0;
  } else {
    integrated_start(P, order, h);
  }

  // Every point is evaluated with its Hessian (the products among the
  // runs that matter cost little beside the exponentials), so that an
  // accepted trial brings the next step's Hessian with it.
  double F = evaluate(P, w, h, true);
  if (!std::isfinite(F)) {
    w.lowrank = false;
    return done(no_convergence(P, w, h, order, names, INFINITY));
  }
  double worst = residuals(P, w, w.G);
  int stalled = 0, raised = 0;
  while (!(worst < tolerance) && info->newton_steps < 100) {
    for (int t = 0; t < R; ++t) w.G[t] = w.A[t] - n[t];
    if (w.lowrank && !lowrank_factor(P, w)) {
      w.lowrank = false;
      evaluate(P, w, h, true);
    }
    if (w.lowrank) {
      lowrank_step(P, w, w.G, w.step);
    } else {
      raised = factorise(R, w.W, w.piv, Nsum);
      newton_step(R, w.W, w.piv, w.G, w.step);
    }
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
      Ft = evaluate(P, w, w.trial, true);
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
  // Below the tolerance: the Hessian at h factorised once, steps with its
  // factors (each an evaluation, no new Hessian) take the residual down
  // to rounding, as long as it falls.
  if (worst < tolerance) {
    if (w.lowrank && !lowrank_factor(P, w)) {
      w.lowrank = false;
      evaluate(P, w, h, true);
    }
    if (!w.lowrank) raised = factorise(R, w.W, w.piv, Nsum);
    for (int polish = 0; polish < 3 && worst > 0.0; ++polish) {
      for (int t = 0; t < R; ++t) w.G[t] = w.A[t] - n[t];
      if (w.lowrank)
        lowrank_step(P, w, w.G, w.step);
      else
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
    if (!all_finite(x1, R)) return done(vanished(P, x1, names));
    evaluate(P, w, x1, false);
    double rr = 0.0, vv = 0.0;
    residuals(P, w, w.step);  // r at x1
    plain_step(R, x1, w.step, x2);
    if (!all_finite(x2, R)) return done(vanished(P, x2, names));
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
  const bool judged = !w.lowrank && info->plain_steps == 0;
  w.lowrank = false;  // from here on the Laplacian itself
  if (!(worst < tolerance)) return done(no_convergence(P, w, h, order, names, worst));
  // Converged, but a pivot at the floor is a group of runs that nothing
  // binds to the others (their exponents underflow against each other):
  // f across it is whatever the start made it.  The factors of the
  // polishing tell, else a Hessian at h.
  if (!judged) {
    evaluate(P, w, h, true);
    raised = factorise(R, w.W, w.piv, Nsum);
  }
  if (raised > 0) return done(no_convergence(P, w, h, order, names, 0.0));
  return done(rova::ok_status());
}

}  // namespace multi
