// The weighted sums for one beta' and the estimates from them.
//
// Single-histogram reweighting (A. M. Ferrenberg and R. H. Swendsen,
// Phys. Rev. Lett. 61 (1988) 2635): a sample drawn with the Boltzmann
// weight exp(-beta*E) gives canonical averages at beta' as
//   <A>_beta' = sum_i A_i exp(-(beta'-beta) E_i) / sum_i exp(-(beta'-beta) E_i).
// Any constant added to the exponent cancels in the ratio; subtracting the
// largest exponent keeps every weight in (0, 1], so that no weight
// overflows for any beta' whose exponents are finite.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <climits>
#include <limits>
#include <vector>

#include "fastexp.h"
#include "formulas.h"
#include "isa.h"
#include "jackrew.h"

namespace {

constexpr std::size_t chunk_entries = 256;

constexpr WeightedSums zero_sums{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

void add_to(WeightedSums &a, const WeightedSums &b) {
  a.W += b.W;
  a.O += b.O;
  a.O2 += b.O2;
  a.O4 += b.O4;
  a.E += b.E;
  a.E2 += b.E2;
  a.E4 += b.E4;
  a.OE += b.OE;
  a.O2E += b.O2E;
  a.O4E += b.O4E;
  a.W2 += b.W2;
  a.E3 += b.E3;
}

WeightedSums sum_of(const WeightedSums &a, const WeightedSums &b) {
  WeightedSums s = a;
  add_to(s, b);
  return s;
}

// -(d*e) is monotone in e, so its largest value over the distinct
// energies is at the smallest or the largest one that is not NaN.  The
// one exception is d = 0 with an infinite end, where 0*inf is NaN: the
// largest is then among the others (a zero), found by a scan.
double largest_exponent(const EnergyTable &t, double d) {
  double xmax = NAN;
  std::size_t last = t.level.size();
  while (last > 0 && std::isnan(t.level[last - 1])) --last;
  if (last == 0) return xmax;
  const double a = -(d * t.level[0]);
  const double b = -(d * t.level[last - 1]);
  if (std::isnan(a) || std::isnan(b)) {
    for (std::size_t l = 0; l < last; ++l) {
      const double x = -(d * t.level[l]);
      if (!std::isnan(x) && (std::isnan(xmax) || x > xmax)) xmax = x;
    }
    return xmax;
  }
  xmax = a;
  if (b > xmax) xmax = b;
  return xmax;
}

// The five weight factors of one energy.
struct Factors {
  double w, we, we2, we3, we4;
};

// The exponent of an energy; its weight is fastexp's exponential of it
// (0.0 below -746), formed for many exponents at once by weights_of.
inline double exponent(double e, double d, double xmax) { return -(d * e) - xmax; }

inline Factors factors(double w, double e) {
  const double e2 = e * e;
  const double e3 = e2 * e;
  return {w, w * e, w * e2, w * e3, w * (e3 * e)};
}

inline void add_entry(WeightedSums &g, const Factors &f, double n, double s1, double s2,
                      double s4) {
  g.W += f.w * n;
  g.O += f.w * s1;
  g.O2 += f.w * s2;
  g.O4 += f.w * s4;
  g.E += f.we * n;
  g.E2 += f.we2 * n;
  g.E4 += f.we4 * n;
  g.OE += f.we * s1;
  g.O2E += f.we * s2;
  g.O4E += f.we * s4;
  g.W2 += (f.w * f.w) * n;
  g.E3 += f.we3 * n;
}

// add_entry for an entry of one point: every product with n = 1.0 is
// its other factor, bit for bit (NaNs included), so it is left out.
inline void add_single(WeightedSums &g, const Factors &f, double s1, double s2, double s4) {
  g.W += f.w;
  g.O += f.w * s1;
  g.O2 += f.w * s2;
  g.O4 += f.w * s4;
  g.E += f.we;
  g.E2 += f.we2;
  g.E4 += f.we4;
  g.OE += f.we * s1;
  g.O2E += f.we * s2;
  g.O4E += f.we * s4;
  g.W2 += f.w * f.w;
  g.E3 += f.we3;
}

// The entries of group g that can have a weight other than 0.0.  In a
// group all of whose numbers are finite, an entry of weight 0.0 adds only
// zeros (+0.0 or -0.0) to the sums; a sum that starts from +0.0 is never
// -0.0 (in rounding to nearest a sum is -0.0 only when both terms are),
// and a zero of either sign added to a number that is not -0.0 leaves it
// as it is, so such entries are passed over with the same bits.  The
// weight is 0.0 (fastexp gives it without computing) where the exponent
// -(d*e) - xmax is below -746, and the exponent is monotone in e (a
// product, a negation and a difference, each rounded monotonically), so
// those entries are one run at the end of the group for d > 0 and at its
// start for d < 0.  Runs of tail points far from beta' then cost nothing.
void live_range(const EnergyTable &t, std::size_t g, double d, double xmax, long *from, long *to) {
  *from = t.first[g];
  *to = t.first[g + 1];
  if (!t.group_finite[g] || !(d != 0.0)) return;
  auto dead = [&](long m) { return -(d * t.e[static_cast<std::size_t>(m)]) - xmax < -746.0; };
  long lo = *from, hi = *to;  // the boundary lies in [lo, hi]
  if (d > 0.0) {
    while (lo < hi) {  // the first dead entry
      const long mid = lo + (hi - lo) / 2;
      if (dead(mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    *to = lo;
  } else {
    while (lo < hi) {  // the first live entry
      const long mid = lo + (hi - lo) / 2;
      if (dead(mid))
        lo = mid + 1;
      else
        hi = mid;
    }
    *from = lo;
  }
}

// The sums of four groups at once, lane j for group 4b+j, from the
// side-by-side values at `at` (c entries a lane, as four_groups_of lays
// them out), over the entries [from, to) of every lane, each lane's sums
// going on from those in out[j].  Each lane adds its terms in the order
// of add_entry.  An entry outside a lane's own live range
// has weight 0.0 and finite numbers (live_range narrows only groups of
// finite numbers), and a padding entry has n = s1 = s2 = s4 = 0.0 and a
// weight in [0, 1]: both add only zeros and leave that lane's sums as
// they are.  Two passes keep the vectors in registers: the weights and
// the sums of the energy powers first, then the sums with the
// observable.  w holds 4*c numbers.
__attribute__((always_inline)) inline void four_groups_body(const double *at, std::size_t c,
                                                            std::size_t from, std::size_t to,
                                                            double d, double xmax, double *w,
                                                            WeightedSums out[4]) {
  using fastexp::vd;
  const double *e = at, *n = at + 4 * c, *s1 = at + 8 * c, *s2 = at + 12 * c, *s4 = at + 16 * c;
  for (std::size_t m = from; m < to; ++m) {
    vd ev;
    std::memcpy(&ev, e + 4 * m, sizeof ev);
    const vd x = -(d * ev) - xmax;
    std::memcpy(w + 4 * m, &x, sizeof x);
  }
  std::size_t m4 = from;
  for (; m4 + 4 <= to; m4 += 4) {  // four chains in flight
    fastexp::weights4(w + 4 * m4, w + 4 * m4);
    fastexp::weights4(w + 4 * m4 + 4, w + 4 * m4 + 4);
    fastexp::weights4(w + 4 * m4 + 8, w + 4 * m4 + 8);
    fastexp::weights4(w + 4 * m4 + 12, w + 4 * m4 + 12);
  }
  for (; m4 < to; ++m4) fastexp::weights4(w + 4 * m4, w + 4 * m4);

  vd W = {out[0].W, out[1].W, out[2].W, out[3].W};
  vd E = {out[0].E, out[1].E, out[2].E, out[3].E};
  vd E2 = {out[0].E2, out[1].E2, out[2].E2, out[3].E2};
  vd E3 = {out[0].E3, out[1].E3, out[2].E3, out[3].E3};
  vd E4 = {out[0].E4, out[1].E4, out[2].E4, out[3].E4};
  vd W2 = {out[0].W2, out[1].W2, out[2].W2, out[3].W2};
  for (std::size_t m = from; m < to; ++m) {
    vd wv, ev, nv;
    std::memcpy(&wv, w + 4 * m, sizeof wv);
    std::memcpy(&ev, e + 4 * m, sizeof ev);
    std::memcpy(&nv, n + 4 * m, sizeof nv);
    const vd e2 = ev * ev;
    const vd e3 = e2 * ev;
    W += wv * nv;
    E += (wv * ev) * nv;
    E2 += (wv * e2) * nv;
    E4 += (wv * (e3 * ev)) * nv;
    W2 += (wv * wv) * nv;
    E3 += (wv * e3) * nv;
  }
  vd O = {out[0].O, out[1].O, out[2].O, out[3].O};
  vd O2 = {out[0].O2, out[1].O2, out[2].O2, out[3].O2};
  vd O4 = {out[0].O4, out[1].O4, out[2].O4, out[3].O4};
  vd OE = {out[0].OE, out[1].OE, out[2].OE, out[3].OE};
  vd O2E = {out[0].O2E, out[1].O2E, out[2].O2E, out[3].O2E};
  vd O4E = {out[0].O4E, out[1].O4E, out[2].O4E, out[3].O4E};
  for (std::size_t m = from; m < to; ++m) {
    vd wv, ev, a, b, q;
    std::memcpy(&wv, w + 4 * m, sizeof wv);
    std::memcpy(&ev, e + 4 * m, sizeof ev);
    std::memcpy(&a, s1 + 4 * m, sizeof a);
    std::memcpy(&b, s2 + 4 * m, sizeof b);
    std::memcpy(&q, s4 + 4 * m, sizeof q);
    const vd we = wv * ev;
    O += wv * a;
    O2 += wv * b;
    O4 += wv * q;
    OE += we * a;
    O2E += we * b;
    O4E += we * q;
  }
  for (int j = 0; j < 4; ++j)
    out[j] = {W[j], O[j], O2[j], O4[j], E[j], E2[j], E4[j], OE[j], O2E[j], O4E[j], W2[j], E3[j]};
}

void four_groups_baseline(const double *at, std::size_t c, std::size_t from, std::size_t to,
                          double d, double xmax, double *w, WeightedSums out[4]) {
  four_groups_body(at, c, from, to, d, xmax, w, out);
}

ROVA_TARGET("avx2")
void four_groups_avx2(const double *at, std::size_t c, std::size_t from, std::size_t to, double d,
                      double xmax, double *w, WeightedSums out[4]) {
  four_groups_body(at, c, from, to, d, xmax, w, out);
}

// The same operations lane by lane at either level (isa.h).
void four_groups(const double *at, std::size_t c, std::size_t from, std::size_t to, double d,
                 double xmax, double *w, WeightedSums out[4]) {
  if (rova::isa_active() >= rova::Isa::avx2)
    four_groups_avx2(at, c, from, to, d, xmax, w, out);
  else
    four_groups_baseline(at, c, from, to, d, xmax, w, out);
}

// The sums of groups g0..g0+3 at once, each lane over the entries
// [mfrom, mto) of its group (the union of the four live ranges), the
// table's entries copied side by side a chunk at a time into buf (for
// K = chunk_entries: 4*K values of e, then of n, s1, s2, s4, entry m of
// lane j at [4*m + j] of each, and room for 4*K weights), each lane's
// sums carried from chunk to chunk.  Past the end of a group the lane
// holds padding (EnergyTable::pad, n = s1 = s2 = s4 = 0.0).
void four_groups_of(const EnergyTable &t, std::size_t g0, long mfrom, long mto, double d,
                    double xmax, double *buf, WeightedSums out[4]) {
  constexpr std::size_t K = chunk_entries;
  double *w = buf + 20 * K;
  for (std::size_t j = 0; j < 4; ++j) out[j] = zero_sums;
  for (long m0 = mfrom; m0 < mto; m0 += static_cast<long>(K)) {
    const std::size_t len = static_cast<std::size_t>(std::min(mto - m0, static_cast<long>(K)));
    for (std::size_t j = 0; j < 4; ++j) {
      const long count = t.first[g0 + j + 1] - t.first[g0 + j];
      const std::size_t real =
          static_cast<std::size_t>(std::max(0L, std::min(count - m0, static_cast<long>(len))));
      const std::size_t i0 = static_cast<std::size_t>(t.first[g0 + j] + m0);
      for (std::size_t m = 0; m < real; ++m) {
        buf[4 * m + j] = t.e[i0 + m];
        buf[4 * K + 4 * m + j] = t.n[i0 + m];
        buf[8 * K + 4 * m + j] = t.s1[i0 + m];
        buf[12 * K + 4 * m + j] = t.s2[i0 + m];
        buf[16 * K + 4 * m + j] = t.s4[i0 + m];
      }
      for (std::size_t m = real; m < len; ++m) {
        buf[4 * m + j] = t.pad;
        buf[4 * K + 4 * m + j] = 0.0;
        buf[8 * K + 4 * m + j] = 0.0;
        buf[12 * K + 4 * m + j] = 0.0;
        buf[16 * K + 4 * m + j] = 0.0;
      }
    }
    four_groups(buf, K, 0, len, d, xmax, w, out);
  }
}

}  // namespace

namespace {

// The sums of group g: the weights of its live entries at once, then the
// sums entry by entry.
WeightedSums group_sums(const EnergyTable &t, std::size_t g, double d, double xmax,
                        Array<double> &scratch) {
  WeightedSums s = zero_sums;
  long from, to;
  live_range(t, g, d, xmax, &from, &to);
  const std::size_t live = static_cast<std::size_t>(to - from);
  if (scratch.size() < live) scratch.resize(live);
  double *w = scratch.data();
  for (std::size_t m = 0; m < live; ++m)
    w[m] = exponent(t.e[static_cast<std::size_t>(from) + m], d, xmax);
  weights_of(w, w, live);
  if (t.single) {
    for (std::size_t m = 0; m < live; ++m) {
      const std::size_t i = static_cast<std::size_t>(from) + m;
      add_single(s, factors(w[m], t.e[i]), t.s1[i], t.s2[i], t.s4[i]);
    }
  } else {
    for (std::size_t m = 0; m < live; ++m) {
      const std::size_t i = static_cast<std::size_t>(from) + m;
      add_entry(s, factors(w[m], t.e[i]), t.n[i], t.s1[i], t.s2[i], t.s4[i]);
    }
  }
  return s;
}

// The largest exponent over the energies of every group but group k (NaN
// for none): the shift of complement k alone.  A group's energies ascend,
// NaNs last, so its extremes are its first and last energy that is not
// NaN.
double complement_exponent(const EnergyTable &t, std::size_t k, double d) {
  double xmax = NAN;
  for (std::size_t g = 1; g <= static_cast<std::size_t>(t.jack); ++g) {
    if (g == k) continue;
    long lo = t.first[g - 1], hi = t.first[g];
    while (hi > lo && std::isnan(t.e[static_cast<std::size_t>(hi - 1)])) --hi;
    if (hi == lo) continue;
    for (const long m : {lo, hi - 1}) {
      const double x = -(d * t.e[static_cast<std::size_t>(m)]);
      if (!std::isnan(x) && (std::isnan(xmax) || x > xmax)) xmax = x;
    }
  }
  return xmax;
}

// Complement k again, every group but k weighted with the shift of the
// complement alone, summed in the same order: P(k-1) + S(k+1).
WeightedSums own_shift(const EnergyTable &t, std::size_t k, double d, Array<double> &scratch) {
  const double xmax = complement_exponent(t, k, d);
  const std::size_t jack = static_cast<std::size_t>(t.jack);
  WeightedSums before = zero_sums, after = zero_sums;
  for (std::size_t g = 1; g < k; ++g) add_to(before, group_sums(t, g - 1, d, xmax, scratch));
  for (std::size_t g = jack; g > k; --g) add_to(after, group_sums(t, g - 1, d, xmax, scratch));
  return sum_of(before, after);
}

void reweight_sums(const EnergyTable &t, double d, Reweighted &out, Array<double> &scratch,
                   WeightMode mode) {
  const std::size_t jack = static_cast<std::size_t>(t.jack);
  const std::size_t nlevel = t.level.size();
  const double xmax = largest_exponent(t, d);

  // Once per distinct energy when there are clearly fewer of them than
  // entries, else once per entry: the same formula on the same values.
  if (mode == WeightMode::automatic)
    mode = 4 * nlevel < t.e.size() ? WeightMode::per_level : WeightMode::per_entry;

  out.group.assign(jack, zero_sums);
  // Room for the weights of the largest group at once, so that no later
  // call for this table allocates.
  long largest = 0;
  for (std::size_t g = 0; g < jack; ++g) largest = std::max(largest, t.first[g + 1] - t.first[g]);
  if (scratch.size() < static_cast<std::size_t>(largest)) scratch.resize(static_cast<std::size_t>(largest));
  Array<WeightedSums> &group = out.group;
  if (mode == WeightMode::per_level) {
    scratch.resize(6 * nlevel);
    double *w = scratch.data() + 5 * nlevel;
    for (std::size_t l = 0; l < nlevel; ++l) w[l] = exponent(t.level[l], d, xmax);
    weights_of(w, w, nlevel);
    for (std::size_t l = 0; l < nlevel; ++l) {
      const Factors f = factors(w[l], t.level[l]);
      scratch[5 * l] = f.w;
      scratch[5 * l + 1] = f.we;
      scratch[5 * l + 2] = f.we2;
      scratch[5 * l + 3] = f.we3;
      scratch[5 * l + 4] = f.we4;
    }
    for (std::size_t g = 0; g < jack; ++g) {
      WeightedSums s = zero_sums;
      long from, to;
      live_range(t, g, d, xmax, &from, &to);
      for (long m = from; m < to; ++m) {
        const std::size_t i = static_cast<std::size_t>(m);
        const double *f = &scratch[5 * static_cast<std::size_t>(t.entry_level[i])];
        add_entry(s, {f[0], f[1], f[2], f[3], f[4]}, t.n[i], t.s1[i], t.s2[i], t.s4[i]);
      }
      group[g] = s;
    }
  } else {
    // Four groups at a time, the entries over the live ranges of all four.
    std::size_t g0 = 0;
    if (std::isfinite(((t.pad * t.pad) * t.pad) * t.pad)) {
      if (scratch.size() < 24 * chunk_entries) scratch.resize(24 * chunk_entries);
      for (; g0 + 4 <= jack; g0 += 4) {
        long mfrom = LONG_MAX, mto = 0;
        for (std::size_t j = 0; j < 4; ++j) {
          long from, to;
          live_range(t, g0 + j, d, xmax, &from, &to);
          if (from < to) {
            mfrom = std::min(mfrom, from - t.first[g0 + j]);
            mto = std::max(mto, to - t.first[g0 + j]);
          }
        }
        WeightedSums four[4];
        four_groups_of(t, g0, mfrom, mto, d, xmax, scratch.data(), four);
        for (std::size_t j = 0; j < 4; ++j) group[g0 + j] = four[j];
      }
    }
    for (std::size_t g = g0; g < jack; ++g) group[g] = group_sums(t, g, d, xmax, scratch);
  }
  // Complements from the sums before and after each group, so that no
  // complement is a difference of sums.
  out.comp.assign(jack + 1, zero_sums);
  WeightedSums after = zero_sums;
  for (std::size_t k = jack; k >= 1; --k) {
    out.comp[k] = after;  // S(k+1) for now
    add_to(after, group[k - 1]);
  }
  WeightedSums before = zero_sums;
  for (std::size_t k = 1; k <= jack; ++k) {
    out.comp[k] = sum_of(before, out.comp[k]);
    add_to(before, group[k - 1]);
  }
  out.full = before;
  out.ess = (before.W * before.W) / before.W2;

  // A complement whose every weight underflows under the shift of the
  // whole sample (its group held all the weight there is) takes its own
  // shift; the shift cancels in every average, and the other complements
  // keep their bits.
  for (std::size_t k = 1; k <= jack; ++k)
    if (out.comp[k].W == 0.0) out.comp[k] = own_shift(t, k, d, scratch);
}

}  // namespace

Status reweight(const EnergyTable &t, double d, Reweighted &out, Array<double> &scratch,
                WeightMode mode) {
  return guard_memory([&] {
    reweight_sums(t, d, out, scratch, mode);
    return rova::ok_status();
  });
}

JackEstimates reweighted_estimates(const Settings &st, const Reweighted &rw, double beta_prime,
                                   const Moments &mom, const Estimators &est, double *wsum) {
  Settings groups = st;
  groups.JACK = static_cast<int>(rw.comp.size()) - 1;
  for (int k = 1; k <= groups.JACK; ++k) {
    const WeightedSums &s = rw.comp[static_cast<std::size_t>(k)];
    wsum[k] = s.W;
    mom.O[k] = s.O;
    mom.O2[k] = s.O2;
    mom.O4[k] = s.O4;
    mom.E[k] = s.E;
    mom.E2[k] = s.E2;
    mom.E4[k] = s.E4;
    mom.OE[k] = s.OE;
    mom.O2E[k] = s.O2E;
    mom.O4E[k] = s.O4E;
  }
  return compute_estimates_weighted(groups, wsum, beta_prime, mom, est);
}

// The averages and products as estimators_at and compute_estimates form
// them for one group, so that a curve evaluated here at a list value has
// the bits of the per-group values behind the printed line.
void cv_chi_of(const Settings &st, const WeightedSums &s, double beta_prime, double *cv,
               double *chi) {
  const double sum[rova::nterms] = {s.O, s.O2, s.O4, s.E, s.E2, s.E4, s.OE, s.O2E, s.O4E};
  double v[10];
  scaled_estimators_at(st, beta_prime, rova::normalised_means(sum, s.W, st.N, st.NE), v);
  *cv = v[1];
  *chi = v[3];
}

void plain_nans(JackEstimates &r) {
  double *f[20] = {&r.E,   &r.dE,   &r.CV, &r.dCV, &r.O,   &r.dO,   &r.CHI, &r.dCHI, &r.BC, &r.dBC,
                   &r.BCD, &r.dBCD, &r.LO, &r.dLO, &r.LOD, &r.dLOD, &r.EC,  &r.dEC,  &r.COV, &r.dCOV};
  for (double *x : f)
    if (std::isnan(*x)) *x = std::numeric_limits<double>::quiet_NaN();
}

// The derivatives of the two curves of cv_chi_of with respect to beta'.
// Under the weight exp(-beta'*E) an average moves as
// d<A>/dbeta' = -(<A E> - <A><E>), so with the cumulants
// k2 = <E^2> - <E>^2 and k3 = (<E^3> - 3<E^2><E>) + 2<E>^3 of the total
// energy, CV = beta'^2 k2/NE has the slope beta'(2 k2 - beta' k3)/NE, and
// CHI = M (<O^2> - <O>^2)/N^2 the slope
// -(M/(N N)) ((<O^2 E> - <O^2><E>) - 2<O>(<O E> - <O><E>)).
void cv_chi_slopes(const Settings &st, const WeightedSums &s, double beta_prime, double *dcv,
                   double *dchi) {
  const double N = st.N, NE = st.NE, M = st.M;
  const double w = s.W;
  const double e1 = s.E / w, e2 = s.E2 / w, e3 = s.E3 / w;
  const double o1 = s.O / w, o2 = s.O2 / w, oe = s.OE / w, o2e = s.O2E / w;
  const double k2 = e2 - e1 * e1;
  const double k3 = (e3 - 3.0 * e2 * e1) + 2.0 * e1 * e1 * e1;
  *dcv = beta_prime * (2.0 * k2 - beta_prime * k3) / NE;
  *dchi = -(M / (N * N)) * ((o2e - o2 * e1) - 2.0 * o1 * (oe - o1 * e1));
}
