// The window and the result of the Gamma method: Wolff's automatic
// window on Gamma(0..T) of the pairs or of bins, the bias correction, and
// the error, tau_int and their errors (U. Wolff, Comput. Phys. Commun. 156
// (2004) 143, eqs. (41), (42), (49), (52)).
#include <cmath>
#include <limits>

#include "formulas.h"
#include "jacktau.h"

namespace tau {

// g(W) = exp(-W/tau(W)) - tau(W)/sqrt(W n), tau(W) = S / ln((2 tau_int + 1)
// / (2 tau_int - 1)), eq. (52) of the paper; tau(W) is taken tiny where
// tau_int(W) <= 1/2, which ends the search there.
long window(const double *gamma, long T, long n, double S) {
  return window_of_bins(gamma, T, 1, gamma[0], n, S);
}

// For bins of b pairs the criterion is taken in units of the pairs: with
// W bins, the window is bW pairs and tau_int(bW) = b C_bins(W) / (2 g0),
// so that the bins choose the window the pairs would choose, to a bin.
// For b = 1 and g0 = gamma[0] this is the criterion of the pairs itself.
long window_of_bins(const double *gamma, long T, long b, double g0, long n, double S) {
  const double db = static_cast<double>(b);
  double sum = 0.0;
  for (long W = 1; W <= T; ++W) {
    sum = sum + gamma[W];
    const double C = db * (gamma[0] + 2.0 * sum);
    const double tint = C / (2.0 * g0);
    double tw = std::numeric_limits<double>::min();
    if (tint > 0.5) tw = S / std::log((2.0 * tint + 1.0) / (2.0 * tint - 1.0));
    const double dW = static_cast<double>(b * W);
    const double g = std::exp(-dW / tw) - tw / std::sqrt(dW * static_cast<double>(n));
    if (g < 0.0) return W;
  }
  return 0;
}

void finish(double *gamma, long T, long W, long n, Result *r) {
  r->bin = 1;
  const double dn = static_cast<double>(n);
  double sum = 0.0;
  for (long t = 1; t <= W; ++t) sum = sum + gamma[t];
  const double C0 = gamma[0] + 2.0 * sum;
  // The bias of Gamma from the estimated mean, eq. (49).
  const double bias = C0 / dn;
  for (long t = 0; t <= T; ++t) gamma[t] = gamma[t] + bias;
  sum = 0.0;
  for (long t = 1; t <= W; ++t) sum = sum + gamma[t];
  const double C = gamma[0] + 2.0 * sum;
  const double dW = static_cast<double>(W);
  r->W = W;
  r->tau = C / (2.0 * gamma[0]);
  r->error = std::sqrt(C / dn);
  // Eq. (42) for the error of the error, eq. (41) for that of tau_int.
  r->derror = r->error * std::sqrt((dW + 0.5) / dn);
  r->dtau = rova::tau_int_error(r->tau, dW, dn);
}

void finish_binned(double *gamma, long T, long Wb, long m, long b, double g0, long n,
                   Result *r) {
  double sum = 0.0;
  for (long t = 1; t <= Wb; ++t) sum = sum + gamma[t];
  const double bias = (gamma[0] + 2.0 * sum) / static_cast<double>(m);
  for (long t = 0; t <= T; ++t) gamma[t] = gamma[t] + bias;
  sum = 0.0;
  for (long t = 1; t <= Wb; ++t) sum = sum + gamma[t];
  const double Cb = gamma[0] + 2.0 * sum;
  const double dm = static_cast<double>(m), dn = static_cast<double>(n);
  r->error = std::sqrt(Cb / dm);
  r->derror = r->error * std::sqrt((static_cast<double>(Wb) + 0.5) / dm);
  // b Cb is the C of the pairs themselves: the sum of Gamma over the lags
  // that the bins' window covers.
  const double C = static_cast<double>(b) * Cb;
  r->tau = C / (2.0 * (g0 + C / dn));
  r->W = b * Wb;
  r->bin = b;
  r->dtau = rova::tau_int_error(r->tau, static_cast<double>(r->W), dn);
}

}  // namespace tau
