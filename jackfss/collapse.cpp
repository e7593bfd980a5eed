// collapse.cpp - the data collapse of fss.h: the curves Y_L(beta') of all
// sizes as one function of (beta' - beta_c) L^(inv_nu), scaled by
// L^(-x), with beta_c, inv_nu and x where the curves fall best on one
// another.
//
// The quality is that of J. Houdayer and A. K. Hartmann, Phys. Rev. B 70
// (2004) 014418, eqs. (3)-(5): with u = (beta' - beta_c) L^inv_nu,
// v = Y L^-x and dv = dY L^-x for every point j of every curve i,
//   S = (1/N) sum_{i,j} (v_ij - V_ij)^2 / (dv_ij^2 + dV_ij^2),
// V_ij and dV_ij the value and error at u_ij of the straight line fitted
// (weights 1/dv^2) through the neighbours of u_ij on every other curve:
// on each other curve the two points that bracket u_ij.  Points that no
// other curve brackets are left out; N counts the terms.  S near 1 is a
// collapse within the errors.
//
// The minimum is found by the simplex method of J. A. Nelder and R. Mead,
// Comput. J. 7 (1965) 308 (reflection 1, expansion 2, contraction 1/2,
// shrink 1/2), restarted from its best vertex until a restart no longer
// lowers S (S is continuous but its derivatives jump where a bracket
// changes, which can stall one simplex).  Every complement is collapsed
// with the errors of the whole sample, from the whole sample's solution.
#include <cmath>
#include <cstring>
#include <utility>

#include "formulas.h"
#include "fss.h"
#include "memory.h"

namespace fss {

double collapse_quality(const Curve *curves, int n, int jack, int k, const double *p, int *count) {
  // The scaled points of every curve, formed once: u, v, dv per point.
  std::size_t total = 0;
  for (int i = 0; i < n; ++i) total += static_cast<std::size_t>(curves[i].m);
  double *room = rova::allocate_array<double>(3 * total + 1);
  *count = 0;
  if (room == nullptr) return NAN;
  const std::size_t stride = static_cast<std::size_t>(jack) + 1;
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    const Curve &c = curves[i];
    const double sx = std::pow(c.L, p[1]), sy = std::pow(c.L, -p[2]);
    for (int j = 0; j < c.m; ++j, ++at) {
      room[3 * at] = (c.beta[j] - p[0]) * sx;
      room[3 * at + 1] = c.y[static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(k)] * sy;
      room[3 * at + 2] = c.dy[j] * sy;
    }
  }
  double sum = 0.0;
  int terms = 0;
  std::size_t first_i = 0;
  for (int i = 0; i < n; first_i += static_cast<std::size_t>(curves[i].m), ++i)
    for (int j = 0; j < curves[i].m; ++j) {
      const double *a = room + 3 * (first_i + static_cast<std::size_t>(j));
      // The weighted straight line through the bracketing pairs.
      double K = 0.0, Ku = 0.0, Kv = 0.0, Kuu = 0.0, Kuv = 0.0;
      int pairs = 0;
      std::size_t first_t = 0;
      for (int t = 0; t < n; first_t += static_cast<std::size_t>(curves[t].m), ++t) {
        const int mt = curves[t].m;
        if (t == i || mt < 2) continue;
        const double *b = room + 3 * first_t;
        if (b[0] > a[0] || b[3 * (mt - 1)] < a[0]) continue;
        int lo = 0, hi = mt - 1;  // b[3 lo] <= u <= b[3 hi]
        while (hi - lo > 1) {
          const int mid = (lo + hi) / 2;
          if (b[3 * mid] <= a[0])
            lo = mid;
          else
            hi = mid;
        }
        for (const int e : {lo, hi}) {
          const double *q = b + 3 * e;
          const double w = 1.0 / (q[2] * q[2]);
          K += w;
          Ku += w * q[0];
          Kv += w * q[1];
          Kuu += w * q[0] * q[0];
          Kuv += w * q[0] * q[1];
        }
        ++pairs;
      }
      if (pairs == 0) continue;
      const double delta = K * Kuu - Ku * Ku;
      if (!(delta > 0.0)) continue;
      const double u = a[0];
      const double V = (Kuu * Kv - Ku * Kuv) / delta + (K * Kuv - Ku * Kv) / delta * u;
      const double dV2 = (Kuu - 2.0 * u * Ku + u * u * K) / delta;
      const double r = a[1] - V;
      sum += r * r / (a[2] * a[2] + dV2);
      ++terms;
    }
  rova::release(room);
  *count = terms;
  return terms > 0 ? sum / terms : NAN;
}

