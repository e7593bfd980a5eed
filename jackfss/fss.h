// fss.h - finite-size-scaling fits over lattice sizes with the jackknife
// carried through: every size brings the value of a quantity (a peak
// position, a peak height, a crossing of the Binder ratio, a slope) for
// the whole sample and for each of the same JACK complements, complement
// k being group k left out of every run of every size.  A fit on the whole
// sample gives the parameters; the same fit on every complement gives
// their jackknife errors by jackstat's formula.
//
// Everything here takes its settings as arguments and returns a Status;
// the blocks come from memory.h.  Exact in this sense: for the same input
// the same bits on every run (one thread, the order of every sum fixed).
#ifndef ROVA_FSS_H
#define ROVA_FSS_H

#include <cstdio>

#include "rova-rar.h"

namespace fss {

// ---- The forms ----
// shift:    Y(L) = limit + a L^(-theta)         (theta fitted, or fixed)
// power:    Y(L) = A L^x (1 + c L^(-omega))     (c = 0 without omega)
// log:      Y(L) = A + B ln L
// collapse: the curves of all sizes as one function of
//           (beta' - beta_c) L^(inv_nu), times L^(-x) (see Collapse below)
enum class Form { shift, power, log, collapse };

// The values of one quantity at n sizes: y[i*(jack+1) + k] for size i
// (L[i] > 0) and slot k, k = 0 the whole sample and k = 1..jack the
// complements.  n >= 1, jack >= 2; every value finite.
struct Points {
  int n = 0, jack = 0;
  const double *L = nullptr;
  const double *y = nullptr;
};

struct FitSettings {
  Form form = Form::shift;
  double theta = 0.0;   // shift: the fixed exponent when theta_fixed
  bool theta_fixed = false;
  double omega = 0.0;   // power: the correction exponent when corrected
  bool corrected = false;
};

constexpr int max_params = 3;

// What a fit gives.  names[0..npar) are "limit", "a", "theta" (shift),
// "A", "x", "c" (power), "A", "B" (log).  The fit is weighted least
// squares, weights 1/dY^2 from the jackknife errors of the values.
// value[] is the fit of the whole sample, error[] jackstat's error of the
// complement fits about their mean.  chi2 is the correlated chi^2 of the
// residuals r = Y - fit of the whole sample, r^T C_r^+ r with C_r their
// covariance (rank n - npar) implied by C, the covariance of the sizes'
// values (see `shrinkage`); for independent sizes the weighted sum of
// squares.  dof = n - npar; p = Q(dof/2, chi2/2), the probability of a
// chi2 as large or larger (NaN for dof 0).  shrinkage is the weight
// lambda in [0, 1] of the diagonal in C = (1 - lambda) S + lambda diag(S),
// S the covariance estimated from the complements.
struct Fit {
  int npar = 0;
  const char *names[max_params] = {};
  double value[max_params] = {}, error[max_params] = {};
  double chi2 = 0.0;
  int dof = 0;
  double p = 0.0;
  double shrinkage = 0.0;
  int iterations = 0;  // of the whole-sample fit
};

// Per size, what the table of a fit shows: the whole-sample value Y, its
// jackknife error dY, the fitted curve there and (Y - fit)/dY.  Each
// array the caller's, n long; any may be null.
struct Table {
  double *Y = nullptr, *dY = nullptr, *fit = nullptr, *residual = nullptr;
};

// The fit of pts in the form of fs (shift, power or log).  slots, when not
// null, receives the parameters of every slot, slots[k*npar + j] for
// k = 0..jack.  Fails (Fault::bad_input) with the message the program
// prints: fewer sizes than parameters ("3 sizes are too few for the 3
// parameters of shift: give more sizes, or fix theta with -x"), values
// that the form cannot take (power: values of both signs or a zero), a
// fit of the whole sample or of a complement that does not converge, a
// zero error.
Status fit_points(const Points &pts, const FitSettings &fs, Fit *out, double *slots,
                  const Table &table);

// The number of parameters of a form with those settings.
int parameter_count(const FitSettings &fs);
// The value of the form at L for parameters p[0..npar).
double form_value(const FitSettings &fs, const double *p, double L);

// ---- The pieces, exposed for the tests ----
// Q(a, x) = Gamma(a, x)/Gamma(a), the regularised upper incomplete gamma
// function, a > 0, x >= 0; relative accuracy near 1e-14.
double gamma_q(double a, double x);

// The covariance of n quantities from the slots of pts (jackstat's
// normalisation: the diagonal is the square of jackstat's error), shrunk
// toward its diagonal until positive definite: cov[i*n + j] and the
// weight lambda used.  Fails on a zero error.
Status shrunk_covariance(const Points &pts, double *cov, double *lambda);

// ---- The collapse ----
// Curves y_i(beta') of n sizes on grids beta_i[0..m_i), each with its
// jackknife error: the collapse finds beta_c, inv_nu and x for which the
// points (beta' - beta_c) L^inv_nu, y L^(-x) of all sizes lie on one curve,
// by minimising the quality S of J. Houdayer and A. K. Hartmann,
// Phys. Rev. B 70 (2004) 014418 (their eq. (3)).  Declared in collapse.cpp.
struct Curve {
  double L;
  int m;
  const double *beta;  // [m], ascending
  const double *y;     // [m*(jack+1)]: y[j*(jack+1) + k]
  const double *dy;    // [m]: the jackknife error of y at beta[j]
};
struct CollapseResult {
  double value[3], error[3];  // beta_c, inv_nu, x
  double quality;             // S at the whole-sample solution
  int overlap_points;         // the points that entered S there
  double chi2;                // quality * overlap_points
  int dof;                    // overlap_points - 3
  double p;                   // Q(dof/2, chi2/2); NaN for dof <= 0
};
// start[3]: beta_c, inv_nu, x to start from.  slots as for fit_points.
Status collapse_curves(const Curve *curves, int n, int jack, const double *start,
                       CollapseResult *out, double *slots);
// dy[j], the jackknife error of point j of a curve from its slots
// y[j*(jack+1) + 1..jack] (jackstat's formula), j < m.
void curve_errors(const double *y, int m, int jack, double *dy);
// The start of a collapse: beta_c at start_beta_c, or, when that is NaN,
// the middle of the beta' common to all n >= 1 curves (each m >= 1);
// inv_nu = 1, x = 0.
void collapse_start(const Curve *curves, int n, double start_beta_c, double *start);
// S at p = {beta_c, inv_nu, x} for slot k; *count the points that had
// neighbours of other sizes on both sides (S is NaN when none had).
double collapse_quality(const Curve *curves, int n, int jack, int k, const double *p, int *count);

}  // namespace fss

#endif  // ROVA_FSS_H
