// The Gamma method of U. Wolff, "Monte Carlo errors with less errors",
// Comput. Phys. Commun. 156 (2004) 143, for the ten estimators of jackstat.
//
// Each estimator F is a function of the means a_alpha of nine primary
// series.  Linearised about the full-sample means, its fluctuation at
// pair i is f_i = sum_alpha dF/da_alpha (a_alpha,i - abar_alpha) (eq. (37)
// of the paper), and the autocorrelation function of that one series,
// Gamma(t), gives the error of F with its autocorrelations counted.
//
// f is not stored: it is formed again from the pairs, block by block,
// whenever a pass needs it.  Beyond the sample the memory is a few blocks,
// and for a long memory the means of bins of at least two pairs, so at
// most half a double per pair for each estimator that has one.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <kissfft/kissfft.hh>

#include "formulas.h"
#include "isa.h"
#include "jacktau.h"
#include "memory.h"

namespace tau {

const char *const names[nest] = {"E", "CV", "O", "CHI", "BC", "BCD", "LO", "LOD", "EC", "COV"};

double *doubles(long count) {
  if (count < 0) return nullptr;
  return rova::allocate_array<double>(static_cast<std::size_t>(count));
}
void free_doubles(double *v) { rova::release(v); }

bool scratch(long len, Scratch *sc) {
  *sc = {doubles(len), doubles(len), len};
  if (sc->e != nullptr && sc->o != nullptr) return true;
  release(*sc);
  *sc = {nullptr, nullptr, 0};
  return false;
}
void release(const Scratch &sc) {
  free_doubles(sc.e);
  free_doubles(sc.o);
}

PairBlock fetch(const Sample &smp, long first, long count, const Scratch &sc) {
  if (smp.width == SampleWidth::f64) return {smp.edat + first, smp.odat + first};
  sample_pairs(smp.edat, smp.odat, smp.width, first, count, sc.e, sc.o);
  return {sc.e, sc.o};
}

namespace {

// The AVX2 versions of the loops at the level of isa.h from avx2 on.
bool use_avx2() { return rova::isa_active() >= rova::Isa::avx2; }

// Index order of the primary series: that of the terms of formulas.h.
enum : int { iO = rova::tO, iO2 = rova::tO2, iO4 = rova::tO4, iE = rova::tE, iE2 = rova::tE2,
             iE4 = rova::tE4, iOE = rova::tOE, iO2E = rova::tO2E, iO4E = rova::tO4E };

template <int alpha>
inline double term(double e, double o) {
  return rova::term_of<alpha>(e, o);
}

}  // namespace

void terms(double e, double o, double t[nprim]) { rova::term_array(e, o, t); }

namespace {

// d[j] = (t(j) - shift) - dmean for the pairs of a block: the deviation of
// term alpha from the sample mean.
template <int alpha>
__attribute__((always_inline)) inline void deviation(const double *e, const double *o, long count,
                                                     double shift, double dmean, double *d) {
  for (long j = 0; j < count; ++j) d[j] = (term<alpha>(e[j], o[j]) - shift) - dmean;
}

__attribute__((always_inline)) inline void deviation_of(int alpha, const double *e,
                                                        const double *o, long count, double shift,
                                                        double dmean, double *d) {
  switch (alpha) {
    case iO: deviation<iO>(e, o, count, shift, dmean, d); break;
    case iO2: deviation<iO2>(e, o, count, shift, dmean, d); break;
    case iO4: deviation<iO4>(e, o, count, shift, dmean, d); break;
    case iE: deviation<iE>(e, o, count, shift, dmean, d); break;
    case iE2: deviation<iE2>(e, o, count, shift, dmean, d); break;
    case iE4: deviation<iE4>(e, o, count, shift, dmean, d); break;
    case iOE: deviation<iOE>(e, o, count, shift, dmean, d); break;
    case iO2E: deviation<iO2E>(e, o, count, shift, dmean, d); break;
    default: deviation<iO4E>(e, o, count, shift, dmean, d); break;
  }
}

// f[j] = c_0 d_0[j] + c_1 d_1[j] + ..., added left to right, one element
// at a time with every term (an estimator has at most five).
template <int M>
__attribute__((always_inline)) inline void combine_terms(const double *c, const double *const *d,
                                                         long count, double *f) {
  for (long j = 0; j < count; ++j) {
    double v = c[0] * d[0][j];
#pragma GCC unroll 5
    for (int m = 1; m < M; ++m) v = v + c[m] * d[m][j];
    f[j] = v;
  }
}

__attribute__((always_inline)) inline void combine(const Projection &pr, double *const *d,
                                                   long count, double *f) {
  const double *dm[nprim];
  for (int m = 0; m < pr.nterm; ++m) dm[m] = d[pr.term[m]];
  switch (pr.nterm) {
    case 0:
      for (long j = 0; j < count; ++j) f[j] = 0.0;
      return;
    case 1: combine_terms<1>(pr.c, dm, count, f); return;
    case 2: combine_terms<2>(pr.c, dm, count, f); return;
    case 3: combine_terms<3>(pr.c, dm, count, f); return;
    case 4: combine_terms<4>(pr.c, dm, count, f); return;
    case 5: combine_terms<5>(pr.c, dm, count, f); return;
    default: break;
  }
  for (long j = 0; j < count; ++j) {
    double v = pr.c[0] * dm[0][j];
    for (int m = 1; m < pr.nterm; ++m) v = v + pr.c[m] * dm[m][j];
    f[j] = v;
  }
}

// The sums of f_i f_{i+t} for t = 0..L-1 over j = 0..count-1 for G series
// at once, where f[g][j+t] exists for all of them.  Each lag's products
// are added in order of j, one rounded addition each, so the lanes of a
// vector unit that work several lags side by side give the bits of the
// plain loop; the G series only keep enough independent additions in
// flight.
typedef double v4 __attribute__((vector_size(4 * sizeof(double))));

template <int L, int G, long off = 0>
__attribute__((always_inline)) inline void lag_group(const double *const *f, long count,
                                                     double *const *acc) {
  static_assert(L % 4 == 0);
  constexpr int V = L / 4;  // vectors of four lags
  v4 a[G][V];
  for (int g = 0; g < G; ++g)
    for (int v = 0; v < V; ++v) std::memcpy(&a[g][v], acc[g] + 4 * v, sizeof(v4));
  for (long j = 0; j < count; ++j) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      const double fj = f[g][j];
      const v4 b = {fj, fj, fj, fj};
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) {
        v4 x;
        std::memcpy(&x, f[g] + j + off + 4 * v, sizeof x);
        a[g][v] = a[g][v] + b * x;
      }
    }
  }
  for (int g = 0; g < G; ++g)
    for (int v = 0; v < V; ++v) std::memcpy(acc[g] + 4 * v, &a[g][v], sizeof(v4));
}