namespace {

double quality_or_inf(const Curve *curves, int n, int jack, int k, const double *p) {
  int count;
  const double s = collapse_quality(curves, n, jack, k, p, &count);
  return std::isfinite(s) ? s : INFINITY;
}

// One simplex from p with steps h, stopped when it settles or after
// max_evaluations; p receives the best vertex, *best its S; false when S
// is nowhere finite (no overlap of the curves).
bool simplex(const Curve *curves, int n, int jack, int k, double *p, const double *h,
             const double *scale, double *best) {
  constexpr int max_evaluations = 4000;
  double x[4][3], f[4];
  for (int v = 0; v < 4; ++v) {
    for (int d = 0; d < 3; ++d) x[v][d] = p[d] + (v == d + 1 ? h[d] : 0.0);
    f[v] = quality_or_inf(curves, n, jack, k, x[v]);
  }
  int evaluations = 4;
  for (;;) {
    // Order the vertices by S (insertion, ties kept in place).
    for (int a = 1; a < 4; ++a)
      for (int b = a; b > 0 && f[b] < f[b - 1]; --b) {
        std::swap(f[b], f[b - 1]);
        for (int d = 0; d < 3; ++d) std::swap(x[b][d], x[b - 1][d]);
      }
    double size = 0.0;
    for (int v = 1; v < 4; ++v)
      for (int d = 0; d < 3; ++d)
        size = std::fmax(size, std::fabs(x[v][d] - x[0][d]) / scale[d]);
    if ((f[3] - f[0] <= 1e-12 * (std::fabs(f[0]) + 1e-12) && size < 1e-6) || size < 1e-12) break;
    if (evaluations > max_evaluations) break;  // the restarts judge
    double c[3], r[3], e[3], q[3];
    for (int d = 0; d < 3; ++d) c[d] = (x[0][d] + x[1][d] + x[2][d]) / 3.0;
    for (int d = 0; d < 3; ++d) r[d] = c[d] + (c[d] - x[3][d]);
    const double fr = quality_or_inf(curves, n, jack, k, r);
    ++evaluations;
    if (fr < f[0]) {
      for (int d = 0; d < 3; ++d) e[d] = c[d] + 2.0 * (c[d] - x[3][d]);
      const double fe = quality_or_inf(curves, n, jack, k, e);
      ++evaluations;
      const bool expand = fe < fr;
      for (int d = 0; d < 3; ++d) x[3][d] = expand ? e[d] : r[d];
      f[3] = expand ? fe : fr;
      continue;
    }
    if (fr < f[2]) {
      for (int d = 0; d < 3; ++d) x[3][d] = r[d];
      f[3] = fr;
      continue;
    }
    const bool outside = fr < f[3];
    for (int d = 0; d < 3; ++d) q[d] = c[d] + 0.5 * ((outside ? r[d] : x[3][d]) - c[d]);
    const double fq = quality_or_inf(curves, n, jack, k, q);
    ++evaluations;
    if (fq < (outside ? fr : f[3])) {
      for (int d = 0; d < 3; ++d) x[3][d] = q[d];
      f[3] = fq;
      continue;
    }
    for (int v = 1; v < 4; ++v) {
      for (int d = 0; d < 3; ++d) x[v][d] = x[0][d] + 0.5 * (x[v][d] - x[0][d]);
      f[v] = quality_or_inf(curves, n, jack, k, x[v]);
      ++evaluations;
    }
  }
  for (int d = 0; d < 3; ++d) p[d] = x[0][d];
  *best = f[0];
  return std::isfinite(f[0]);
}

// Simplices restarted from the best vertex, with steps a tenth of the
// last, until S falls by less than 1e-9 of itself + 1e-12 (at most 20 times); a
// simplex has settled when its vertices lie within 1e-6 of the first
// steps h0 of one another and their S within 1e-12 of S.
bool minimise_collapse(const Curve *curves, int n, int jack, int k, double *p, const double *h0) {
  double h[3] = {h0[0], h0[1], h0[2]};
  double last = INFINITY, s = INFINITY;
  for (int restart = 0; restart < 20; ++restart) {
    if (!simplex(curves, n, jack, k, p, h, h0, &s)) return false;
    if (last - s <= 1e-9 * s + 1e-12) return true;
    last = s;
    for (double &x : h) x /= 10.0;
  }
  return false;
}

}  // namespace

