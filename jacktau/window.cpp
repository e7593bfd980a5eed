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

namespace {

// Geyer's initial positive sequence (C. J. Geyer, Statist. Sci. 7 (1992)
// 473, sec. 3.3): for a stationary series the sums P_k = Gamma(2k) +
// Gamma(2k+1) of neighbouring lags are positive and decrease, whatever the
// sign of Gamma itself, so C = -Gamma(0) + 2 sum_{k<=K} P_k over the pairs
// up to the first that is not positive is a consistent, positive estimate
// of C also for a series whose Gamma alternates in sign, where the window
// criterion, which takes tau_int > 1/2, ends at the first lag.  In terms
// of the window that is C(W) with W = 2K+1.  In a short run the sum can
// stay negative all the same (the estimated Gamma of a mean-free series
// sums to about zero over all lags); then no positive estimate is to be
// had from it and W = 0 takes the series as uncorrelated (C = Gamma(0),
// tau_int = 1/2), which overstates the error of an anticorrelated series
// rather than understating it.
Window geyer_window(const double *gamma, long T, bool last) {
  long W = 0;
  double C = -gamma[0];
  for (long k = 0; 2 * k + 1 <= T; ++k) {
    const double P = gamma[2 * k] + gamma[2 * k + 1];
    if (!(P > 0.0)) return {C > 0.0 ? W : 0, Window::geyer};
    C = C + 2.0 * P;
    W = 2 * k + 1;
  }
  if (!last) return {0, Window::longer};
  return {C > 0.0 ? W : 0, Window::geyer};
}

// Bins average over an oscillation of Gamma, and then the C of their
// window is not that of the pairs: a Gamma that decays, as binning
// assumes, does not turn negative in the first half of the window beyond
// the scatter of an autocorrelation of m bins (3/sqrt(m) of Gamma(0)),
// and is nowhere within the window strongly negative (0.1 of Gamma(0)
// beyond that scatter).  Beyond the window a Gamma may well turn negative:
// that of a series which does not forget within the run (a random walk)
// does at a quarter of it.
bool oscillates(const double *gamma, long W, long m) {
  const double scatter = 3.0 / std::sqrt(static_cast<double>(m));
  for (long t = 1; t <= W; ++t) {
    const double rho = gamma[t] / gamma[0];
    if (!(rho >= -scatter) && 2 * t <= W) return true;
    if (!(rho >= -scatter - 0.1)) return true;
  }
  return false;
}

}  // namespace

// The tau_int(1) of white noise scatters about 1/2 by 1/sqrt(n); a fall
// below 1/2 by more than three times that at the first lag is taken as the
// mark of a series whose Gamma alternates from the start, and so is a
// running tau_int that falls to zero at any lag, whose C(W) would not be
// positive.  A fall to 1/2 that is smaller, or comes later (a Gamma that
// oscillates after a decay), ends the search where it happens, as the
// criterion of the paper does.
Window choose_window(const double *gamma, long T, long b, double g0, long n, double S, bool last) {
  const double db = static_cast<double>(b), dn = static_cast<double>(n);
  double sum = 0.0;
  for (long W = 1; W <= T; ++W) {
    sum = sum + gamma[W];
    const double C = db * (gamma[0] + 2.0 * sum);
    const double tint = C / (2.0 * g0);
    const double dW = static_cast<double>(b * W);
    if (!(tint > 0.5)) {
      if (b > 1) return {W, Window::distorted};
      if (!(tint > 0.0) || (W == 1 && tint < 0.5 - 3.0 / std::sqrt(dn))) {
        // Where Geyer's sequence ends at this very lag, the result is the
        // criterion's own.
        const Window gw = geyer_window(gamma, T, last);
        if (gw.kind != Window::geyer || gw.W != W) return gw;
      }
      return {W, Window::wolff};
    }
    const double tw = S / std::log((2.0 * tint + 1.0) / (2.0 * tint - 1.0));
    const double g = std::exp(-dW / tw) - tw / std::sqrt(dW * dn);
    if (g < 0.0) return {W, b > 1 && oscillates(gamma, W, n / b) ? Window::distorted : Window::wolff};
  }
  return {0, Window::none};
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
