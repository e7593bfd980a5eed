// fit.cpp - the fits of fss.h: the covariance of the sizes' values from
// the complements, a least-squares fit of the whole sample started from a
// linear fit, the same fit on every complement started from the
// whole-sample solution, and the p-value of the chi^2.
//
// The fit.  With d_i the jackknife errors of the values Y_i and r(p) the
// residuals Y_i - F(L_i; p), the fit minimises sum_i (r_i/d_i)^2, the
// weighted least squares with weights 1/d_i^2.  Its errors come from the
// complements, which carry every correlation of the sizes' values (the
// crossings that share the runs of a size) into the parameters.  The
// correlations enter the chi^2 (correlated_chi2 below), which judges the
// fit.  A fit that weighs by the inverse of the covariance estimated from
// J complements instead would understate its errors when J is not large
// against the sizes: the weights that it picks from the noise of the
// estimate are those that its errors, formed with the same estimate, see
// as best: over draws of 7 correlated sizes with J = 20, the rms of
// (fit - truth)/error is 1.3 to 1.5 for such a fit, 1.05 to 1.14 for
// this one (1.06 is what an error estimated from 20 groups gives).
//
// The minimum is found by Levenberg-Marquardt (K. Levenberg, Q. Appl.
// Math. 2 (1944) 164; D. W. Marquardt, J. SIAM 11 (1963) 431): with
// z = r/d, the step solves (J^T J + mu diag(J^T J)) s = -J^T z, J the
// Jacobian of z (the forms' derivatives are written out below), accepted
// when the sum of squares falls (mu then shrinks tenfold), else retried
// with mu ten times larger; the damping is the line search along the
// path from the Gauss-Newton step to the gradient.  The fit has converged
// when the decrease that the Gauss-Newton step predicts, g^T (J^T J)^-1 g
// with g = J^T z, is below 1e-12 of the sum + 1e-24: the parameters are
// then within about 1e-6 of their errors of the minimum.  (The code keeps
// a general whitening G, z = G^-1 r/d; the fit uses G = I.)
//
// Every complement is fitted with the same weights (the errors of a
// jackknife come from recomputing one and the same function of the data on
// every complement) from the whole sample's solution, a few steps away.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formulas.h"
#include "fss.h"
#include "memory.h"