Status collapse_curves(const Curve *curves, int n, int jack, const double *start,
                       CollapseResult *out, double *slots) {
  if (n < 2)
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "a collapse needs the curves of two sizes or more");
  double lo = INFINITY, hi = -INFINITY;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < curves[i].m; ++j) {
      lo = std::fmin(lo, curves[i].beta[j]);
      hi = std::fmax(hi, curves[i].beta[j]);
      if (!(curves[i].dy[j] > 0.0))
        return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                 "the curve of L = %g has a jackknife error of %g at beta' %g",
                                 curves[i].L, curves[i].dy[j], curves[i].beta[j]);
    }
  const double h[3] = {0.1 * (hi - lo), 0.1, 0.1};
  double p[3] = {start[0], start[1], start[2]};
  if (!minimise_collapse(curves, n, jack, 0, p, h))
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "the collapse of the whole sample does not converge");
  double *all = rova::allocate_array<double>(3 * (static_cast<std::size_t>(jack) + 1));
  double *buf = rova::one_based(jack, true);
  if (all == nullptr || buf == nullptr) {
    rova::release(all);
    rova::release(buf);
    return rova::no_memory();
  }
  std::memcpy(all, p, sizeof p);
  // The complements start near the whole sample's minimum: small steps.
  const double hk[3] = {0.01 * h[0], 0.01, 0.01};
  for (int k = 1; k <= jack; ++k) {
    double pk[3] = {p[0], p[1], p[2]};
    if (!minimise_collapse(curves, n, jack, k, pk, hk)) {
      rova::release(all);
      rova::release(buf);
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "the collapse of complement %d does not converge", k);
    }
    std::memcpy(all + 3 * k, pk, sizeof pk);
  }
  for (int d = 0; d < 3; ++d) {
    out->value[d] = p[d];
    for (int k = 1; k <= jack; ++k) buf[k] = all[3 * k + d];
    out->error[d] = rova::jack_error(buf, jack, rova::jack_mean(buf, jack));
  }
  out->quality = collapse_quality(curves, n, jack, 0, p, &out->overlap_points);
  out->dof = out->overlap_points - 3;
  out->chi2 = out->quality * out->overlap_points;
  out->p = out->dof > 0 ? gamma_q(0.5 * out->dof, 0.5 * out->chi2) : NAN;
  if (slots != nullptr) std::memcpy(slots, all, sizeof(double) * 3 * (static_cast<std::size_t>(jack) + 1));
  rova::release(all);
  rova::release(buf);
  return rova::ok_status();
}

void curve_errors(const double *y, int m, int jack, double *dy) {
  const std::size_t stride = static_cast<std::size_t>(jack) + 1;
  for (int j = 0; j < m; ++j) {
    const double *slot = y + static_cast<std::size_t>(j) * stride;
    dy[j] = rova::jack_error(slot, jack, rova::jack_mean(slot, jack));
  }
}

void collapse_start(const Curve *curves, int n, double start_beta_c, double *start) {
  double lo = -INFINITY, hi = INFINITY;
  for (int i = 0; i < n; ++i) {
    lo = std::fmax(lo, curves[i].beta[0]);
    hi = std::fmin(hi, curves[i].beta[curves[i].m - 1]);
  }
  start[0] = std::isnan(start_beta_c) ? 0.5 * (lo + hi) : start_beta_c;
  start[1] = 1.0;
  start[2] = 0.0;
}

}  // namespace fss