// The lag counts with kernels of their own: Gamma(0..3) for every
// estimator in the first pass, Gamma(0..31) for those whose window is not
// there and whose memory looks short.  Short kernels take several series
// side by side so that enough independent additions are in flight.
constexpr int first_lags = 4;
constexpr int second_lags = 32;

template <int L>
__attribute__((always_inline)) inline void lag_groups(const double *const *f, int nk, long count,
                                                      double *const *acc) {
  constexpr int G = L >= 16 ? 1 : 32 / L > 8 ? 8 : 32 / L;
  int k = 0;
  for (; k + G <= nk; k += G) lag_group<L, G>(f + k, count, acc + k);
  // The rest in one group of its own size: a series alone would wait on
  // the latency of each of its additions.
  if constexpr (G >= 8) {
    switch (nk - k) {
      case 7: lag_group<L, 7>(f + k, count, acc + k); break;
      case 6: lag_group<L, 6>(f + k, count, acc + k); break;
      case 5: lag_group<L, 5>(f + k, count, acc + k); break;
      case 4: lag_group<L, 4>(f + k, count, acc + k); break;
      case 3: lag_group<L, 3>(f + k, count, acc + k); break;
      case 2: lag_group<L, 2>(f + k, count, acc + k); break;
      case 1: lag_group<L, 1>(f + k, count, acc + k); break;
      default: break;
    }
  } else if constexpr (G > 1) {
    for (; k < nk; ++k) lag_group<L, 1>(f + k, count, acc + k);
  }
}

// Any number of lags T+1, for j whose partners j+t < have.
__attribute__((always_inline)) inline void lag_tail(const double *f, long from, long count,
                                                    long have, long T, double *acc) {
  for (long j = from; j < count; ++j) {
    const double fj = f[j];
    for (long t = 0; t <= T && j + t < have; ++t) acc[t] = acc[t] + fj * f[j + t];
  }
}

constexpr long block_pairs = 2048;

// The deviations of the terms that some estimators need, for blocks of up
// to len pairs: d[a] for the needed a, and room for the pairs as doubles.
struct Deviations {
  bool need[nprim];
  double *d[nprim];
  Scratch sc;
  long len;
};

void release(const Deviations &dv) {
  for (int a = 0; a < nprim; ++a) free_doubles(dv.d[a]);
  release(dv.sc);
}

// false, with nothing held, when memory is refused.
bool deviations_for(const Projection *pr, int nk, long len, Deviations *dv) {
  *dv = Deviations{};
  for (int k = 0; k < nk; ++k)
    for (int m = 0; m < pr[k].nterm; ++m) dv->need[pr[k].term[m]] = true;
  bool ok = true;
  for (int a = 0; a < nprim; ++a)
    if (dv->need[a]) ok = (dv->d[a] = doubles(len)) != nullptr && ok;
  dv->len = len;
  if (ok && scratch(len, &dv->sc)) return true;
  release(*dv);
  return false;
}

// d[a][0..count-1] of pairs s .. s+count-1 for every needed term a.
__attribute__((always_inline)) inline void deviations_at(const Primaries &p, const Sample &smp,
                                                         const Deviations &dv, long s,
                                                         long count) {
  const PairBlock pb = fetch(smp, s, count, dv.sc);
  for (int a = 0; a < nprim; ++a)
    if (dv.need[a]) deviation_of(a, pb.e, pb.o, count, p.shift[a], p.dmean[a], dv.d[a]);
}

// One block of the pass of lag_sums: pairs s .. s+have-1, of which the
// first count start products.
struct Block {
  long s, count, have, full;
};

__attribute__((always_inline)) inline void lag_block(const Primaries &p, const Projection *pr,
                                                     int nk, const Sample &smp,
                                                     const Deviations &dv, long T,
                                                     double *const *f, const Block &b,
                                                     double *const *sums) {
  deviations_at(p, smp, dv, b.s, b.have);
  for (int k = 0; k < nk; ++k) combine(pr[k], dv.d, b.have, f[k]);
  if (T == first_lags - 1) {
    lag_groups<first_lags>(f, nk, b.full, sums);
  } else if (T == second_lags - 1) {
    lag_groups<second_lags>(f, nk, b.full, sums);
  } else {
    for (int k = 0; k < nk; ++k) lag_tail(f[k], 0, b.full, b.have, T, sums[k]);
  }
  for (int k = 0; k < nk; ++k) lag_tail(f[k], b.full, b.count, b.have, T, sums[k]);
}

void lag_block_plain(const Primaries &p, const Projection *pr, int nk, const Sample &smp,
                     const Deviations &dv, long T, double *const *f, const Block &b,
                     double *const *sums) {
  lag_block(p, pr, nk, smp, dv, T, f, b, sums);
}

// The same operations on 4 lanes at a time (no fused multiply-add).
ROVA_TARGET("avx2") void lag_block_avx2(const Primaries &p, const Projection *pr,
                                                    int nk, const Sample &smp,
                                                    const Deviations &dv, long T,
                                                    double *const *f, const Block &b,
                                                    double *const *sums) {
  lag_block(p, pr, nk, smp, dv, T, f, b, sums);
}