namespace fss {

namespace {

constexpr int max_steps = 500;

const char *form_name(Form f) {
  switch (f) {
    case Form::shift: return "shift";
    case Form::power: return "power";
    case Form::log: return "log";
    case Form::collapse: return "collapse";
  }
  return "";
}

// The derivatives of the form at L with respect to its parameters.
void form_gradient(const FitSettings &fs, const double *p, double L, double *grad) {
  const double lnL = std::log(L);
  switch (fs.form) {
    case Form::shift: {
      const double theta = fs.theta_fixed ? fs.theta : p[2];
      const double t = std::pow(L, -theta);
      grad[0] = 1.0;
      grad[1] = t;
      if (!fs.theta_fixed) grad[2] = -(p[1] * t * lnL);
      break;
    }
    case Form::power: {
      const double t = std::pow(L, p[1]);
      const double c = fs.corrected ? p[2] : 0.0;
      const double u = fs.corrected ? std::pow(L, -fs.omega) : 0.0;
      grad[0] = t * (1.0 + c * u);
      grad[1] = p[0] * t * (1.0 + c * u) * lnL;
      if (fs.corrected) grad[2] = p[0] * t * u;
      break;
    }
    case Form::log:
      grad[0] = 1.0;
      grad[1] = lnL;
      break;
    case Form::collapse: break;
  }
}

// The whitening of fss.h's comment: G (lower triangle, row-major n x n)
// and the errors d.
struct Metric {
  int n;
  const double *d;
  const double *G;
};

// z = G^-1 v, forward substitution, in place.
void whiten(const Metric &m, double *v) {
  for (int i = 0; i < m.n; ++i) {
    double s = v[i];
    for (int j = 0; j < i; ++j) s -= m.G[i * m.n + j] * v[j];
    v[i] = s / m.G[i * m.n + i];
  }
}

// Cholesky of the symmetric a[0..q*q) into its lower triangle; false when
// a pivot is not above tiny times the largest diagonal element.
bool cholesky(double *a, int q, double tiny) {
  double largest = 0.0;
  for (int i = 0; i < q; ++i) largest = std::fmax(largest, std::fabs(a[i * q + i]));
  for (int j = 0; j < q; ++j) {
    double s = a[j * q + j];
    for (int t = 0; t < j; ++t) s -= a[j * q + t] * a[j * q + t];
    if (!(s > tiny * largest)) return false;
    const double root = std::sqrt(s);
    a[j * q + j] = root;
    for (int i = j + 1; i < q; ++i) {
      double v = a[i * q + j];
      for (int t = 0; t < j; ++t) v -= a[i * q + t] * a[j * q + t];
      a[i * q + j] = v / root;
    }
    for (int i = 0; i < j; ++i) a[i * q + j] = 0.0;
  }
  return true;
}

// Solves a x = b for the symmetric positive definite a (q <= max_params).
bool solve_small(const double *a, const double *b, int q, double *x) {
  double l[max_params * max_params];
  std::memcpy(l, a, sizeof(double) * static_cast<std::size_t>(q * q));
  if (!cholesky(l, q, 1e-15)) return false;
  double y[max_params];
  for (int i = 0; i < q; ++i) {
    double s = b[i];
    for (int t = 0; t < i; ++t) s -= l[i * q + t] * y[t];
    y[i] = s / l[i * q + i];
  }
  for (int i = q - 1; i >= 0; --i) {
    double s = y[i];
    for (int t = i + 1; t < q; ++t) s -= l[t * q + i] * x[t];
    x[i] = s / l[i * q + i];
  }
  return true;
}

// The whitened residuals z of slot values y at p, chi^2 = |z|^2 returned.
double residuals(const FitSettings &fs, const Metric &m, const double *L, const double *y,
                 const double *p, double *z) {
  for (int i = 0; i < m.n; ++i) z[i] = (y[i] - form_value(fs, p, L[i])) / m.d[i];
  whiten(m, z);
  double chi2 = 0.0;
  for (int i = 0; i < m.n; ++i) chi2 += z[i] * z[i];
  return chi2;
}

// The Jacobian of z, jac[j*n + i] = dz_i/dp_j.
void jacobian(const FitSettings &fs, const Metric &m, const double *L, const double *p, int q,
              double *jac, double *col) {
  for (int j = 0; j < q; ++j) {
    for (int i = 0; i < m.n; ++i) {
      double g[max_params];
      form_gradient(fs, p, L[i], g);
      col[i] = -g[j] / m.d[i];
    }
    whiten(m, col);
    for (int i = 0; i < m.n; ++i) jac[j * m.n + i] = col[i];
  }
}

// Room for the fits: z, a trial z, the Jacobian and a column.
struct Work {
  double *z, *trial, *jac, *col;
};

// Levenberg-Marquardt from p; true when converged, p the solution.
bool minimise(const FitSettings &fs, const Metric &m, const double *L, const double *y, int q,
              double *p, const Work &w, int *steps, double *chi2_out) {
  double chi2 = residuals(fs, m, L, y, p, w.z);
  if (!std::isfinite(chi2)) return false;
  double mu = 1e-3;
  for (int it = 0; it < max_steps; ++it) {
    jacobian(fs, m, L, p, q, w.jac, w.col);
    double a[max_params * max_params], g[max_params];
    for (int j = 0; j < q; ++j) {
      double s = 0.0;
      for (int i = 0; i < m.n; ++i) s += w.jac[j * m.n + i] * w.z[i];
      g[j] = s;
      for (int t = 0; t <= j; ++t) {
        double u = 0.0;
        for (int i = 0; i < m.n; ++i) u += w.jac[j * m.n + i] * w.jac[t * m.n + i];
        a[j * q + t] = u;
        a[t * q + j] = u;
      }
    }
    double gn[max_params];
    double largest = 0.0;
    for (int j = 0; j < q; ++j) largest = std::fmax(largest, a[j * q + j]);
    double decrease = INFINITY;
    if (solve_small(a, g, q, gn)) {
      decrease = 0.0;
      for (int j = 0; j < q; ++j) decrease += g[j] * gn[j];
      if (decrease <= 1e-12 * chi2 + 1e-24) {
        *steps = it;
        *chi2_out = chi2;
        return true;
      }
    }
    bool taken = false;
    while (!taken) {
      double damped[max_params * max_params], step[max_params], trial[max_params];
      std::memcpy(damped, a, sizeof damped);
      for (int j = 0; j < q; ++j)
        damped[j * q + j] = a[j * q + j] + mu * std::fmax(a[j * q + j], 1e-12 * largest);
      if (solve_small(damped, g, q, step)) {
        for (int j = 0; j < q; ++j) trial[j] = p[j] - step[j];
        const double c = residuals(fs, m, L, y, trial, w.trial);
        if (std::isfinite(c) && c < chi2) {
          std::memcpy(p, trial, sizeof(double) * static_cast<std::size_t>(q));
          std::memcpy(w.z, w.trial, sizeof(double) * static_cast<std::size_t>(m.n));
          chi2 = c;
          mu = std::fmax(mu / 10.0, 1e-12);
          taken = true;
          continue;
        }
      }
      mu *= 10.0;
      if (mu > 1e16) {
        // No step lowers chi^2 any more: the rounding of chi^2 is reached.
        // That is the minimum when the Gauss-Newton decrease left is below
        // 1e-8 (chi^2 + 1), the parameters within 1e-4 of their errors
        // of it; anything larger is a fit that does not converge.
        *steps = it;
        *chi2_out = chi2;
        return decrease <= 1e-8 * (chi2 + 1.0);
      }
    }
  }
  return false;
}

// The linear least-squares fit y ~ b0 u0 + b1 u1 in the metric m (two
// basis functions given per size); chi^2 returned, NaN when singular.
double linear_fit(const Metric &m, const double *u0, const double *u1, const double *y, double *b,
                  double *room) {
  const int n = m.n;
  double *x0 = room, *x1 = room + n, *yy = room + 2 * n;
  for (int i = 0; i < n; ++i) {
    x0[i] = u0[i] / m.d[i];
    x1[i] = u1[i] / m.d[i];
    yy[i] = y[i] / m.d[i];
  }
  whiten(m, x0);
  whiten(m, x1);
  whiten(m, yy);
  double a[4] = {0, 0, 0, 0}, r[2] = {0, 0};
  for (int i = 0; i < n; ++i) {
    a[0] += x0[i] * x0[i];
    a[1] += x0[i] * x1[i];
    a[3] += x1[i] * x1[i];
    r[0] += x0[i] * yy[i];
    r[1] += x1[i] * yy[i];
  }
  a[2] = a[1];
  if (!solve_small(a, r, 2, b)) return NAN;
  double chi2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double e = yy[i] - b[0] * x0[i] - b[1] * x1[i];
    chi2 += e * e;
  }
  return chi2;
}

// The start of the whole-sample fit from linear fits: shift with theta
// fixed and log are linear; shift with theta free takes the best of the
// linear fits at theta = 0.05, 0.10, ..., 5; power fits ln|Y| = ln|A| +
// x ln L with weights (Y/dY)^2 (the sizes taken as independent), c = 0.
Status start_of(const FitSettings &fs, const Metric &m, const double *L, double lref,
                const double *y, double *p, double *room) {
  const int n = m.n;
  double *one = room, *u = room + n, *rest = room + 3 * n;
  for (int i = 0; i < n; ++i) one[i] = 1.0;
  double b[2];
  switch (fs.form) {
    case Form::shift: {
      double best = INFINITY;
      for (int t = 1; t <= (fs.theta_fixed ? 1 : 100); ++t) {
        const double theta = fs.theta_fixed ? fs.theta : 0.05 * t;
        for (int i = 0; i < n; ++i) u[i] = std::pow(L[i], -theta);
        const double c = linear_fit(m, one, u, y, b, rest);
        if (c < best) {
          best = c;
          p[0] = b[0];
          p[1] = b[1];
          if (!fs.theta_fixed) p[2] = theta;
        }
      }
      if (!(best < INFINITY))
        return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                 "the linear fit that starts shift is singular");
      return rova::ok_status();
    }
    case Form::log: {
      for (int i = 0; i < n; ++i) u[i] = std::log(L[i]);
      if (std::isnan(linear_fit(m, one, u, y, p, rest)))
        return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                 "the linear fit of log is singular");
      return rova::ok_status();
    }
    case Form::power: {
      const double sign = y[0] > 0.0 ? 1.0 : -1.0;
      double a[4] = {0, 0, 0, 0}, r[2] = {0, 0};
      for (int i = 0; i < n; ++i) {
        if (!(sign * y[i] > 0.0))
          return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                   "power takes values of one sign, none zero: the value at L = "
                                   "%g is %g",
                                   L[i] * lref, y[i]);
        const double w = (y[i] / m.d[i]) * (y[i] / m.d[i]);
        const double lnL = std::log(L[i]);
        const double lny = std::log(sign * y[i]);
        a[0] += w;
        a[1] += w * lnL;
        a[3] += w * lnL * lnL;
        r[0] += w * lny;
        r[1] += w * lnL * lny;
      }
      a[2] = a[1];
      if (!solve_small(a, r, 2, b))
        return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                 "the linear fit that starts power is singular");
      p[0] = sign * std::exp(b[0]);
      p[1] = b[1];
      if (fs.corrected) p[2] = 0.0;
      return rova::ok_status();
    }
    case Form::collapse: break;
  }
  return rova::make_status(rova::Fault::bad_input, rova::Form::line, "collapse is no fit of points");
}

