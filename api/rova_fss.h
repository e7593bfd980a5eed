// rova_fss.h - finite-size-scaling fits over lattice sizes for C++
// callers, the fits of the program jackfss on arrays the caller holds.
//
// Every size i = 0..n-1 brings its lattice size L[i] > 0, the whole-sample
// value values[i] of a quantity (a peak position or height, a crossing, a
// slope) and its JACK complement values complements[i*jack + k - 1],
// k = 1..jack, complement k being group k left out of every run of every
// size (one JACK throughout).  The fit of the whole-sample values gives
// the parameters; the same fit of every complement gives their errors by
// jackstat's formula, sqrt(sum_k (p_k - mean)^2); chi^2 uses the
// covariance of the sizes estimated from the complements.  The collapse
// takes the curves of every size instead, each point with its complement
// values.  The numbers are those jackfss prints, bit for bit.  C++17.
#ifndef ROVA_FSS_PUBLIC_H
#define ROVA_FSS_PUBLIC_H

#include <cstddef>
#include <string>
#include <vector>

#include "rova.h"

namespace rova {
inline namespace v1 {
namespace fss {

// shift: Y = limit + a L^-theta; power: Y = A L^x (1 + c L^-omega);
// log: Y = A + B ln L.
enum class Form { shift, power, log };

struct FitSettings {
  Form form = Form::shift;
  bool theta_fixed = false;  // shift: theta at `theta` instead of fitted
  double theta = 0.0;
  bool corrected = false;  // power: the correction c L^-omega with omega given
  double omega = 0.0;
};

struct FitResult {
  std::vector<std::string> names;     // "limit", "a", "theta" / "A", "x", "c" / "A", "B"
  std::vector<double> values, errors;  // per parameter
  double chi2 = 0.0;
  int dof = 0;
  double p = 0.0;          // Q(dof/2, chi2/2); NaN for dof 0
  double shrinkage = 0.0;  // the weight of the diagonal in the covariance (0: as estimated)
  // The parameters of every fit: complements[k*npar + j], k = 0 the
  // whole sample, k = 1..jack the complements.
  std::vector<double> complements;
  // Per size: its error, the fitted curve there and (value - fit)/error.
  std::vector<double> errors_of_values, fit, residuals;
};

// n >= the parameters of the form, jack >= 2, every number finite.  Fails
// (Fault::bad_input, with jackfss's message) on too few sizes, a zero
// error, values a power cannot take, or a fit that does not converge.
[[nodiscard]] ROVA_API Status fit(const FitSettings &settings, const double *L, const double *values,
                         const double *complements, std::size_t n, int jack, FitResult *out);

// ---- The collapse (jackfss -f collapse) ----
// One size's curve: m >= 2 strictly ascending finite beta', the
// whole-sample value at each and its JACK complement values,
// complements[j*jack + k - 1] for point j and complement k = 1..jack.
// The pointers are the caller's and read only during the call.
struct Curve {
  double L = 0.0;  // > 0
  std::size_t m = 0;
  const double *beta = nullptr;
  const double *values = nullptr;
  const double *complements = nullptr;
};

struct CollapseSettings {
  bool beta_c_given = false;  // start beta_c at `beta_c`, not in the middle of the common beta'
  double beta_c = 0.0;
};

struct CollapseResult {
  std::vector<std::string> names;      // "beta_c", "inv_nu", "x"
  std::vector<double> values, errors;  // per parameter
  double quality = 0.0;  // S of Houdayer and Hartmann at the whole-sample solution
  int points = 0;        // the points that entered S
  double chi2 = 0.0;     // quality * points
  int dof = 0;           // points - 3
  double p = 0.0;        // Q(dof/2, chi2/2); NaN for dof <= 0
  // The parameters of every collapse: complements[k*3 + j], k = 0 the
  // whole sample, k = 1..jack the complements.
  std::vector<double> complements;
};

// The curves of n >= 2 sizes as one function of (beta' - beta_c) L^inv_nu,
// scaled by L^-x: beta_c, inv_nu and x where the quality S of J. Houdayer
// and A. K. Hartmann, Phys. Rev. B 70 (2004) 014418, is least, each point
// weighted by the jackknife error of its complements; the same collapse of
// every complement (with the whole sample's errors, from its solution)
// gives the errors.  Started at beta_c (see CollapseSettings), inv_nu 1,
// x 0.  Fails (Fault::bad_input, with jackfss's message) on fewer than
// two curves, a curve of fewer than two points, beta' not ascending, a
// number that is not finite, a zero error, or a collapse that does not
// converge.
[[nodiscard]] ROVA_API Status collapse(const CollapseSettings &settings, const Curve *curves, std::size_t n, int jack, CollapseResult *out);

}  // namespace fss
}  // namespace v1
}  // namespace rova

#endif  // ROVA_FSS_PUBLIC_H
