// The maxima of the CV and CHI curves and their jackknife errors.
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "formulas.h"
#include "jackrew.h"

namespace {

constexpr double peak_tolerance = 1e-9;

struct Curve {
  const Settings *s;
  SumsAt sums;
  void *ctx;
  int which;  // 0 CV, 1 CHI
  int slot;   // 0 the whole sample, k complement k
  WeightedSums at;
};

const WeightedSums &sums_at(Curve &c, double x) {
  c.sums(c.ctx, x, c.slot, &c.at);
  return c.at;
}

// jackrew's curves: the table reweighted from the -b value.
struct TableCurve {
  const EnergyTable *t;
  double beta0;
  Reweighted rw;
  Array<double> scratch;
};

void table_sums(void *ctx, double x, int slot, WeightedSums *out) {
  TableCurve &c = *static_cast<TableCurve *>(ctx);
  // A refusal goes on to find_peaks, which returns it.
  if (!reweight(*c.t, x - c.beta0, c.rw, c.scratch).ok()) throw std::bad_alloc();
  *out = slot == 0 ? c.rw.full : c.rw.comp[static_cast<std::size_t>(slot)];
}

double curve_at(double x, void *ctx) {
  Curve &c = *static_cast<Curve *>(ctx);
  double cv, chi;
  cv_chi_of(*c.s, sums_at(c, x), x, &cv, &chi);
  return c.which == 0 ? cv : chi;
}

double slope_at(Curve &c, double x) {
  double dcv, dchi;
  cv_chi_slopes(*c.s, sums_at(c, x), x, &dcv, &dchi);
  return c.which == 0 ? dcv : dchi;
}

// The maximum next to the list value v0 between its neighbours a and b:
// the zero of the curve's slope where it turns from rising to falling,
// on the side of v0 the slope points to.  A value comparison cannot place
// a smooth maximum closer than about sqrt(2 eps |f/f''|), some 1e-8 for a
// broad peak; the slope passes its zero linearly and places it to the
// tolerance.  When the slope does not change sign on that side (a curve
// too ragged between list values, NaNs), Brent's maximiser on the values
// does the work.
//
// The zero is found by the Illinois variant of false position (M. Dowell
// and P. Jarratt, BIT 11 (1971) 168): the false position of the bracket,
// and the slope kept at an end that stays put twice in a row halved, so
// that both ends close in.  A false position closer than half the
// tolerance to an end moves half the tolerance away from it, so the
// bracket ends narrower than the tolerance; two steps that do not halve
// the bracket together are followed by a bisection, so that a ragged slope
// costs at most three times the steps of plain bisection.  A slope that is 0 or NaN ends
// the search where it is.
double refine(Curve &c, double a, double v0, double b, double *fmax) {
  double lo, hi, glo, ghi;
  const double g0 = slope_at(c, v0);
  if (g0 == 0.0) {
    *fmax = curve_at(v0, &c);
    return v0;
  }
  if (g0 > 0.0 && b > v0 && (ghi = slope_at(c, b)) < 0.0) {
    lo = v0;
    glo = g0;
    hi = b;
  } else if (g0 < 0.0 && a < v0 && (glo = slope_at(c, a)) > 0.0) {
    lo = a;
    hi = v0;
    ghi = g0;
  } else {
    return maximise(curve_at, &c, a, v0, b, peak_tolerance, fmax);
  }
  const double half = 0.5 * peak_tolerance;
  int kept = 0;  // +1: lo moved last, -1: hi moved last
  bool bisect = false;
  double before = hi - lo, width = hi - lo;  // the widths one and two steps back
  for (int step = 0; step < 200 && hi - lo > peak_tolerance; ++step) {
    before = width;
    width = hi - lo;
    double x = (lo * ghi - hi * glo) / (ghi - glo);
    if (bisect || !(x > lo && x < hi)) x = lo + 0.5 * width;
    if (x - lo < half)
      x = lo + half;
    else if (hi - x < half)
      x = hi - half;
    const double g = slope_at(c, x);
    if (g > 0.0) {
      lo = x;
      glo = g;
      if (kept == 1) ghi *= 0.5;
      kept = 1;
    } else if (g < 0.0) {
      hi = x;
      ghi = g;
      if (kept == -1) glo *= 0.5;
      kept = -1;
    } else {
      lo = hi = x;
    }
    // Two steps that did not halve the bracket are followed by a bisection.
    bisect = !bisect && hi - lo > 0.5 * before;
  }
  const double x = lo + 0.5 * (hi - lo);
  *fmax = curve_at(x, &c);
  return x;
}

// The list values next to v below and above (v itself when there is
// none on that side).
void neighbours(const Array<double> &values, double v, double *below, double *above) {
  *below = v;
  *above = v;
  for (const double u : values) {
    if (u < v && (*below == v || u > *below)) *below = u;
    if (u > v && (*above == v || u < *above)) *above = u;
  }
}

// jackstat's error of a per-group sequence x[1..jack] about its mean.
void jack_error(const Array<double> &x, int jack, double *err) {
  *err = rova::jack_error(x.data(), jack, rova::jack_mean(x.data(), jack));
}

}  // namespace