// The fits run on L/lref, lref the geometric mean of the sizes, where the
// amplitude and the exponent of a power are nearly independent (on L
// itself they are strongly correlated and the normal equations badly
// conditioned).  The parameters of L follow: a = a' lref^theta (shift),
// A = A' lref^-x and c = c' lref^omega (power), A = A' - B ln lref (log).
void unscale(const FitSettings &fs, double lref, double *p) {
  switch (fs.form) {
    case Form::shift: p[1] = p[1] * std::pow(lref, fs.theta_fixed ? fs.theta : p[2]); break;
    case Form::power:
      p[0] = p[0] * std::pow(lref, -p[1]);
      if (fs.corrected) p[2] = p[2] * std::pow(lref, fs.omega);
      break;
    case Form::log: p[0] = p[0] - p[1] * std::log(lref); break;
    case Form::collapse: break;
  }
}

// The chi^2 of the fit with the correlations of the sizes: in units of
// the errors, the residuals are z = (I - P) e, e the noise of the values
// with covariance R (the correlation matrix of C) and P the projection
// onto the columns of the Jacobian (the fit weighs by the errors alone,
// so P is orthogonal here).  z has covariance (I - P) R (I - P) of rank
// n - q, and z^T ((I - P) R (I - P))^+ z is chi^2-distributed with n - q
// degrees of freedom (for R = I, the plain sum of squares).  It is
// formed on an orthonormal basis Q of the complement of the Jacobian's
// columns, chi^2 = t^T (Q^T R Q)^-1 t with t = Q^T z, which holds for any
// such basis; Q comes from the columns of the Jacobian and then the unit
// vectors, each orthogonalised twice by Gram-Schmidt against those kept
// (a unit vector is kept when a tenth or more of it is left).
bool correlated_chi2(int n, int q, const double *z, const double *jac, const double *R,
                     double *room, double *chi2) {
  const int r = n - q;
  if (r == 0) {
    *chi2 = 0.0;
    return true;
  }
  double *basis = room;  // n vectors of n
  int kept = 0;
  auto add = [&](const double *v, bool unit, double floor) {
    double *b = basis + kept * n;
    for (int i = 0; i < n; ++i) b[i] = v[i];
    double before = 0.0;
    for (int i = 0; i < n; ++i) before += b[i] * b[i];
    for (int pass = 0; pass < 2; ++pass)
      for (int t = 0; t < kept; ++t) {
        const double *c = basis + t * n;
        double dot = 0.0;
        for (int i = 0; i < n; ++i) dot += c[i] * b[i];
        for (int i = 0; i < n; ++i) b[i] -= dot * c[i];
      }
    double norm = 0.0;
    for (int i = 0; i < n; ++i) norm += b[i] * b[i];
    if (!(norm > floor * floor * before) || (!unit && !(norm > 0.0))) return;
    norm = std::sqrt(norm);
    for (int i = 0; i < n; ++i) b[i] /= norm;
    ++kept;
  };
  for (int j = 0; j < q; ++j) add(jac + j * n, false, 1e-12);
  if (kept != q) return false;
  double *e = basis + n * n;  // n doubles after the basis
  for (int u = 0; u < n && kept < n; ++u) {
    for (int i = 0; i < n; ++i) e[i] = i == u ? 1.0 : 0.0;
    add(e, true, 0.1);
  }
  if (kept != n) return false;
  double *S = e + n;      // r*r
  double *t = S + r * r;  // r
  const double *Q = basis + q * n;
  for (int a = 0; a < r; ++a) {
    double ta = 0.0;
    for (int i = 0; i < n; ++i) ta += Q[a * n + i] * z[i];
    t[a] = ta;
    for (int b = 0; b <= a; ++b) {
      double sab = 0.0;
      for (int i = 0; i < n; ++i) {
        double ri = 0.0;
        for (int j = 0; j < n; ++j) ri += R[i * n + j] * Q[b * n + j];
        sab += Q[a * n + i] * ri;
      }
      S[a * r + b] = sab;
      S[b * r + a] = sab;
    }
  }
  if (!cholesky(S, r, 1e-12)) return false;
  double sum = 0.0;
  for (int a = 0; a < r; ++a) {
    double v = t[a];
    for (int b = 0; b < a; ++b) v -= S[a * r + b] * t[b];
    t[a] = v / S[a * r + a];
    sum += t[a] * t[a];
  }
  *chi2 = sum;
  return true;
}

}  // namespace

