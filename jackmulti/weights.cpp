// The weighted sums of every jackknife slot at a beta', the overlap of two
// runs, and the crossings of the Binder ratio of two sets.
#include <cmath>

#include "formulas.h"
#include "multi.h"

namespace multi {

namespace {

const double *denominators(const Pool &p, const Solution &sol, int k, double *room) {
  const std::size_t L = static_cast<std::size_t>(p.nlevel);
  if (sol.lnD != nullptr) return sol.lnD + static_cast<std::size_t>(k) * L;
  if (k == 0 && sol.lnD0 != nullptr) return sol.lnD0;
  const double *h = sol.h + static_cast<std::size_t>(k) * static_cast<std::size_t>(p.runs);
  log_denominators_about(p.runs, p.beta, k == 0 ? p.size : p.csize, h, sol.ref, p.nlevel,
                         p.level, room);
  return room;
}

}  // namespace

// The shift is the largest exponent among the energies the slot holds, so
// that each slot has a weight 1 however far its energies lie from beta'.
// The terms go in as jackrew adds an entry of its table.  The
// denominators, which do not depend on beta', are formed once for all
// the values.
void slot_sums_at(const Pool &p, const Solution &sol, int k, const double *beta_prime,
                  int count, double *scratch, WeightedSums *out) {
  const long L = p.nlevel;
  const double *lnD = denominators(p, sol, k, scratch + L);
  double *w = scratch;
  for (int b = 0; b < count; ++b) {
    for (long l = 0; l < L; ++l) w[l] = -(beta_prime[b] * (p.level[l] - sol.ref)) - lnD[l];
    double shift = -INFINITY;
    for (int g = 0; g < p.jack; ++g) {
      if (g == k - 1) continue;
      for (long m = p.first[g]; m < p.first[g + 1]; ++m)
        if (w[p.lev[m]] > shift) shift = w[p.lev[m]];
    }
    for (long l = 0; l < L; ++l) w[l] = std::exp(w[l] - shift);
    WeightedSums s{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int g = 0; g < p.jack; ++g) {
      if (g == k - 1) continue;
      for (long m = p.first[g]; m < p.first[g + 1]; ++m) {
        const double e = p.level[p.lev[m]];
        const double wt = w[p.lev[m]];
        const double e2 = e * e;
        const double e3 = e2 * e;
        const double we = wt * e, we2 = wt * e2, we3 = wt * e3, we4 = wt * (e3 * e);
        const double n = p.n[m];
        s.W += wt * n;
        s.O += wt * p.s1[m];
        s.O2 += wt * p.s2[m];
        s.O4 += wt * p.s4[m];
        s.E += we * n;
        s.E2 += we2 * n;
        s.E4 += we4 * n;
        s.OE += we * p.s1[m];
        s.O2E += we * p.s2[m];
        s.O4E += we * p.s4[m];
        s.W2 += (wt * wt) * p.n2[m];
        s.E3 += we3 * n;
      }
    }
    out[b] = s;
  }
}

void slot_sums(const Pool &p, const Solution &sol, int k, double beta_prime, double *scratch,
               WeightedSums *out) {
  slot_sums_at(p, sol, k, &beta_prime, 1, scratch, out);
}

void reweight_multi(const Pool &p, const Solution &sol, double beta_prime, double *scratch,
                    Reweighted &rw) {
  rw.comp.resize(static_cast<std::size_t>(p.jack) + 1);
  for (int k = 1; k <= p.jack; ++k)
    slot_sums(p, sol, k, beta_prime, scratch, &rw.comp[static_cast<std::size_t>(k)]);
  slot_sums(p, sol, 0, beta_prime, scratch, &rw.full);
  rw.ess = (rw.full.W * rw.full.W) / rw.full.W2;
}

void slot_items(const Pool &p, const Solution &sol, int k, double *room, CurveItems *out) {
  const long L = p.nlevel;
  double *n = room, *s1 = room + L, *s2 = room + 2 * L, *logw = room + 3 * L;
  for (long l = 0; l < L; ++l) n[l] = s1[l] = s2[l] = 0.0;
  for (int g = 0; g < p.jack; ++g) {
    if (g == k - 1) continue;
    for (long m = p.first[g]; m < p.first[g + 1]; ++m) {
      n[p.lev[m]] += p.n[m];
      s1[p.lev[m]] += p.s1[m];
      s2[p.lev[m]] += p.s2[m];
    }
  }
  if (sol.lnD != nullptr) {
    const double *lnD = sol.lnD + static_cast<std::size_t>(k) * static_cast<std::size_t>(L);
    for (long l = 0; l < L; ++l) logw[l] = -lnD[l];
  } else {
    const double *h = sol.h + static_cast<std::size_t>(k) * static_cast<std::size_t>(p.runs);
    log_denominators_about(p.runs, p.beta, k == 0 ? p.size : p.csize, h, sol.ref, L, p.level,
                           logw);
    for (long l = 0; l < L; ++l) logw[l] = -logw[l];
  }
  *out = CurveItems{p.level, n, s1, s2, logw, static_cast<std::size_t>(L)};
}

double reference_energy(const Pool &p) {
  double sum = 0.0, count = 0.0;
  for (long m = 0; m < p.nentry; ++m) {
    sum += p.level[p.lev[m]] * p.n[m];
    count += p.n[m];
  }
  const double mean = sum / count;
  double r = p.level[0];
  for (long l = 0; l < p.nlevel; ++l)
    if (std::fabs(p.level[l] - mean) < std::fabs(r - mean)) r = p.level[l];
  return r;
}

// w_r(x) = exp(f_r - beta_r E_x - ln D(E_x)) sums to 1 over the pairs
// (each counting 1/g): the solved equations say so.
double overlap(const Pool &p, const Solution &sol, int r, int s, double *scratch) {
  const long L = p.nlevel;
  double *c = scratch;
  slot_counts(p, 0, c);
  const double *lnD = denominators(p, sol, 0, scratch + L);
  const double hr = sol.h[r], hs = sol.h[s];
  double sum = 0.0;
  for (long l = 0; l < L; ++l) {
    if (!(c[l] > 0.0)) continue;
    const double e = p.level[l] - sol.ref;
    const double wr = std::exp(hr - p.beta[r] * e - lnD[l]);
    const double ws = std::exp(hs - p.beta[s] * e - lnD[l]);
    sum += c[l] * (wr * ws);
  }
  return p.size[s] * sum;
}

double bc_at(const Settings &st, const Pool &p, const Solution &sol, int k, double x,
             double *scratch) {
  WeightedSums s;
  slot_sums(p, sol, k, x, scratch, &s);
  const double sum[rova::nterms] = {s.O, s.O2, s.O4, s.E, s.E2, s.E4, s.OE, s.O2E, s.O4E};
  double v[10];
  scaled_estimators_at(st, x, rova::normalised_means(sum, s.W, st.N, st.NE), v);
  return v[4];
}

// False position with the Illinois modification (M. Dowell and P.
// Jarratt, BIT 11 (1971) 168), bisecting when two steps do not halve the
// bracket; the ends keep opposite signs throughout.
double refine_crossing(const Settings &st, const Pool &pa, const Solution &sa, const Pool &pb,
                       const Solution &sb, int k, double lo, double hi, double tol,
                       double *scratch) {
  auto diff = [&](double x) {
    return bc_at(st, pa, sa, k, x, scratch) - bc_at(st, pb, sb, k, x, scratch);
  };
  double flo = diff(lo), fhi = diff(hi);
  if (flo == 0.0) return lo;
  if (fhi == 0.0) return hi;
  if (!(flo * fhi < 0.0)) return NAN;
  int kept = 0;
  bool bisect = false;
  double width = hi - lo, before = width;
  for (int step = 0; step < 200 && hi - lo > tol; ++step) {
    before = width;
    width = hi - lo;
    double x = (lo * fhi - hi * flo) / (fhi - flo);
    if (bisect || !(x > lo && x < hi)) x = lo + 0.5 * width;
    const double fx = diff(x);
    if (fx == 0.0) return x;
    if ((fx < 0.0) == (flo < 0.0)) {
      lo = x;
      flo = fx;
      if (kept == 1) fhi *= 0.5;
      kept = 1;
    } else {
      hi = x;
      fhi = fx;
      if (kept == -1) flo *= 0.5;
      kept = -1;
    }
    bisect = !bisect && hi - lo > 0.5 * before;
  }
  return lo + 0.5 * (hi - lo);
}

}  // namespace multi