// sums[k][t] = sum_{i=1}^{n-t} f_i f_{i+t} for t = 0..T over the first n
// pairs, for nk estimators in one pass: per block the deviations of the terms that
// any of them needs, once, then each one's f and its lag sums.
bool lag_sums(const Primaries &p, const Projection *pr, int nk, const Sample &smp, long n,
              long T, double *const *sums) {
  const bool avx2 = use_avx2();
  const long len = block_pairs + T;
  double *f[nest] = {};
  bool ok = true;
  for (int k = 0; k < nk; ++k) ok = (f[k] = doubles(len)) != nullptr && ok;
  Deviations dv;
  if (!ok || !deviations_for(pr, nk, len, &dv)) {
    for (int k = 0; k < nk; ++k) free_doubles(f[k]);
    return false;
  }
  for (int k = 0; k < nk; ++k)
    for (long t = 0; t <= T; ++t) sums[k][t] = 0.0;
  for (long s = 1; s <= n; s += block_pairs) {
    Block b;
    b.s = s;
    b.count = n - s + 1 < block_pairs ? n - s + 1 : block_pairs;
    b.have = n - s + 1 < len ? n - s + 1 : len;
    b.full = b.have - T < b.count ? b.have - T : b.count;
    if (b.full < 0) b.full = 0;
    if (avx2)
      lag_block_avx2(p, pr, nk, smp, dv, T, f, b, sums);
    else
      lag_block_plain(p, pr, nk, smp, dv, T, f, b, sums);
  }
  release(dv);
  for (int k = 0; k < nk; ++k) free_doubles(f[k]);
  return true;
}

}  // namespace


namespace {

// dsum[a] += t_a(i) - shift[a] over the pairs of a block, each sum in the
// order of the pairs; eight of the nine side by side in two vectors.
__attribute__((always_inline)) inline void add_deviations(const PairBlock &pb, long count,
                                                          const double *shift, double *dsum) {
  v4 lo, hi;
  std::memcpy(&lo, dsum, sizeof lo);
  std::memcpy(&hi, dsum + 4, sizeof hi);
  double last = dsum[8];
  v4 slo, shi;
  std::memcpy(&slo, shift, sizeof slo);
  std::memcpy(&shi, shift + 4, sizeof shi);
  for (long j = 0; j < count; ++j) {
    const rova::Terms<double> t = rova::term_products(pb.e[j], pb.o[j]);
    const v4 a = {t.O, t.O2, t.O4, t.E};
    const v4 b = {t.E2, t.E4, t.OE, t.O2E};
    lo = lo + (a - slo);
    hi = hi + (b - shi);
    last = last + (t.O4E - shift[8]);
  }
  std::memcpy(dsum, &lo, sizeof lo);
  std::memcpy(dsum + 4, &hi, sizeof hi);
  dsum[8] = last;
}

void add_deviations_plain(const PairBlock &pb, long count, const double *shift, double *dsum) {
  add_deviations(pb, count, shift, dsum);
}

ROVA_TARGET("avx2") void add_deviations_avx2(const PairBlock &pb, long count,
                                                         const double *shift, double *dsum) {
  add_deviations(pb, count, shift, dsum);
}

}  // namespace

rova::Status primaries(const Settings &st, const Sample &smp, Primaries *out) {
  const double N = st.N, NE = st.NE;
  const long n = smp.n;
  Primaries p{};
  p.n = n;
  const bool avx2 = use_avx2();
  Scratch sc;
  if (!scratch(block_pairs, &sc)) return rova::no_memory();
  double dsum[nprim] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (long s = 1; s <= n; s += block_pairs) {
    const long count = n - s + 1 < block_pairs ? n - s + 1 : block_pairs;
    const PairBlock pb = fetch(smp, s, count, sc);
    if (s == 1) terms(pb.e[0], pb.o[0], p.shift);
    if (avx2)
      add_deviations_avx2(pb, count, p.shift, dsum);
    else
      add_deviations_plain(pb, count, p.shift, dsum);
  }
  release(sc);
  const double dn = static_cast<double>(n);
  for (int a = 0; a < nprim; ++a) p.dmean[a] = dsum[a] / dn;

  // N^p NE^q, one N per factor O and one NE per factor E, left to right.
  const double scale[nprim] = {N,
                               N * N,
                               ((N * N) * N) * N,
                               NE,
                               NE * NE,
                               ((NE * NE) * NE) * NE,
                               N * NE,
                               (N * N) * NE,
                               (((N * N) * N) * N) * NE};
  double mean[nprim];
  for (int a = 0; a < nprim; ++a) {
    p.scale[a] = scale[a];
    mean[a] = (p.shift[a] + p.dmean[a]) / scale[a];
  }
  p.means = {mean[iO], mean[iO2], mean[iO4], mean[iE], mean[iE2],
             mean[iE4], mean[iOE], mean[iO2E], mean[iO4E]};
  *out = p;
  return rova::ok_status();
}

void values(const Settings &st, const MomentMeans &a, double value[nest]) {
  scaled_estimators_at(st, st.beta, a, value);
}

