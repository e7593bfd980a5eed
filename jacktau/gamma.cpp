// The Gamma method of U. Wolff, "Monte Carlo errors with less errors",
// Comput. Phys. Commun. 156 (2004) 143, for the ten estimators of jackstat.
//
// Each estimator F is a function of the means a_alpha of nine primary
// series.  Linearised about the full-sample means, its fluctuation at
// pair i is f_i = sum_alpha dF/da_alpha (a_alpha,i - abar_alpha) (eq. (37)
// of the paper), and the autocorrelation function of that one series,
// Gamma(t), gives the error of F with its autocorrelations counted.
//
// Nothing of f is stored: it is formed again from the pairs, block by
// block, whenever a pass needs it, so the memory beyond the sample is a
// few blocks whatever the length of the run.
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <kissfft/kissfft.hh>

#include "jacktau.h"
#include "kalvoutil.h"

namespace tau {

const char *const names[nest] = {"E", "CV", "O", "CHI", "BC", "BCD", "LO", "LOD", "EC", "COV"};

namespace {

// Index order of the primary series.
enum : int { iO, iO2, iO4, iE, iE2, iE4, iOE, iO2E, iO4E };

// The term alpha of one pair, with the products of jackstat's
// accumulation: O^2 = O*O, O^4 = (O*O^2)*O, E^2 = E*E, E^4 = (E^2*E)*E,
// and the mixed terms from those.
template <int alpha>
inline double term(double e, double o) {
  if constexpr (alpha == iO) return o;
  if constexpr (alpha == iO2) return o * o;
  if constexpr (alpha == iO4) return (o * (o * o)) * o;
  if constexpr (alpha == iE) return e;
  if constexpr (alpha == iE2) return e * e;
  if constexpr (alpha == iE4) return ((e * e) * e) * e;
  if constexpr (alpha == iOE) return o * e;
  if constexpr (alpha == iO2E) return (o * o) * e;
  if constexpr (alpha == iO4E) return ((o * (o * o)) * o) * e;
  return 0.0;
}

inline void all_terms(double e, double o, double t[nprim]) {
  const double o2 = o * o;
  const double o4 = (o * o2) * o;
  const double e2 = e * e;
  t[iO] = o;
  t[iO2] = o2;
  t[iO4] = o4;
  t[iE] = e;
  t[iE2] = e2;
  t[iE4] = (e2 * e) * e;
  t[iOE] = o * e;
  t[iO2E] = o2 * e;
  t[iO4E] = o4 * e;
}

// f[j] = f[j] + c * ((t(j) - shift) - dmean) over a block (first: f[j] = c * (...)).
template <int alpha>
void add_term(const double *e, const double *o, long count, double shift, double dmean, double c,
              bool first, double *f) {
  if (first) {
    for (long j = 0; j < count; ++j) f[j] = c * ((term<alpha>(e[j], o[j]) - shift) - dmean);
  } else {
    for (long j = 0; j < count; ++j) f[j] = f[j] + c * ((term<alpha>(e[j], o[j]) - shift) - dmean);
  }
}

using AddTerm = void (*)(const double *, const double *, long, double, double, double, bool,
                         double *);
constexpr AddTerm adders[nprim] = {add_term<iO>,  add_term<iO2>, add_term<iO4>,
                                   add_term<iE>,  add_term<iE2>, add_term<iE4>,
                                   add_term<iOE>, add_term<iO2E>, add_term<iO4E>};

// The sums of f_i f_{i+t} for t = 0..L-1 over j = 0..count-1, where
// f[j+t] exists for all of them; each lag's products are added in order
// of j, one rounded addition each, so the lanes of a vector unit that
// work several lags side by side give the bits of the plain loop.
template <int L>
inline void lag_block(const double *f, long count, double *acc) {
  double a[L];
  for (int t = 0; t < L; ++t) a[t] = acc[t];
  for (long j = 0; j < count; ++j) {
    const double fj = f[j];
#pragma GCC unroll 8
    for (int t = 0; t < L; ++t) a[t] = a[t] + fj * f[j + t];
  }
  for (int t = 0; t < L; ++t) acc[t] = a[t];
}

constexpr int short_lags = 8;  // Gamma(0..7) in the first pass

void lag_block_8_plain(const double *f, long count, double *acc) {
  lag_block<short_lags>(f, count, acc);
}
__attribute__((target("avx2"))) void lag_block_8_avx2(const double *f, long count, double *acc) {
  lag_block<short_lags>(f, count, acc);
}

void lag_block_8(const double *f, long count, double *acc) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2)
    lag_block_8_avx2(f, count, acc);
  else
    lag_block_8_plain(f, count, acc);
}

