// Jackknife accumulation and estimators.
#include <cmath>

#include "rova-rar.h"

// Point j belongs to group g = (j-1)/binw + 1 and is added to every other
// group's complement sums, in input order, one rounded store per addition.
// The terms: O^2 = O*O, O^4 = (O*O^2)*O, E^2 = E*E, E^4 = (E^2*E)*E, and
// the mixed terms from those.  The counters run in long so that j and k
// stop cleanly at nused or jack equal to INT_MAX.
void accumulate_plain(const double *edat, const double *odat, int jack, int binw,
                      const Moments &mom) {
  const long nused = static_cast<long>(jack) * binw;
  for (long j = 1; j <= nused; ++j) {
    const double e = edat[j];
    const double o = odat[j];
    const double o2 = o * o;
    const double o4 = (o * o2) * o;
    const double e2 = e * e;
    const double e4 = (e2 * e) * e;
    const double oe = o * e;
    const double o2e = o2 * e;
    const double o4e = o4 * e;
    const long g = (j - 1) / binw + 1;
    for (long k = 1; k <= jack; ++k) {
      if (k == g) continue;
      mom.O[k] += o;
      mom.O2[k] += o2;
      mom.O4[k] += o4;
      mom.E[k] += e;
      mom.E2[k] += e2;
      mom.E4[k] += e4;
      mom.O4E[k] += o4e;
      mom.O2E[k] += o2e;
      mom.OE[k] += oe;
    }
  }
}

// The estimators in the order of their formulas: CHI, CV, BC, EC, BCD, LO,
// LOD, COV; COV divides by the root of the product of the CV and CHI just
// formed.  The constant of BCD is -2.0, added as O2*E1 + (-2.0)*O2E.
void estimators_at(const MomentMeans &a, double value[10]) {
  const double chi = a.O2 - a.O1 * a.O1;
  const double cv = a.E2 - a.E1 * a.E1;
  const double bc = a.O4 / (a.O2 * a.O2);
  const double ec = a.E4 / (a.E2 * a.E2);
  const double bcd = (a.O2 * a.O4E + a.O4 * (a.O2 * a.E1 + (-2.0) * a.O2E)) / ((a.O2 * a.O2) * a.O2);
  const double lo = a.E1 - a.OE / a.O1;
  const double lod = a.E1 - a.O2E / a.O2;
  const double cov = (a.OE - a.E1 * a.O1) / std::sqrt(cv * chi);
  value[0] = a.E1;
  value[1] = cv;
  value[2] = a.O1;
  value[3] = chi;
  value[4] = bc;
  value[5] = bcd;
  value[6] = lo;
  value[7] = lod;
  value[8] = ec;
  value[9] = cov;
}

namespace {

// Per group k, in order: normalize the nine moments in place, compute the
// eight estimators from them, add the ten per-group values to the running
// sums.  Then the means, a second pass for the errors, and the scaling.
//
// Each divisor is a product formed left to right, the weight of the
// complement first (wsum[k], or ncomp when every point weighs 1), then one
// N per factor O, then one NE per factor E, and the element is divided by
// it (not multiplied by a reciprocal).  Formed again for every k, the
// divisors of ncomp have the bits they have when formed once.
//
// The error is the plain root of the summed squared deviations, with no
// (JACK-1)/JACK factor.
JackEstimates estimates_over(const double *wsum, double ncomp, double cv_beta, const Moments &mom,
                             const Estimators &est) {
  const long jack = JACK;

  // The ten per-group sequences, in report order.
  const double *seq[10] = {mom.E,   est.cvJ, mom.O,    est.chiJ, est.bcJ,
                           est.bcdJ, est.loJ, est.lodJ, est.ecJ,  est.covJ};
  double sum[10] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

  for (long k = 1; k <= jack; ++k) {
    const double w = wsum != nullptr ? wsum[k] : ncomp;
    const double dO = w * N;
    const double dO2 = (w * N) * N;
    const double dO4 = (((w * N) * N) * N) * N;
    const double dE = w * NE;
    const double dE2 = (w * NE) * NE;
    const double dE4 = (((w * NE) * NE) * NE) * NE;
    const double dOE = (w * N) * NE;
    const double dO2E = ((w * N) * N) * NE;
    const double dO4E = ((((w * N) * N) * N) * N) * NE;
    mom.O[k] /= dO;
    mom.O2[k] /= dO2;
    mom.O4[k] /= dO4;
    mom.E[k] /= dE;
    mom.E2[k] /= dE2;
    mom.E4[k] /= dE4;
    mom.OE[k] /= dOE;
    mom.O2E[k] /= dO2E;
    mom.O4E[k] /= dO4E;

    double v[10];
    estimators_at({mom.O[k], mom.O2[k], mom.O4[k], mom.E[k], mom.E2[k], mom.E4[k], mom.OE[k],
                   mom.O2E[k], mom.O4E[k]},
                  v);
    est.cvJ[k] = v[1];
    est.chiJ[k] = v[3];
    est.bcJ[k] = v[4];
    est.bcdJ[k] = v[5];
    est.loJ[k] = v[6];
    est.lodJ[k] = v[7];
    est.ecJ[k] = v[8];
    est.covJ[k] = v[9];

    for (int s = 0; s < 10; ++s) sum[s] += seq[s][k];
  }

  double mean[10];
  for (int s = 0; s < 10; ++s) mean[s] = sum[s] / static_cast<double>(jack);

  double err[10] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (long k = 1; k <= jack; ++k) {
    for (int s = 0; s < 10; ++s) {
      const double dev = seq[s][k] - mean[s];
      err[s] += dev * dev;
    }
  }
  for (int s = 0; s < 10; ++s) err[s] = std::sqrt(err[s]);

  const double factor = cv_beta * NE * cv_beta;
  JackEstimates r;
  r.E = mean[0];
  r.dE = err[0];
  r.CV = factor * mean[1];
  r.dCV = err[1] * factor;
  r.O = mean[2];
  r.dO = err[2];
  r.CHI = mean[3] * M;
  r.dCHI = err[3] * M;
  r.BC = mean[4];
  r.dBC = err[4];
  r.BCD = mean[5];
  r.dBCD = err[5];
  r.LO = mean[6];
  r.dLO = err[6];
  r.LOD = mean[7];
  r.dLOD = err[7];
  r.EC = mean[8];
  r.dEC = err[8];
  r.COV = mean[9];
  r.dCOV = err[9];
  return r;
}

}  // namespace

JackEstimates compute_estimates(int binw, const Moments &mom, const Estimators &est) {
  const double ncomp = static_cast<double>((static_cast<long>(JACK) - 1) * binw);
  return estimates_over(nullptr, ncomp, beta, mom, est);
}

JackEstimates compute_estimates_weighted(const double *wsum, double cv_beta, const Moments &mom,
                                         const Estimators &est) {
  return estimates_over(wsum, 0.0, cv_beta, mom, est);
}
