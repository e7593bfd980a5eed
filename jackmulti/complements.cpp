// complements.cpp - the crossing lines of -J with -X: for every crossing
// of BC, the crossing beta', BC there and the slope of BC there for the
// whole sample and every complement, so that a fit over lattice sizes
// (jackfss) can carry the jackknife on.
#include <cmath>
#include <cstdio>

#include "multi.h"

namespace multi {

// The slope of BC in beta' from the weighted sums at x: BCD is
// -(1/NE) dBC/dbeta' for the energies as read (the same E that stands in
// the weights exp(-beta' E)), so the slope is -(NE * BCD).  NaNs plain.
double bc_slope_at(const Settings &s, const Pool &p, const Solution &sol, int k, double x,
                   double *scratch) {
  if (std::isnan(x)) return NAN;
  WeightedSums w;
  slot_sums(p, sol, k, x, scratch, &w);
  double v[10];
  values_of_sums(s, w, x, v);
  const double slope = -(s.NE * v[5]);
  return std::isnan(slope) ? NAN : slope;
}

int print_crossing_complements(std::FILE *out, const Settings &s, const Pool &pa,
                               const Solution &sa, const double *at, const double *value,
                               double *scratch) {
  int bad = 0;
  for (int k = 0; k <= s.JACK; ++k) {
    const double u = std::isnan(value[k]) ? NAN : value[k];
    const double x = std::isnan(at[k]) ? NAN : at[k];
    const double slope = bc_slope_at(s, pa, sa, k, x, scratch);
    if (std::fprintf(out, "# crossing BC %d %.17g %.17g %.17g\n", k, x, u, slope) < 0) bad = -1;
  }
  return bad;
}

}  // namespace multi