// Any number of lags T+1, for j whose partners j+t < have.
void lag_tail(const double *f, long from, long count, long have, long T, double *acc) {
  for (long j = from; j < count; ++j) {
    const double fj = f[j];
    for (long t = 0; t <= T && j + t < have; ++t) acc[t] = acc[t] + fj * f[j + t];
  }
}

constexpr long block_pairs = 2048;

// sums[k][t] = sum_{i=1}^{n-t} f_i f_{i+t} for t = 0..T, for nk estimators
// in one pass over the pairs.
void lag_sums(const Primaries &p, const Projection *pr, int nk, const double *edat,
              const double *odat, long T, double *const *sums) {
  const long n = p.n;
  double *f = doubles(block_pairs + T);
  for (int k = 0; k < nk; ++k)
    for (long t = 0; t <= T; ++t) sums[k][t] = 0.0;
  for (long s = 1; s <= n; s += block_pairs) {
    const long count = n - s + 1 < block_pairs ? n - s + 1 : block_pairs;
    const long have = n - s + 1 < block_pairs + T ? n - s + 1 : block_pairs + T;
    long full = have - T < count ? have - T : count;
    if (full < 0) full = 0;
    for (int k = 0; k < nk; ++k) {
      project(p, pr[k], edat, odat, s, have, f);
      if (T == short_lags - 1)
        lag_block_8(f, full, sums[k]);
      else
        lag_tail(f, 0, full, have, T, sums[k]);
      lag_tail(f, full, count, have, T, sums[k]);
    }
  }
  free_doubles(f, block_pairs + T);
}

}  // namespace

// Counts are at most 2^31: every block is at most twice a power of two
// not above the largest n/2 + 1.
double *doubles(long count) { return dvector(0, static_cast<int>(count - 1)); }
void free_doubles(double *v, long count) { free_dvector(v, 0, static_cast<int>(count - 1)); }

Primaries primaries(const double *edat, const double *odat, long n) {
  Primaries p{};
  p.n = n;
  all_terms(edat[1], odat[1], p.shift);
  double dsum[nprim] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (long i = 1; i <= n; ++i) {
    double t[nprim];
    all_terms(edat[i], odat[i], t);
    for (int a = 0; a < nprim; ++a) dsum[a] += t[a] - p.shift[a];
  }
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
  return p;
}

void values(const MomentMeans &a, double value[nest]) {
  estimators_at(a, value);
  value[1] = (beta * NE * beta) * value[1];
  value[3] = value[3] * M;
}