// dF/da for each estimator, in the index order of the primaries, from the
// formulas of estimators_at differentiated by hand (the tests hold them
// against difference quotients).
void gradient(const Settings &st, const MomentMeans &a, double grad[nest][nprim]) {
  const double M = st.M;
  for (int k = 0; k < nest; ++k)
    for (int m = 0; m < nprim; ++m) grad[k][m] = 0.0;
  const double O1 = a.O1, O2 = a.O2, O4 = a.O4, E1 = a.E1, E2 = a.E2, E4 = a.E4;
  const double OE = a.OE, O2E = a.O2E, O4E = a.O4E;
  const double s = st.beta * st.NE * st.beta;

  grad[0][iE] = 1.0;  // E = E1

  grad[1][iE2] = s;  // CV = s (E2 - E1^2)
  grad[1][iE] = -2.0 * s * E1;

  grad[2][iO] = 1.0;  // O = O1

  grad[3][iO2] = M;  // CHI = M (O2 - O1^2)
  grad[3][iO] = -2.0 * M * O1;

  const double O2sq = O2 * O2, O2cu = O2sq * O2;
  grad[4][iO4] = 1.0 / O2sq;  // BC = O4 / O2^2
  grad[4][iO2] = -2.0 * O4 / O2cu;

  // BCD = O4E/O2^2 + O4 E1/O2^2 - 2 O4 O2E/O2^3
  grad[5][iO4E] = 1.0 / O2sq;
  grad[5][iO4] = (O2 * E1 - 2.0 * O2E) / O2cu;
  grad[5][iE] = O4 / O2sq;
  grad[5][iO2E] = -2.0 * O4 / O2cu;
  grad[5][iO2] = -2.0 * (O4E + O4 * E1) / O2cu + 6.0 * O4 * O2E / (O2cu * O2);

  grad[6][iE] = 1.0;  // LO = E1 - OE/O1
  grad[6][iOE] = -1.0 / O1;
  grad[6][iO] = OE / (O1 * O1);

  grad[7][iE] = 1.0;  // LOD = E1 - O2E/O2
  grad[7][iO2E] = -1.0 / O2;
  grad[7][iO2] = O2E / O2sq;

  grad[8][iE4] = 1.0 / (E2 * E2);  // EC = E4 / E2^2
  grad[8][iE2] = -2.0 * E4 / ((E2 * E2) * E2);

  // COV = (OE - E1 O1) / sqrt(cv chi), cv = E2 - E1^2, chi = O2 - O1^2:
  // dCOV = dnum/den - COV (dcv/cv + dchi/chi)/2.
  const double cv = E2 - E1 * E1, chi = O2 - O1 * O1;
  const double den = std::sqrt(cv * chi);
  const double cov = (OE - E1 * O1) / den;
  grad[9][iOE] = 1.0 / den;
  grad[9][iE] = -O1 / den + cov * E1 / cv;
  grad[9][iO] = -E1 / den + cov * O1 / chi;
  grad[9][iE2] = -cov / (2.0 * cv);
  grad[9][iO2] = -cov / (2.0 * chi);
}

Projection projection(const Primaries &p, const double grad[nprim]) {
  Projection pr{};
  for (int a = 0; a < nprim; ++a) {
    if (grad[a] == 0.0) continue;
    pr.term[pr.nterm] = a;
    pr.c[pr.nterm] = grad[a] / p.scale[a];
    ++pr.nterm;
  }
  return pr;
}

rova::Status gamma_direct(const Primaries &p, const Projection &pr, const Sample &smp, long T,
                          double *gamma) {
  double *const sums[1] = {gamma};
  if (!lag_sums(p, &pr, 1, smp, p.n, T, sums)) return rova::no_memory();
  for (long t = 0; t <= T; ++t) gamma[t] = gamma[t] / static_cast<double>(p.n - t);
  return rova::ok_status();
}

// Blocks of B pairs, B a power of two above T, each zero-padded to 2B.  For
// t < B every product f_i f_{i+t} with i in block k has its partner in
// block k or k+1, and the circular correlation of block k (padded) with
// blocks k and k+1 holds exactly those products at lag t.  In the
// frequency domain that is conj(X_k) (X_k + (-1)^m X_{k+1}), X_k the
// transform of padded block k (the shift by B multiplies by (-1)^m), so
// one forward transform per block and one inverse transform in the end.
namespace {

// The buffers of correlate_blocks, all from the allocation path.
struct Transform {
  double *x;
  std::complex<double> *packed, *prev, *cur, *acc, *out;
};

void release(const Transform &tr) {
  free_doubles(tr.x);
  rova::release(tr.packed);
  rova::release(tr.prev);
  rova::release(tr.cur);
  rova::release(tr.acc);
  rova::release(tr.out);
}

template <class Fill>
void correlate_with(long n, long T, long B, const kissfft<double> &forward,
                    const kissfft<double> &inverse, Fill fill, const Transform &tr,
                    double *gamma) {
  using cpx = std::complex<double>;
  const std::size_t nb = static_cast<std::size_t>(B);
  double *x = tr.x;
  cpx *packed = tr.packed, *prev = tr.prev, *cur = tr.cur, *acc = tr.acc, *out = tr.out;

  // acc[m] += conj(a[m]) (a[m] + (-1)^m b[m]) for m = 0..B.
  auto add = [&](const cpx *a, const cpx *b) {
    for (std::size_t m = 0; m <= nb; ++m) {
      const double yr = (m & 1) ? a[m].real() - b[m].real() : a[m].real() + b[m].real();
      const double yi = (m & 1) ? a[m].imag() - b[m].imag() : a[m].imag() + b[m].imag();
      const double ar = a[m].real(), ai = a[m].imag();
      acc[m] = cpx(acc[m].real() + (ar * yr + ai * yi), acc[m].imag() + (ar * yi - ai * yr));
    }
  };

  const long nblocks = (n + B - 1) / B;
  for (long k = 0; k < nblocks; ++k) {
    const long s = k * B + 1;
    const long count = n - s + 1 < B ? n - s + 1 : B;
    fill(s, count, x);
    for (long j = count; j < 2 * B; ++j) x[j] = 0.0;
    forward.transform_real(x, packed);
    cur[0] = cpx(packed[0].real(), 0.0);
    cur[nb] = cpx(packed[0].imag(), 0.0);
    for (std::size_t m = 1; m < nb; ++m) cur[m] = packed[m];
    if (k > 0) add(prev, cur);
    std::swap(prev, cur);
  }
  for (std::size_t m = 0; m <= nb; ++m) cur[m] = cpx(0.0, 0.0);
  add(prev, cur);

  for (std::size_t m = 1; m < nb; ++m) acc[2 * nb - m] = std::conj(acc[m]);
  inverse.transform(acc, out);
  const double norm = static_cast<double>(2 * B);
  for (long t = 0; t <= T; ++t)
    gamma[t] = (out[t].real() / norm) / static_cast<double>(n - t);
}

// The correlation of a series of n values in blocks of B (see gamma_fft);
// fill(s, count, x) writes values s .. s+count-1 (1-based) to x.  false
// when memory is refused.  kissfft keeps its twiddles in std::vector,
// whose refusal is an exception: it is caught here and reported like any
// refused block.
template <class Fill>
bool correlate_blocks(long n, long T, Fill fill, double *gamma) {
  using cpx = std::complex<double>;
  long B = 2;
  while (B <= T) B *= 2;
  const std::size_t nb = static_cast<std::size_t>(B);
  const Transform tr{doubles(2 * B),
                     rova::allocate_array<cpx>(nb, true),
                     rova::allocate_array<cpx>(nb + 1, true),
                     rova::allocate_array<cpx>(nb + 1, true),
                     rova::allocate_array<cpx>(2 * nb, true),
                     rova::allocate_array<cpx>(2 * nb, true)};
  bool ok = tr.x != nullptr && tr.packed != nullptr && tr.prev != nullptr &&
            tr.cur != nullptr && tr.acc != nullptr && tr.out != nullptr;
  if (ok) {
    try {
      const kissfft<double> forward(nb, false);
      const kissfft<double> inverse(2 * nb, true);
      correlate_with(n, T, B, forward, inverse, fill, tr, gamma);
    } catch (const std::bad_alloc &) {
      ok = false;
    }
  }
  release(tr);
  return ok;
}

}  // namespace

