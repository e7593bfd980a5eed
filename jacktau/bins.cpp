// Gamma(t) of the means of bins of b pairs: the bin means of each
// estimator's f formed pass by pass, their lag sums taken as the bins
// arrive and only the bins their lags need kept, for several estimators
// of different bin widths in one pass over the pairs.
#include <cstring>

#include "isa.h"
#include "jacktau.h"
#include "kernels.h"
#include "memory.h"
#include "passes.h"

namespace tau {
namespace detail {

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

// The values of a series held in memory.
void fill_series(const void *ctx, long s, long count, double *y) {
  std::memcpy(y, static_cast<const double *>(ctx) + s - 1,
              sizeof(double) * static_cast<std::size_t>(count));
}

}  // namespace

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

}  // namespace detail

using namespace detail;

rova::Status bin_means(const Primaries &p, const Projection &pr, const Sample &smp, long b,
                       double *x) {
  BinStream st{b, -1, x, 0, nullptr, 0.0};
  return bin_pass(p, &pr, 1, smp, &st) ? rova::ok_status() : rova::no_memory();
}

rova::Status gamma_series(const double *x, long m, long T, double *gamma) {
  if (T > 127) {
    const bool ok = correlate_blocks(m, T, fill_series, x, gamma);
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

}  // namespace tau