int parameter_count(const FitSettings &fs) {
  switch (fs.form) {
    case Form::shift: return fs.theta_fixed ? 2 : 3;
    case Form::power: return fs.corrected ? 3 : 2;
    case Form::log: return 2;
    case Form::collapse: return 3;
  }
  return 0;
}

double form_value(const FitSettings &fs, const double *p, double L) {
  switch (fs.form) {
    case Form::shift: return p[0] + p[1] * std::pow(L, -(fs.theta_fixed ? fs.theta : p[2]));
    case Form::power: {
      const double c = fs.corrected ? p[2] * std::pow(L, -fs.omega) : 0.0;
      return p[0] * std::pow(L, p[1]) * (1.0 + c);
    }
    case Form::log: return p[0] + p[1] * std::log(L);
    case Form::collapse: break;
  }
  return NAN;
}

// Q(a, x) as in W. H. Press et al., Numerical Recipes (2nd ed., 1992),
// section 6.2: the series of P(a, x) = gamma(a, x)/Gamma(a) for x < a + 1
// (M. Abramowitz and I. A. Stegun, Handbook of Mathematical Functions
// (1964), 6.5.29), Q = 1 - P; the continued fraction of Q otherwise (A&S
// 6.5.31), evaluated by Lentz's method.
double gamma_q(double a, double x) {
  if (!(x > 0.0)) return 1.0;
  const double front = std::exp(-x + a * std::log(x) - std::lgamma(a));
  if (x < a + 1.0) {
    double ap = a, term = 1.0 / a, sum = term;
    for (int n = 0; n < 10000; ++n) {
      ap += 1.0;
      term *= x / ap;
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-17) break;
    }
    return 1.0 - sum * front;
  }
  constexpr double tiny = 1e-300;
  double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < 1e-16) break;
  }
  return front * h;
}