rova::Status gamma_fft(const Primaries &p, const Projection &pr, const Sample &smp, long T,
                       double *gamma) {
  long B = 2;
  while (B <= T) B *= 2;
  Deviations dv;
  if (!deviations_for(&pr, 1, B, &dv)) return rova::no_memory();
  const bool ok = correlate_blocks(
      p.n, T,
      [&](long s, long count, double *x) {
        deviations_at(p, smp, dv, s, count);
        combine(pr, dv.d, count, x);
      },
      gamma);
  release(dv);
  return ok ? rova::ok_status() : rova::no_memory();
}

namespace {

// x[j] = (0 + f[jb] + f[jb+1] + ... + f[jb+b-1]) / b for j < nbins, each
// sum in order; eight bins side by side in the lanes of two vectors.
__attribute__((always_inline)) inline void bin_sums(const double *f, long nbins, long b,
                                                    double *x) {
  const double db = static_cast<double>(b);
  const v4 div = {db, db, db, db};
  long j = 0;
  for (; j + 8 <= nbins; j += 8) {
    const double *q = f + j * b;
    v4 lo = {0.0, 0.0, 0.0, 0.0}, hi = lo;
    for (long i = 0; i < b; ++i) {
      const v4 u = {q[i], q[b + i], q[2 * b + i], q[3 * b + i]};
      const v4 w = {q[4 * b + i], q[5 * b + i], q[6 * b + i], q[7 * b + i]};
      lo = lo + u;
      hi = hi + w;
    }
    lo = lo / div;
    hi = hi / div;
    std::memcpy(x + j, &lo, sizeof lo);
    std::memcpy(x + j + 4, &hi, sizeof hi);
  }
  for (; j < nbins; ++j) {
    double sum = 0.0;
    for (long i = j * b; i < (j + 1) * b; ++i) sum = sum + f[i];
    x[j] = sum / db;
  }
}

// Lags in chunks of 32 with offsets: each lag still adds its products in
// order of j.
template <long off>
__attribute__((always_inline)) inline void lag_chunk(const double *x, long full, double *gamma) {
  const double *const f[1] = {x};
  double *const acc[1] = {gamma + off};
  lag_group<second_lags, 1, off>(f, full, acc);
}

// Adds x[i] x[i+t] for t = 0..T to acc[t] for i in [0, count), partners
// below have; the kernels take the i whose lags are all there.
__attribute__((always_inline)) inline void series_lags(const double *x, long count, long have,
                                                       long T, double *acc) {
  long full = have - T < count ? have - T : count;
  if (full < 0) full = 0;
  if (T == 31 || T == 63 || T == 127) {
    lag_chunk<0>(x, full, acc);
    if (T >= 63) lag_chunk<32>(x, full, acc);
    if (T >= 127) {
      lag_chunk<64>(x, full, acc);
      lag_chunk<96>(x, full, acc);
    }
  } else {
    lag_tail(x, 0, full, have, T, acc);
  }
  lag_tail(x, full, count, have, T, acc);
}

__attribute__((always_inline)) inline void lag_sums_series(const double *x, long m, long T,
                                                           double *gamma) {
  for (long t = 0; t <= T; ++t) gamma[t] = 0.0;
  series_lags(x, m, m, T, gamma);
}

void lag_sums_series_plain(const double *x, long m, long T, double *gamma) {
  lag_sums_series(x, m, T, gamma);
}

ROVA_TARGET("avx2") void lag_sums_series_avx2(const double *x, long m, long T,
                                                          double *gamma) {
  lag_sums_series(x, m, T, gamma);
}

// One estimator of a pass of bin_lags: its bins of b pairs arrive chunk
// by chunk in buf (bins base .. base+have-1); the lag sums of the bins
// whose partners are all there are taken and those bins dropped, so only
// a few thousand bins are kept at a time.  With T < 0 no lags are taken
// and buf keeps every bin (bin_means).
struct BinStream {
  long b, T;
  double *buf;
  long have;
  double *acc;  // T+1 sums
  double sq;    // sum of f_i^2 over all the pairs, in their order
};

constexpr long stream_keep = 4096;  // bins summed at a time

// The lag sums of the bin means of nk estimators, each with its own bin
// width b (powers of two) and lag count T, in one pass over the pairs;
// each lag's products in the order of the bins, as gamma_series sums
// them, so the results are the same bits.
__attribute__((always_inline)) inline bool bin_lags_body(const Primaries &p,
                                                         const Projection *pr, int nk,
                                                         const Sample &smp,
                                                         BinStream *st) {
  const long n = p.n;
  long bmax = 1;
  for (int k = 0; k < nk; ++k)
    if (st[k].b > bmax) bmax = st[k].b;
  const long per = block_pairs / bmax > 0 ? block_pairs / bmax : 1;
  const long len = per * bmax;
  double *f = doubles(len);
  Deviations dv;
  if (f == nullptr || !deviations_for(pr, nk, len, &dv)) {
    free_doubles(f);
    return false;
  }
  for (long s0 = 0; s0 < n; s0 += len) {
    const long count = n - s0 < len ? n - s0 : len;
    deviations_at(p, smp, dv, s0 + 1, count);
    for (int k = 0; k < nk; ++k) {
      BinStream &q = st[k];
      const long b = q.b, nbins = count / b;
      combine(pr[k], dv.d, count, f);
      double sq = q.sq;
      for (long i = 0; i < count; ++i) sq = sq + f[i] * f[i];
      q.sq = sq;
      bin_sums(f, nbins, b, q.buf + q.have);
      q.have += nbins;
      if (q.T >= 0 && q.have >= stream_keep + q.T) {
        const long done = q.have - q.T;
        series_lags(q.buf, done, q.have, q.T, q.acc);
        std::memmove(q.buf, q.buf + done, sizeof(double) * static_cast<std::size_t>(q.T));
        q.have = q.T;
      }
    }
  }
  for (int k = 0; k < nk; ++k)
    if (st[k].T >= 0) series_lags(st[k].buf, st[k].have, st[k].have, st[k].T, st[k].acc);
  release(dv);
  free_doubles(f);
  return true;
}

bool bin_lags_plain(const Primaries &p, const Projection *pr, int nk, const Sample &smp,
                    BinStream *st) {
  return bin_lags_body(p, pr, nk, smp, st);
}

ROVA_TARGET("avx2") bool bin_lags_avx2(const Primaries &p, const Projection *pr, int nk,
                                       const Sample &smp, BinStream *st) {
  return bin_lags_body(p, pr, nk, smp, st);
}

bool bin_pass(const Primaries &p, const Projection *pr, int nk, const Sample &smp,
              BinStream *st) {
  if (use_avx2()) return bin_lags_avx2(p, pr, nk, smp, st);
  return bin_lags_plain(p, pr, nk, smp, st);
}

// Gamma(0..T[k]) of the means of bins of b[k] pairs for nk estimators in
// one pass (T[k] <= 127, bins as bin_means forms them, the same bits as
// gamma_series of them), and g0[k], the Gamma(0) of the pairs themselves
// (the bits of lag_sums' lag 0).
bool bin_lags(const Primaries &p, const Projection *pr, int nk, const Sample &smp, const long *b,
              const long *T, double *const *gamma, double *g0) {
  long bmax = 1;
  for (int k = 0; k < nk; ++k)
    if (b[k] > bmax) bmax = b[k];
  const long len = block_pairs / bmax > 0 ? (block_pairs / bmax) * bmax : bmax;
  BinStream st[nest];
  bool ok = true;
  for (int k = 0; k < nk; ++k) {
    st[k] = {b[k], T[k], doubles(stream_keep + T[k] + len / b[k]), 0, gamma[k], 0.0};
    ok = ok && st[k].buf != nullptr;
    for (long t = 0; t <= T[k]; ++t) gamma[k][t] = 0.0;
  }
  ok = ok && bin_pass(p, pr, nk, smp, st);
  for (int k = 0; k < nk; ++k) free_doubles(st[k].buf);
  if (!ok) return false;
  for (int k = 0; k < nk; ++k) {
    g0[k] = st[k].sq / static_cast<double>(p.n);
    const long m = p.n / b[k];
    for (long t = 0; t <= T[k]; ++t) gamma[k][t] = gamma[k][t] / static_cast<double>(m - t);
  }
  return true;
}

}  // namespace

