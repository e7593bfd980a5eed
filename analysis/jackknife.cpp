// Jackknife accumulation and estimators.
#include <cmath>

#include "formulas.h"
#include "rova-rar.h"

namespace {

// sum + t.  When both are NaNs, the processor's addition gives the quieted
// first operand, the sum; but the compiler may swap the operands of a
// commutative addition, and does so or not depending on the optimisation
// level and the shape of the code around it.  Spelled out, a sum that has
// become a NaN stays that very NaN, as in the fast accumulation.
inline double added(double sum, double t) { return std::isnan(sum) ? sum : sum + t; }

}  // namespace

// Point j belongs to group g = (j-1)/binw + 1 and is added to every other
// group's complement sums, in input order, one rounded store per addition,
// with the terms of formulas.h.  The counters run in long so that j and k
// stop cleanly at nused or jack equal to INT_MAX.
void accumulate_plain(const double *edat, const double *odat, int jack, int binw,
                      const Moments &mom) {
  const long nused = static_cast<long>(jack) * binw;
  for (long j = 1; j <= nused; ++j) {
    const rova::Terms<double> t = rova::term_products(edat[j], odat[j]);
    const long g = (j - 1) / binw + 1;
    for (long k = 1; k <= jack; ++k) {
      if (k == g) continue;
      mom.O[k] = added(mom.O[k], t.O);
      mom.O2[k] = added(mom.O2[k], t.O2);
      mom.O4[k] = added(mom.O4[k], t.O4);
      mom.E[k] = added(mom.E[k], t.E);
      mom.E2[k] = added(mom.E2[k], t.E2);
      mom.E4[k] = added(mom.E4[k], t.E4);
      mom.O4E[k] = added(mom.O4E[k], t.O4E);
      mom.O2E[k] = added(mom.O2E[k], t.O2E);
      mom.OE[k] = added(mom.OE[k], t.OE);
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

// The factor of CV is formed once, as compute_estimates forms it, and
// multiplies the value from the left; CHI is multiplied by M from the
// right.
void scaled_estimators_at(const Settings &s, double cv_beta, const MomentMeans &a,
                          double value[10]) {
  estimators_at(a, value);
  value[1] = (cv_beta * s.NE * cv_beta) * value[1];
  value[3] = value[3] * s.M;
}

namespace {

// Per group k, in order: normalize the nine moments in place, compute the
// eight estimators from them, add the ten per-group values to the running
// sums.  Then the means, a second pass for the errors, and the scaling.
//
// Each divisor is formed from the weight of the complement (wsum[k], or
// ncomp when every point weighs 1) as formulas.h forms it.  Formed again
// for every k, the divisors of ncomp have the bits they have when formed
// once.
JackEstimates estimates_over(const Settings &s, const double *wsum, double ncomp, double cv_beta,
                             const Moments &mom, const Estimators &est) {
  using namespace rova;
  const long jack = s.JACK;
  double *const moment[nterms] = {mom.O, mom.O2, mom.O4, mom.E, mom.E2,
                                  mom.E4, mom.OE, mom.O2E, mom.O4E};

  for (long k = 1; k <= jack; ++k) {
    const double w = wsum != nullptr ? wsum[k] : ncomp;
    for (int t = 0; t < nterms; ++t) moment[t][k] /= divisor(t, w, s.N, s.NE);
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
  }

  // The ten per-group sequences, in report order.
  const double *seq[10] = {mom.E,   est.cvJ, mom.O,    est.chiJ, est.bcJ,
                           est.bcdJ, est.loJ, est.lodJ, est.ecJ,  est.covJ};
  double mean[10], err[10];
  for (int q = 0; q < 10; ++q) {
    mean[q] = jack_mean(seq[q], jack);
    err[q] = jack_error(seq[q], jack, mean[q]);
  }

  const double factor = cv_beta * s.NE * cv_beta;
  JackEstimates r;
  r.E = mean[0];
  r.dE = err[0];
  r.CV = factor * mean[1];
  r.dCV = err[1] * factor;
  r.O = mean[2];
  r.dO = err[2];
  r.CHI = mean[3] * s.M;
  r.dCHI = err[3] * s.M;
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

JackEstimates compute_estimates(const Settings &s, int binw, const Moments &mom,
                                const Estimators &est) {
  const double ncomp = static_cast<double>((static_cast<long>(s.JACK) - 1) * binw);
  return estimates_over(s, nullptr, ncomp, s.beta, mom, est);
}

JackEstimates compute_estimates_weighted(const Settings &s, const double *wsum, double cv_beta,
                                         const Moments &mom, const Estimators &est) {
  return estimates_over(s, wsum, 0.0, cv_beta, mom, est);
}