// S_ij = sum_k (y_ik - mean_i)(y_jk - mean_j) over the complements, with
// the means and the diagonal as jackstat forms its errors, so that
// sqrt(S_ii) is the printed error.  S itself is the covariance used when
// it can be: J - 1 > n + 1 complements (S has full rank, and the
// expected chi^2 with an estimated covariance, near dof (J - 1)/(J - n - 1)
// as for Hotelling's T^2, stays finite) and a Cholesky factor of its
// correlation matrix R with every pivot^2 above 1e-6.  Otherwise (J small
// against the sizes, or sizes so strongly tied that R is near singular)
// the correlations are shrunk toward zero, C = D ((1 - lambda) R +
// lambda I) D, with at least the weight of J. Schaefer and K. Strimmer,
// Stat. Appl. Genet. Mol. Biol. 4 (2005) 32 (their target D: the
// diagonal kept, the correlations shrunk),
//   lambda = sum_{i<j} Var(r_ij) / sum_{i<j} r_ij^2,  Var(r_ij) =
//   (1 - r_ij^2)^2 / (J - 1),
// the variance of a correlation estimated from J independent groups (the
// complements are linear in the group means, so their correlation is that
// of the groups), clipped to [0, 1] and then doubled (from at least 1e-6)
// until the pivots pass: C is positive definite for every J >= 2, lambda
// = 1 giving the diagonal.  Shrinking when it is not needed would bias
// the chi^2 (by some -10 % for sizes correlated by 0.3 at J = 50), which
// is why S is kept when it serves.
Status shrunk_covariance(const Points &pts, double *cov, double *lambda) {
  const int n = pts.n, J = pts.jack;
  const std::size_t stride = static_cast<std::size_t>(J) + 1;
  double *mean = rova::allocate_array<double>(static_cast<std::size_t>(n));
  double *d = rova::allocate_array<double>(static_cast<std::size_t>(n));
  double *chol = rova::allocate_array<double>(static_cast<std::size_t>(n) * n);
  auto done = [&](const Status &st) {
    rova::release(mean);
    rova::release(d);
    rova::release(chol);
    return st;
  };
  if (mean == nullptr || d == nullptr || chol == nullptr) return done(rova::no_memory());
  for (int i = 0; i < n; ++i) {
    const double *y = pts.y + static_cast<std::size_t>(i) * stride;
    mean[i] = rova::jack_mean(y, J);
    d[i] = rova::jack_error(y, J, mean[i]);
    if (!(d[i] > 0.0) || !std::isfinite(d[i]))
      return done(rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                    "the value at L = %g has a jackknife error of %g: no fit "
                                    "can weigh it",
                                    pts.L[i], d[i]));
  }
  double noise = 0.0, signal = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) {
        cov[i * n + j] = 1.0;
        continue;
      }
      const double *yi = pts.y + static_cast<std::size_t>(i) * stride;
      const double *yj = pts.y + static_cast<std::size_t>(j) * stride;
      double s = 0.0;
      for (int k = 1; k <= J; ++k) s += (yi[k] - mean[i]) * (yj[k] - mean[j]);
      const double r = s / (d[i] * d[j]);
      cov[i * n + j] = r;
      if (j > i) {
        noise += (1.0 - r * r) * (1.0 - r * r) / (J - 1);
        signal += r * r;
      }
    }
  double lam = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) chol[i * n + j] = cov[i * n + j];
  if (!(J - 1 > n + 1) || !cholesky(chol, n, 1e-6))
    lam = signal > 0.0 ? std::fmax(1e-6, std::fmin(1.0, noise / signal)) : 1.0;
  while (lam > 0.0) {  // shrunk until positive definite
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        chol[i * n + j] = i == j ? 1.0 : (1.0 - lam) * cov[i * n + j];
    if (lam >= 1.0 || cholesky(chol, n, 1e-6)) break;
    lam = std::fmin(1.0, 2.0 * lam);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      cov[i * n + j] = i == j ? d[i] * d[i] : d[i] * ((1.0 - lam) * cov[i * n + j]) * d[j];
  *lambda = lam;
  return done(rova::ok_status());
}

