// The weighted sums of every jackknife slot at a beta', the overlap of two
// runs, and the crossings of the Binder ratio of two sets.
#include <cmath>
#include <cstring>

#include "fastexp.h"
#include "formulas.h"
#include "isa.h"
#include "multi.h"

namespace multi {

const double *slot_denominators(const Pool &p, const Solution &sol, int k, double *room) {
  const std::size_t L = static_cast<std::size_t>(p.nlevel);
  if (sol.lnD != nullptr) return sol.lnD + static_cast<std::size_t>(k) * L;
  const double *h = sol.h + static_cast<std::size_t>(k) * static_cast<std::size_t>(p.runs);
  log_denominators(p.runs, p.beta, k == 0 ? p.size : p.csize, h, p.nlevel, p.level, p.ref, room);
  return room;
}

namespace {

// The largest of x[lev[m]*stride] over the entries of slot k.
double slot_shift(const Pool &p, int k, const double *x, std::size_t stride) {
  double shift = -INFINITY;
  for (int g = 0; g < p.jack; ++g) {
    if (g == k - 1) continue;
    for (long m = p.first[g]; m < p.first[g + 1]; ++m) {
      const double v = x[static_cast<std::size_t>(p.lev[m]) * stride];
      if (v > shift) shift = v;
    }
  }
  return shift;
}

// A weight's exponent, -(beta' (E - ref)) - ln D - shift, with ln D about
// ref: the exponent -(beta' E) - ln D of the weight less a constant that
// the shift takes out, formed from numbers that an energy offset leaves
// as they are.  Levels that the slot
// does not hold may lie above the shift; their weights are never read,
// and their exponents are held at 0 for fastexp (whose range ends there).
inline double exponent(double v, double shift) {
  const double x = v - shift;
  return x > 0.0 ? 0.0 : x;
}

// The twelve sums of slot k at one beta' from its weights w[l] (the
// plain form: the order of the sums that every form keeps).
void sums_one(const Pool &p, int k, const double *w, WeightedSums *out) {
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
  *out = s;
}

// The same for four beta' values at once, value j in lane j of every
// vector (w4[4l + j] its weight at level l): each lane does the
// operations of sums_one in its order, so the lanes give its bits at
// every instruction-set level.
typedef double v4 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline void sums_four_body(const Pool &p, int k, const double *w4,
                                                          WeightedSums *out) {
  v4 W{}, O{}, O2{}, O4{}, E{}, E2{}, E4{}, OE{}, O2E{}, O4E{}, W2{}, E3{};
  for (int g = 0; g < p.jack; ++g) {
    if (g == k - 1) continue;
    for (long m = p.first[g]; m < p.first[g + 1]; ++m) {
      const double e = p.level[p.lev[m]];
      v4 wt;
      std::memcpy(&wt, w4 + 4 * static_cast<std::size_t>(p.lev[m]), sizeof wt);
      const double e2 = e * e;
      const double e3 = e2 * e;
      const double e4 = e3 * e;
      const v4 we = wt * e, we2 = wt * e2, we3 = wt * e3, we4 = wt * e4;
      const double n = p.n[m], s1 = p.s1[m], s2 = p.s2[m], s4 = p.s4[m];
      W += wt * n;
      O += wt * s1;
      O2 += wt * s2;
      O4 += wt * s4;
      E += we * n;
      E2 += we2 * n;
      E4 += we4 * n;
      OE += we * s1;
      O2E += we * s2;
      O4E += we * s4;
      W2 += (wt * wt) * p.n2[m];
      E3 += we3 * n;
    }
  }
  for (int j = 0; j < 4; ++j)
    out[j] = {W[j], O[j], O2[j], O4[j], E[j], E2[j], E4[j], OE[j], O2E[j], O4E[j], W2[j], E3[j]};
}

// The exponents of four values into w4, lane j value j, as exponent()
// forms them one by one.
__attribute__((always_inline)) inline void exponents_four_body(const Pool &p, int k,
                                                               const double *lnD,
                                                               const double *b4, double *w4) {
  v4 bv;
  std::memcpy(&bv, b4, sizeof bv);
  const long L = p.nlevel;
  for (long l = 0; l < L; ++l) {
    const v4 x = -(bv * (p.level[l] - p.ref)) - lnD[l];
    std::memcpy(w4 + 4 * l, &x, sizeof x);
  }
  v4 shift = v4{} - INFINITY;
  for (int g = 0; g < p.jack; ++g) {
    if (g == k - 1) continue;
    for (long m = p.first[g]; m < p.first[g + 1]; ++m) {
      v4 v;
      std::memcpy(&v, w4 + 4 * static_cast<std::size_t>(p.lev[m]), sizeof v);
      shift = v > shift ? v : shift;
    }
  }
  for (long l = 0; l < L; ++l) {
    v4 x;
    std::memcpy(&x, w4 + 4 * l, sizeof x);
    x = x - shift;
    x = x > 0.0 ? v4{} : x;
    std::memcpy(w4 + 4 * l, &x, sizeof x);
  }
}

void sums_four_baseline(const Pool &p, int k, const double *w4, WeightedSums *out) {
  sums_four_body(p, k, w4, out);
}

ROVA_TARGET("avx2") void sums_four_avx2(const Pool &p, int k, const double *w4,
                                        WeightedSums *out) {
  sums_four_body(p, k, w4, out);
}

void exponents_four_baseline(const Pool &p, int k, const double *lnD, const double *b4,
                             double *w4) {
  exponents_four_body(p, k, lnD, b4, w4);
}

ROVA_TARGET("avx2") void exponents_four_avx2(const Pool &p, int k, const double *lnD,
                                             const double *b4, double *w4) {
  exponents_four_body(p, k, lnD, b4, w4);
}

void exponents_four(const Pool &p, int k, const double *lnD, const double *b4, double *w4) {
  if (rova::isa_active() >= rova::Isa::avx2)
    exponents_four_avx2(p, k, lnD, b4, w4);
  else
    exponents_four_baseline(p, k, lnD, b4, w4);
}

void sums_four(const Pool &p, int k, const double *w4, WeightedSums *out) {
  if (rova::isa_active() >= rova::Isa::avx2)
    sums_four_avx2(p, k, w4, out);
  else
    sums_four_baseline(p, k, w4, out);
}

}  // namespace

// The shift is the largest exponent among the energies the slot holds, so
// that each slot has a weight 1 however far its energies lie from beta'.
// The terms go in as jackrew adds an entry of its table; the weights are
// fastexp's (vectorised, the same bits at every level).  Four values go
// through the entries at once, the rest one by one, with the same bits.
void slot_sums_with(const Pool &p, int k, const double *lnD, const double *beta_prime,
                    long count, double *w, WeightedSums *out, const rova::Run *run) {
  const long L = p.nlevel;
  const std::size_t n = static_cast<std::size_t>(L);
  long b = 0;
  for (; b + 4 <= count; b += 4) {
    if (run != nullptr && run->check()) return;
    exponents_four(p, k, lnD, beta_prime + b, w);
    weights_of(w, w, 4 * n);
    sums_four(p, k, w, out + b);
  }
  for (; b < count; ++b) {
    if (run != nullptr && run->check()) return;
    for (long l = 0; l < L; ++l) w[l] = -(beta_prime[b] * (p.level[l] - p.ref)) - lnD[l];
    const double shift = slot_shift(p, k, w, 1);
    for (long l = 0; l < L; ++l) w[l] = exponent(w[l], shift);
    weights_of(w, w, n);
    sums_one(p, k, w, out + b);
  }
}

void slot_sums_plain(const Pool &p, int k, const double *lnD, double beta_prime, double *w,
                     WeightedSums *out) {
  const long L = p.nlevel;
  for (long l = 0; l < L; ++l) w[l] = -(beta_prime * (p.level[l] - p.ref)) - lnD[l];
  const double shift = slot_shift(p, k, w, 1);
  for (long l = 0; l < L; ++l) w[l] = fastexp::weight_of(exponent(w[l], shift));
  sums_one(p, k, w, out);
}

// The denominators, which do not depend on beta', are formed once for all
// the values.
void slot_sums_at(const Pool &p, const Solution &sol, int k, const double *beta_prime,
                  int count, double *scratch, WeightedSums *out) {
  const double *lnD = slot_denominators(p, sol, k, scratch + 4 * p.nlevel);
  slot_sums_with(p, k, lnD, beta_prime, count, scratch, out, nullptr);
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
    log_denominators(p.runs, p.beta, k == 0 ? p.size : p.csize, h, L, p.level, p.ref, logw);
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

// Runs r and s alone would pool into the density n_r p_r + n_s p_s, which
// is Omega(E) D_rs(E) with D_rs = n_r exp(f_r - beta_r E) + n_s exp(f_s -
// beta_s E); the pooled sample of all runs has the density Omega D, so a
// sum over the pairs of r and s alone is the sum over all pairs with each
// pair reweighted by D_rs/D.  Their two-run overlap n_s sum w_r w_s, with
// w_t = exp(f_t - beta_t E)/D_rs, is then
//   O_rs = n_s sum_l c_l exp(f_r + f_s - (beta_r + beta_s) E_l - ln D_l - ln D_rs(E_l)),
// and O_sr is the same sum times n_r.  With two runs D_rs = D, and this
// is MBAR's overlap matrix.  Formed with h, E_l - ref and ln D about ref:
// both exponents then differ from those above by the constants beta_0 ref
// and -beta_0 ref, which cancel in their sum.
double pair_overlap(const Pool &p, const Solution &sol, int r, int s, const double *c,
                    const double *lnD) {
  const double fr = sol.h[r], fs = sol.h[s];
  const double ar = std::log(p.size[r]) + fr, as = std::log(p.size[s]) + fs;
  double sum = 0.0;
  for (long l = 0; l < p.nlevel; ++l) {
    if (!(c[l] > 0.0)) continue;
    const double e = p.level[l] - p.ref;
    const double xr = ar - p.beta[r] * e, xs = as - p.beta[s] * e;
    const double hi = std::fmax(xr, xs);
    const double lnDrs = hi + std::log1p(std::exp(-std::fabs(xr - xs)));
    sum += c[l] * std::exp((fr - p.beta[r] * e - lnD[l]) + (fs - p.beta[s] * e - lnDrs));
  }
  return p.size[s] * sum;
}

double overlap(const Pool &p, const Solution &sol, int r, int s, double *scratch) {
  double *c = scratch;
  slot_counts(p, 0, c);
  const double *lnD = slot_denominators(p, sol, 0, scratch + p.nlevel);
  return pair_overlap(p, sol, r, s, c, lnD);
}

double bc_with(const Settings &st, const Pool &p, int k, const double *lnD, double x,
               double *w) {
  WeightedSums s;
  slot_sums_with(p, k, lnD, &x, 1, w, &s, nullptr);
  const double sum[rova::nterms] = {s.O, s.O2, s.O4, s.E, s.E2, s.E4, s.OE, s.O2E, s.O4E};
  double v[10];
  scaled_estimators_at(st, x, rova::normalised_means(sum, s.W, st.N, st.NE), v);
  return v[4];
}

double bc_at(const Settings &st, const Pool &p, const Solution &sol, int k, double x,
             double *scratch) {
  return bc_with(st, p, k, slot_denominators(p, sol, k, scratch + 4 * p.nlevel), x, scratch);
}

// False position with the Illinois modification (M. Dowell and P.
// Jarratt, BIT 11 (1971) 168), bisecting when two steps do not halve the
// bracket; the ends keep opposite signs throughout.
double refine_crossing_with(const Settings &st, const Pool &pa, const double *lnDa,
                            const Pool &pb, const double *lnDb, int k, double lo, double hi,
                            double tol, double *w) {
  auto diff = [&](double x) {
    return bc_with(st, pa, k, lnDa, x, w) - bc_with(st, pb, k, lnDb, x, w);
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

double refine_crossing(const Settings &st, const Pool &pa, const Solution &sa, const Pool &pb,
                       const Solution &sb, int k, double lo, double hi, double tol,
                       double *scratch) {
  // scratch: the weights, then ln D of set A and of set B.
  const long L = pa.nlevel > pb.nlevel ? pa.nlevel : pb.nlevel;
  const double *lnDa = slot_denominators(pa, sa, k, scratch + 4 * L);
  const double *lnDb = slot_denominators(pb, sb, k, scratch + 5 * L);
  return refine_crossing_with(st, pa, lnDa, pb, lnDb, k, lo, hi, tol, scratch);
}

}  // namespace multi