// Brent's procedure for a local minimum, applied to -f.  Each step is a
// parabola through the three best points when it falls well inside the
// bracket and moves less than half the step before last, else a golden
// section step into the larger part of the bracket; no two evaluations
// are closer than tol1.  The bracket [a, b] always holds x, the best point.
//
// tol1 = tol/3 plus four units in the last place of x: the stop comes when
// x lies within 2*tol1 of the middle of a bracket at most 4*tol1 wide, so x
// is then within tol of every point of the bracket.
double maximise(double (*f)(double, void *), void *ctx, double a, double x0, double b,
                double tol, double *fmax) {
  const double golden = 0.5 * (3.0 - std::sqrt(5.0));
  double x = x0, w = x0, v = x0;
  double fx = -f(x, ctx);
  double fw = fx, fv = fx;
  double d = 0.0, e = 0.0;
  for (int step = 0; step < 500; ++step) {
    const double m = 0.5 * (a + b);
    const double tol1 = tol / 3.0 + 4.0 * DBL_EPSILON * std::fabs(x);
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) break;
    double p = 0.0, q = 0.0, r = 0.0;
    if (std::fabs(e) > tol1) {
      r = (x - w) * (fx - fv);
      q = (x - v) * (fx - fw);
      p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0)
        p = -p;
      else
        q = -q;
      r = e;
      e = d;
    }
    if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
      d = p / q;
      const double u = x + d;
      if (u - a < tol2 || b - u < tol2) d = x < m ? tol1 : -tol1;
    } else {
      e = (x < m ? b : a) - x;
      d = golden * e;
    }
    const double u = x + (std::fabs(d) >= tol1 ? d : (d > 0.0 ? tol1 : -tol1));
    const double fu = -f(u, ctx);
    if (fu <= fx) {
      if (u < x)
        b = x;
      else
        a = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  *fmax = -fx;
  return x;
}

Status start_peaks(PeakTrack track[2], int jack) {
  return guard_memory([&] {
    for (int c = 0; c < 2; ++c) {
      track[c].best.assign(static_cast<std::size_t>(jack) + 1, 0.0);
      track[c].at.assign(static_cast<std::size_t>(jack) + 1, -1);
    }
    return rova::ok_status();
  });
}

void track_peaks(const Settings &s, PeakTrack track[2], long i, const Reweighted &rw,
                 double beta_prime) {
  const std::size_t slots = track[0].at.size();
  for (std::size_t k = 0; k < slots; ++k) {
    double v[2];
    cv_chi_of(s, k == 0 ? rw.full : rw.comp[k], beta_prime, &v[0], &v[1]);
    for (int c = 0; c < 2; ++c) {
      if (std::isnan(v[c])) continue;
      if (track[c].at[k] < 0 || v[c] > track[c].best[k]) {
        track[c].best[k] = v[c];
        track[c].at[k] = i;
      }
    }
  }
}

namespace {

void peaks_of(const Settings &s, int jack, SumsAt sums, void *ctx, const Array<double> &values,
              const PeakTrack track[2], Peak peaks[2], PeakSlots *slots) {
  double lo = values[0], hi = values[0];
  for (const double u : values) {
    if (u < lo) lo = u;
    if (u > hi) hi = u;
  }
  for (int c = 0; c < 2; ++c) {
    Peak &pk = peaks[c];
    pk = Peak{false, lo, hi, NAN, NAN, NAN, NAN};
    if (slots != nullptr) {
      slots->at[c].assign(static_cast<std::size_t>(jack) + 1, NAN);
      slots->max[c].assign(static_cast<std::size_t>(jack) + 1, NAN);
    }
    const long i0 = track[c].at[0];
    if (i0 < 0) continue;
    const double v0 = values[static_cast<std::size_t>(i0)];
    if (!(v0 > lo && v0 < hi)) continue;
    pk.inside = true;

    Curve curve{&s, sums, ctx, c, 0, WeightedSums{}};
    double a, b;
    neighbours(values, v0, &a, &b);
    pk.at = refine(curve, a, v0, b, &pk.max);

    Array<double> at(static_cast<std::size_t>(jack) + 1, NAN);
    Array<double> mx(static_cast<std::size_t>(jack) + 1, NAN);
    for (int k = 1; k <= jack; ++k) {
      const long ik = track[c].at[static_cast<std::size_t>(k)];
      if (ik < 0) continue;
      const double vk = values[static_cast<std::size_t>(ik)];
      curve.slot = k;
      neighbours(values, vk, &a, &b);
      at[static_cast<std::size_t>(k)] = refine(curve, a, vk, b, &mx[static_cast<std::size_t>(k)]);
    }
    jack_error(at, jack, &pk.dat);
    jack_error(mx, jack, &pk.dmax);
    if (slots != nullptr) {
      at[0] = pk.at;
      mx[0] = pk.max;
      slots->at[c] = at;
      slots->max[c] = mx;
    }
    for (double *x : {&pk.at, &pk.dat, &pk.max, &pk.dmax})
      if (std::isnan(*x)) *x = std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace

Status find_peaks(const Settings &s, const EnergyTable &t, double beta0,
                  const Array<double> &values, const PeakTrack track[2], Peak peaks[2],
                  PeakSlots *slots) {
  return guard_memory([&] {
    TableCurve curve{&t, beta0, Reweighted{}, {}};
    peaks_of(s, t.jack, table_sums, &curve, values, track, peaks, slots);
    return rova::ok_status();
  });
}

Status find_peaks_of(const Settings &s, int jack, SumsAt sums, void *ctx,
                     const Array<double> &values, const PeakTrack track[2], Peak peaks[2],
                     PeakSlots *slots) {
  return guard_memory([&] {
    peaks_of(s, jack, sums, ctx, values, track, peaks, slots);
    return rova::ok_status();
  });
}