Status fit_points(const Points &pts, const FitSettings &fs, Fit *out, double *slots,
                  const Table &table) {
  const int n = pts.n, J = pts.jack, q = parameter_count(fs);
  const std::size_t stride = static_cast<std::size_t>(J) + 1;
  if (fs.form == Form::collapse)
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "collapse fits curves, not points");
  if (n < q)
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "%d size%s too few for the %d parameters of %s%s", n,
                             n == 1 ? " is" : "s are", q, form_name(fs.form),
                             fs.form == Form::shift && !fs.theta_fixed
                                 ? ": give more sizes, or fix theta with -x"
                                 : ": give more sizes");
  const std::size_t nn = static_cast<std::size_t>(n);
  double *cov = rova::allocate_array<double>(nn * nn);
  double *ident = rova::allocate_array<double>(nn * nn);
  double *basis = rova::allocate_array<double>(2 * nn * nn + 2 * nn);
  double *d = rova::allocate_array<double>(nn);
  double *y = rova::allocate_array<double>(nn);
  double *room = rova::allocate_array<double>(8 * nn + 8);  // 6n of work, then L/lref
  double *all = rova::allocate_array<double>(stride * static_cast<std::size_t>(q));
  double *buf = rova::one_based(J, true);
  auto done = [&](const Status &st) {
    rova::release(cov);
    rova::release(ident);
    rova::release(basis);
    rova::release(d);
    rova::release(y);
    rova::release(room);
    rova::release(all);
    rova::release(buf);
    return st;
  };
  if (cov == nullptr || ident == nullptr || basis == nullptr || d == nullptr || y == nullptr ||
      room == nullptr || all == nullptr || buf == nullptr)
    return done(rova::no_memory());
  Status st = shrunk_covariance(pts, cov, &out->shrinkage);
  if (!st.ok()) return done(st);
  // The correlation matrix of C in cov, the identity in ident: the fit
  // weighs by the errors alone.
  for (int i = 0; i < n; ++i) d[i] = std::sqrt(cov[i * n + i]);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      cov[i * n + j] = i == j ? 1.0 : cov[i * n + j] / (d[i] * d[j]);
      ident[i * n + j] = i == j ? 1.0 : 0.0;
    }
  const Metric m{n, d, ident};
  double lnsum = 0.0;
  for (int i = 0; i < n; ++i) lnsum += std::log(pts.L[i]);
  const double lref = std::exp(lnsum / n);
  double *Ls = room + 6 * n;
  for (int i = 0; i < n; ++i) Ls[i] = pts.L[i] / lref;
  const Work w{room, room + n, room + 2 * n, room + 2 * n + q * n};

  for (int i = 0; i < n; ++i) y[i] = pts.y[static_cast<std::size_t>(i) * stride];
  double p[max_params] = {};
  st = start_of(fs, m, Ls, lref, y, p, room);
  if (!st.ok()) return done(st);
  double chi2 = 0.0;
  int steps = 0;
  if (!minimise(fs, m, Ls, y, q, p, w, &steps, &chi2))
    return done(rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                  "the %s fit of the whole sample does not converge",
                                  form_name(fs.form)));
  residuals(fs, m, Ls, y, p, w.z);
  jacobian(fs, m, Ls, p, q, w.jac, w.col);
  if (!correlated_chi2(n, q, w.z, w.jac, cov, basis, &chi2))
    return done(rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                  "the covariance of the residuals is singular"));
  double p0[max_params];
  std::memcpy(p0, p, sizeof p0);
  unscale(fs, lref, p0);
  for (int j = 0; j < q; ++j) all[j] = p0[j];
  for (int k = 1; k <= J; ++k) {
    for (int i = 0; i < n; ++i) y[i] = pts.y[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(k)];
    double pk[max_params];
    std::memcpy(pk, p, sizeof pk);
    double ck;
    int sk;
    if (!minimise(fs, m, Ls, y, q, pk, w, &sk, &ck))
      return done(rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                    "the %s fit of complement %d does not converge",
                                    form_name(fs.form), k));
    unscale(fs, lref, pk);
    for (int j = 0; j < q; ++j) all[static_cast<std::size_t>(k) * static_cast<std::size_t>(q) + static_cast<std::size_t>(j)] = pk[j];
  }
  static const char *const names[3][3] = {{"limit", "a", "theta"}, {"A", "x", "c"}, {"A", "B", ""}};
  const int row = fs.form == Form::shift ? 0 : fs.form == Form::power ? 1 : 2;
  out->npar = q;
  for (int j = 0; j < q; ++j) {
    out->names[j] = names[row][j];
    out->value[j] = p0[j];
    for (int k = 1; k <= J; ++k) buf[k] = all[static_cast<std::size_t>(k) * static_cast<std::size_t>(q) + static_cast<std::size_t>(j)];
    out->error[j] = rova::jack_error(buf, J, rova::jack_mean(buf, J));
  }
  out->chi2 = chi2;
  out->dof = n - q;
  out->p = out->dof > 0 ? gamma_q(0.5 * out->dof, 0.5 * chi2) : NAN;
  out->iterations = steps;
  if (slots != nullptr) std::memcpy(slots, all, sizeof(double) * stride * static_cast<std::size_t>(q));
  for (int i = 0; i < n; ++i) {
    const double Y = pts.y[static_cast<std::size_t>(i) * stride];
    const double f = form_value(fs, p, Ls[i]);
    if (table.Y != nullptr) table.Y[i] = Y;
    if (table.dY != nullptr) table.dY[i] = d[i];
    if (table.fit != nullptr) table.fit[i] = f;
    if (table.residual != nullptr) table.residual[i] = (Y - f) / d[i];
  }
  return done(rova::ok_status());
}

}  // namespace fss