rova::Status bin_means(const Primaries &p, const Projection &pr, const Sample &smp, long b,
                       double *x) {
  BinStream st{b, -1, x, 0, nullptr, 0.0};
  return bin_pass(p, &pr, 1, smp, &st) ? rova::ok_status() : rova::no_memory();
}

rova::Status gamma_series(const double *x, long m, long T, double *gamma) {
  if (T > 127) {
    const bool ok = correlate_blocks(
        m, T,
        [&](long s, long count, double *y) {
          std::memcpy(y, x + s - 1, sizeof(double) * static_cast<std::size_t>(count));
        },
        gamma);
    return ok ? rova::ok_status() : rova::no_memory();
  }
  const bool avx2 = use_avx2();
  if (avx2)
    lag_sums_series_avx2(x, m, T, gamma);
  else
    lag_sums_series_plain(x, m, T, gamma);
  for (long t = 0; t <= T; ++t) gamma[t] = gamma[t] / static_cast<double>(m - t);
  return rova::ok_status();
}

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

namespace {

// A guess of the autocorrelation time in Gamma(0..T) of a series whose lag
// unit is b pairs, in pairs, as if it decayed exponentially: -bT/ln
// rho(T); 1e300 when rho(T) has not decayed at all, 0 when it has
// vanished.
double guess_time(const double *gamma, long T, long b) {
  const double rho = gamma[T] / gamma[0];
  if (rho >= 1.0) return 1e300;
  if (!(rho > 0.0)) return 0.0;
  return -static_cast<double>(T * b) / std::log(rho);
}

// What the stages of analyse hand on: the estimators with a finite value
// and gradient (todo, with their projections), and of those the ones
// still without a result (left, -1 once done), each with its guessed
// autocorrelation time and, where known, the Gamma(0) of its pairs.
struct Plan {
  Projection pr[nest];
  int todo[nest];
  int ntodo;
  int left[nest];
  int nleft;
  double guess[nest];
  double g0s[nest];
  bool known[nest];
};

// Stage 1, the linearisation: the means of the primaries, the ten values
// at them and their gradients, and the projection of each estimator that
// is finite there; the others keep nan in every column.
rova::Status linearise(const Settings &st, const Sample &smp, Study *a, Plan *plan) {
  const rova::Status got = primaries(st, smp, &a->p);
  if (!got.ok()) return got;
  double value[nest];
  values(st, a->p.means, value);
  double grad[nest][nprim];
  gradient(st, a->p.means, grad);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  plan->ntodo = 0;
  plan->nleft = 0;
  for (int k = 0; k < nest; ++k) {
    Result &r = a->r[k];
    r = {value[k], nan, nan, nan, nan, 0, false, true, 1};
    bool finite = std::isfinite(value[k]);
    for (int m = 0; m < nprim; ++m) finite = finite && std::isfinite(grad[k][m]);
    if (!finite) continue;
    a->pr[k] = plan->pr[plan->ntodo] = projection(a->p, grad[k]);
    plan->todo[plan->ntodo++] = k;
  }
  return rova::ok_status();
}

// Stage 2, the short memories.  A first look at the first pairs: an
// estimator whose Gamma(3)/Gamma(0) there is above 0.1 has a memory too
// long for its window to end by lag 3 (the exponential time is above 1.3,
// tau_int above 1), and goes straight to stage 3 with the time guessed
// there; the others get Gamma(0..3) of all pairs in one pass of direct
// sums, where most series without memory have their window.  Those
// without one go on to stage 3 with a time guessed from
// Gamma(3)/Gamma(0).
rova::Status short_memories(const Sample &smp, double S, Study *a, Plan *plan) {
  const Primaries &p = a->p;
  const long n = smp.n;
  const long half = n / 2;
  const long T1 = first_lags - 1 < n - 1 ? first_lags - 1 : n - 1;
  constexpr long look = 65536;
  const int ntodo = plan->ntodo;
  bool routed[nest] = {};
  if (n > look && T1 == 3) {
    double probe[nest][first_lags];
    double *ps[nest];
    for (int j = 0; j < ntodo; ++j) ps[j] = probe[j];
    if (ntodo > 0 && !lag_sums(p, plan->pr, ntodo, smp, look, T1, ps)) return rova::no_memory();
    for (int j = 0; j < ntodo; ++j) {
      double g[first_lags];
      for (long t = 0; t <= T1; ++t) g[t] = probe[j][t] / static_cast<double>(look - t);
      if (std::isfinite(g[0]) && g[0] > 0.0 && g[3] / g[0] > 0.1) {
        routed[j] = true;
        plan->guess[plan->nleft] = guess_time(g, T1, 1);
        plan->known[plan->nleft] = false;
        plan->left[plan->nleft++] = j;
      }
    }
  }
  double first[nest][first_lags];
  double *sums[nest];
  Projection pr1[nest];
  int in1[nest], n1 = 0;
  for (int j = 0; j < ntodo; ++j)
    if (!routed[j]) {
      in1[n1] = j;
      pr1[n1] = plan->pr[j];
      sums[n1] = first[n1];
      ++n1;
    }
  if (n1 > 0 && !lag_sums(p, pr1, n1, smp, n, T1, sums)) return rova::no_memory();

  for (int q = 0; q < n1; ++q) {
    const int j = in1[q];
    const int k = plan->todo[j];
    Result &r = a->r[k];
    const double g0 = first[q][0] / static_cast<double>(n);
    if (!std::isfinite(g0)) continue;
    r.finite = true;
    if (g0 == 0.0) {
      // No fluctuation at all.
      r.error = r.derror = r.dtau = 0.0;
      r.tau = 0.5;
      r.W = 0;
      if ((a->gamma[k] = doubles(1)) == nullptr) return rova::no_memory();
      a->gamma[k][0] = 0.0;
      a->lags[k] = 0;
      continue;
    }
    double *gamma = doubles(T1 + 1);
    if (gamma == nullptr) return rova::no_memory();
    for (long t = 0; t <= T1; ++t) gamma[t] = first[q][t] / static_cast<double>(n - t);
    const long W = window(gamma, T1 < half ? T1 : half, n, S);
    if (W > 0 || T1 >= half) {
      finish(gamma, T1, W > 0 ? W : half, n, &r);
      r.windowed = W > 0;
      a->gamma[k] = gamma;
      a->lags[k] = T1;
      continue;
    }
    const double rho = T1 == 3 ? gamma[3] / gamma[0] : 1.0;
    const int i = plan->nleft++;
    plan->guess[i] = T1 == 3 && rho > 0.0 ? guess_time(gamma, T1, 1) : 1.0;
    plan->g0s[i] = g0;
    plan->known[i] = true;
    plan->left[i] = j;
    free_doubles(gamma);
  }
  return rova::ok_status();
}

// One try of stage 3 for one estimator: bins of b pairs, T lags of them.
struct Try {
  long b, T;
};

Try try_for(double guess, long n) {
  long b = 1;
  while (static_cast<double>(2 * b) <= guess && 4 * b * 64 <= n) b *= 2;
  const long halfm = (n / b) / 2;
  // Lags for a dozen guessed times, at least 63.
  long T = 63;
  while (T < halfm && static_cast<double>(T * b) < 12.0 * guess) T = 2 * T + 1;
  if (T > halfm) T = halfm;
  return {b, T};
}

// Gamma(0..T) of the bins of one estimator on its own: from its stored
// bin means, or in a run too short for bins from blocks of the pairs.
rova::Status gamma_alone(const Primaries &p, const Projection &pr, const Sample &smp,
                         const Try &tr, double *gamma) {
  if (tr.b == 1) return gamma_fft(p, pr, smp, tr.T, gamma);
  const long m = p.n / tr.b;
  double *x = doubles(m);
  if (x == nullptr) return rova::no_memory();
  rova::Status got = bin_means(p, pr, smp, tr.b, x);
  if (got.ok()) got = gamma_series(x, m, tr.T, gamma);
  free_doubles(x);
  return got;
}

// Stage 3, the long memories: the Gamma method on the means of bins of b
// pairs, b the largest power of two up to the guessed autocorrelation
// time, so that the window still spans many bins; the window criterion
// is taken in units of the pairs (window_of_bins), so the bins choose the
// window the pairs would choose, to a bin.  A try that finds no window
// guesses again from its longest lag and at least doubles the guess, so
// bins and lags grow until the window is found or the lags reach half the
// run.  The tries that need at most 127 lags of their bins are made
// together, in one pass over the pairs that keeps no more of the bins
// than their lags need (bin_lags); the others keep their bins (bin_means)
// or, in a run too short for bins, correlate blocks of the pairs
// (gamma_fft).
rova::Status long_memories(const Sample &smp, double S, Study *a, Plan *plan) {
  const Primaries &p = a->p;
  const long n = smp.n;
  const long half = n / 2;
  for (int i = 0; i < plan->nleft; ++i)
    if (plan->guess[i] < 4.0) plan->guess[i] = 4.0;
  for (;;) {
    int in[nest], nin = 0;  // the tries of the common pass
    Try tries[nest];
    Projection prs[nest];
    double *gs[nest];
    long bq[nest], Tq[nest];
    bool any = false, ok = true;
    for (int i = 0; i < plan->nleft; ++i) {
      if (plan->left[i] < 0) continue;
      any = true;
      tries[i] = try_for(plan->guess[i], n);
      if (tries[i].b > 1 && tries[i].T <= 127) {
        in[nin] = i;
        prs[nin] = plan->pr[plan->left[i]];
        bq[nin] = tries[i].b;
        Tq[nin] = tries[i].T;
        ok = (gs[nin] = doubles(tries[i].T + 1)) != nullptr && ok;
        ++nin;
      }
    }
    if (!any) break;
    double g0q[nest];
    if (ok && nin > 0) ok = bin_lags(p, prs, nin, smp, bq, Tq, gs, g0q);
    if (!ok) {
      for (int q = 0; q < nin; ++q) free_doubles(gs[q]);
      return rova::no_memory();
    }
    for (int q = 0; q < nin; ++q)
      if (!plan->known[in[q]]) {
        plan->g0s[in[q]] = g0q[q];
        plan->known[in[q]] = true;
      }

    rova::Status got = rova::ok_status();
    for (int i = 0, q = 0; i < plan->nleft; ++i) {
      if (plan->left[i] < 0) continue;
      const int j = plan->left[i];
      const int k = plan->todo[j];
      Result &r = a->r[k];
      const long b = tries[i].b, T = tries[i].T, m = n / b, halfm = m / 2;
      double *gamma;
      if (q < nin && in[q] == i) {
        gamma = gs[q++];
      } else {
        if (!got.ok()) continue;
        if (!plan->known[i]) {
          double g[1];
          got = gamma_direct(p, plan->pr[j], smp, 0, g);
          if (!got.ok()) continue;
          plan->g0s[i] = g[0];
          plan->known[i] = true;
        }
        gamma = doubles(T + 1);
        got = gamma == nullptr ? rova::no_memory() : gamma_alone(p, plan->pr[j], smp, tries[i], gamma);
        if (!got.ok()) {
          free_doubles(gamma);
          continue;
        }
      }
      if (!got.ok()) {
        free_doubles(gamma);
        continue;
      }
      const double g0 = plan->g0s[i];
      r.finite = std::isfinite(g0);
      if (!r.finite) {
        free_doubles(gamma);
        plan->left[i] = -1;
        continue;
      }
      const long W = window_of_bins(gamma, T, b, b > 1 ? g0 : gamma[0], n, S);
      if (W > 0 || T >= halfm) {
        r.windowed = W > 0;
        if (b > 1)
          finish_binned(gamma, T, W > 0 ? W : halfm, m, b, g0, n, &r);
        else
          finish(gamma, T, W > 0 ? W : half, n, &r);
        a->gamma[k] = gamma;
        a->lags[k] = T;
        plan->left[i] = -1;
        continue;
      }
      const double g = guess_time(gamma, T, b);
      plan->guess[i] = g > 2.0 * plan->guess[i] ? g : 2.0 * plan->guess[i];
      free_doubles(gamma);
    }
    if (!got.ok()) return got;
  }
  return rova::ok_status();
}

}  // namespace

