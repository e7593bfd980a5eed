// Jackknife accumulation and estimators.
#include "rova-rar.h"

// Point j belongs to group g = (j-1)/binw + 1 and is added to every other
// group's complement sums, in input order, one rounded store per addition.
// The terms: O^2 = O*O, O^4 = (O*O^2)*O, E^2 = E*E, E^4 = (E^2*E)*E, and
// the mixed terms from those.
void accumulate_plain(const double *edat, const double *odat, int jack, int binw,
                      const Moments &mom) {
  const int nused = jack * binw;
  for (int j = 1; j <= nused; ++j) {
    const double e = edat[j];
    const double o = odat[j];
    const double o2 = o * o;
    const double o4 = (o * o2) * o;
    const double e2 = e * e;
    const double e4 = (e2 * e) * e;
    const double oe = o * e;
    const double o2e = o2 * e;
    const double o4e = o4 * e;
    const int g = (j - 1) / binw + 1;
    for (int k = 1; k <= jack; ++k) {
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