// dF/da for each estimator, in the index order of the primaries, from the
// formulas of estimators_at differentiated by hand (the tests hold them
// against difference quotients).
void gradient(const MomentMeans &a, double grad[nest][nprim]) {
  for (int k = 0; k < nest; ++k)
    for (int m = 0; m < nprim; ++m) grad[k][m] = 0.0;
  const double O1 = a.O1, O2 = a.O2, O4 = a.O4, E1 = a.E1, E2 = a.E2, E4 = a.E4;
  const double OE = a.OE, O2E = a.O2E, O4E = a.O4E;
  const double s = beta * NE * beta;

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

void project(const Primaries &p, const Projection &pr, const double *edat, const double *odat,
             long first, long count, double *f) {
  if (pr.nterm == 0) {
    for (long j = 0; j < count; ++j) f[j] = 0.0;
    return;
  }
  for (int m = 0; m < pr.nterm; ++m) {
    const int a = pr.term[m];
    adders[a](edat + first, odat + first, count, p.shift[a], p.dmean[a], pr.c[m], m == 0, f);
  }
}

void gamma_direct(const Primaries &p, const Projection &pr, const double *edat,
                  const double *odat, long T, double *gamma) {
  double *const sums[1] = {gamma};
  lag_sums(p, &pr, 1, edat, odat, T, sums);
  for (long t = 0; t <= T; ++t) gamma[t] = gamma[t] / static_cast<double>(p.n - t);
}

// Blocks of B pairs, B a power of two above T, each zero-padded to 2B.  For
// t < B every product f_i f_{i+t} with i in block k has its partner in
// block k or k+1, and the circular correlation of block k (padded) with
// blocks k and k+1 holds exactly those products at lag t.  In the
// frequency domain that is conj(X_k) (X_k + (-1)^m X_{k+1}), X_k the
// transform of padded block k (the shift by B multiplies by (-1)^m), so
// one forward transform per block and one inverse transform in the end.
void gamma_fft(const Primaries &p, const Projection &pr, const double *edat, const double *odat,
               long T, double *gamma) {
  using cpx = std::complex<double>;
  const long n = p.n;
  long B = 2;
  while (B <= T) B *= 2;
  const std::size_t nb = static_cast<std::size_t>(B);
  const kissfft<double> forward(nb, false);
  const kissfft<double> inverse(2 * nb, true);

  double *x = doubles(2 * B);
  cpx *packed = static_cast<cpx *>(std::calloc(nb, sizeof(cpx)));
  cpx *prev = static_cast<cpx *>(std::calloc(nb + 1, sizeof(cpx)));
  cpx *cur = static_cast<cpx *>(std::calloc(nb + 1, sizeof(cpx)));
  cpx *acc = static_cast<cpx *>(std::calloc(2 * nb, sizeof(cpx)));
  cpx *out = static_cast<cpx *>(std::calloc(2 * nb, sizeof(cpx)));
  if (packed == nullptr || prev == nullptr || cur == nullptr || acc == nullptr || out == nullptr)
    kalvoerror("allocation failure in the autocorrelation transform");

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
    project(p, pr, edat, odat, s, count, x);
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

  free_doubles(x, 2 * B);
  std::free(packed);
  std::free(prev);
  std::free(cur);
  std::free(acc);
  std::free(out);
}

// g(W) = exp(-W/tau(W)) - tau(W)/sqrt(W n), tau(W) = S / ln((2 tau_int + 1)
// / (2 tau_int - 1)), eq. (52) of the paper; tau(W) is taken tiny where
// tau_int(W) <= 1/2, which ends the search there.
long window(const double *gamma, long T, long n, double S) {
  const double g0 = gamma[0];
  double sum = 0.0;
  for (long W = 1; W <= T; ++W) {
    sum = sum + gamma[W];
    const double C = g0 + 2.0 * sum;
    const double tint = C / (2.0 * g0);
    double tw = std::numeric_limits<double>::min();
    if (tint > 0.5) tw = S / std::log((2.0 * tint + 1.0) / (2.0 * tint - 1.0));
    const double dW = static_cast<double>(W);
    const double g = std::exp(-dW / tw) - tw / std::sqrt(dW * static_cast<double>(n));
    if (g < 0.0) return W;
  }
  return 0;
}

void finish(double *gamma, long T, long W, long n, Result *r) {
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
  r->dtau = 2.0 * r->tau * std::sqrt((dW + 0.5 - r->tau) / dn);
}

void analyse(const double *edat, const double *odat, long n, double S, Study *a) {
  a->p = primaries(edat, odat, n);
  const Primaries &p = a->p;
  double value[nest];
  values(p.means, value);
  double grad[nest][nprim];
  gradient(p.means, grad);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  Projection pr[nest];
  int todo[nest];
  int ntodo = 0;
  for (int k = 0; k < nest; ++k) {
    Result &r = a->r[k];
    r = {value[k], nan, nan, nan, nan, 0, false, true};
    a->gamma[k] = nullptr;
    a->lags[k] = -1;
    bool finite = std::isfinite(value[k]);
    for (int m = 0; m < nprim; ++m) finite = finite && std::isfinite(grad[k][m]);
    if (!finite) continue;
    a->pr[k] = pr[ntodo] = projection(p, grad[k]);
    todo[ntodo++] = k;
  }

  // Gamma(0..T0) of every estimator in one pass.
  const long half = n / 2;
  const long T0 = short_lags - 1 < n - 1 ? short_lags - 1 : n - 1;
  double short_sums[nest][short_lags];
  double *sums[nest];
  for (int j = 0; j < ntodo; ++j) sums[j] = short_sums[j];
  if (ntodo > 0) lag_sums(p, pr, ntodo, edat, odat, T0, sums);

  for (int j = 0; j < ntodo; ++j) {
    const int k = todo[j];
    Result &r = a->r[k];
    double g0 = short_sums[j][0] / static_cast<double>(n);
    if (!std::isfinite(g0)) continue;
    r.finite = true;
    if (g0 == 0.0) {
      // No fluctuation at all.
      r.error = r.derror = r.dtau = 0.0;
      r.tau = 0.5;
      r.W = 0;
      a->gamma[k] = doubles(1);
      a->gamma[k][0] = 0.0;
      a->lags[k] = 0;
      continue;
    }
    long T = T0 < half ? T0 : half;
    double *gamma = doubles(T0 + 1);
    for (long t = 0; t <= T0; ++t) gamma[t] = short_sums[j][t] / static_cast<double>(n - t);
    long lags = T0;
    long W = window(gamma, T, n, S);
    for (long next = 63; W == 0 && T < half; next = 8 * next + 7) {
      T = next < half ? next : half;
      free_doubles(gamma, lags + 1);
      gamma = doubles(T + 1);
      lags = T;
      gamma_fft(p, pr[j], edat, odat, T, gamma);
      W = window(gamma, T, n, S);
    }
    if (W == 0) {
      r.windowed = false;
      W = half;
    }
    finish(gamma, lags, W, n, &r);
    a->gamma[k] = gamma;
    a->lags[k] = lags;
  }
}

void release(Study *a) {
  for (int k = 0; k < nest; ++k) {
    if (a->gamma[k] != nullptr) free_doubles(a->gamma[k], a->lags[k] + 1);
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