rova::Status analyse(const Settings &st, const Sample &smp, double S, Study *a) {
  for (int k = 0; k < nest; ++k) {
    a->gamma[k] = nullptr;
    a->lags[k] = -1;
  }
  Plan plan;
  rova::Status got = linearise(st, smp, a, &plan);
  if (got.ok()) got = short_memories(smp, S, a, &plan);
  if (got.ok()) got = long_memories(smp, S, a, &plan);
  if (!got.ok()) release(a);
  return got;
}

void release(Study *a) {
  for (int k = 0; k < nest; ++k) {
    free_doubles(a->gamma[k]);
    a->gamma[k] = nullptr;
  }
}

int suggested_groups(const Result r[nest], long ndat, int *worst) {
  double tmax = 0.5;
  *worst = -1;
  for (int k = 0; k < nest; ++k) {
    if (!r[k].finite || !std::isfinite(r[k].tau)) continue;
    if (*worst < 0 || r[k].tau > tmax) {
      tmax = r[k].tau;
      *worst = k;
    }
  }
  if (tmax < 0.5) tmax = 0.5;
  const double groups = std::floor(static_cast<double>(ndat) / (20.0 * tmax));
  if (groups >= 100.0) return 100;
  if (groups < 2.0) return 2;
  return static_cast<int>(groups);
}

}  // namespace tau
