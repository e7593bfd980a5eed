// Gamma(t) from direct sums over the pairs: the deviations of the terms,
// each estimator's f, and its lag sums, block by block, for several
// estimators in one pass.
#include <cstring>

#include "isa.h"
#include "jacktau.h"
#include "kernels.h"
#include "memory.h"
#include "passes.h"

namespace tau {
namespace detail {

void release(const Deviations &dv) {
  for (int a = 0; a < nprim; ++a) free_doubles(dv.d[a]);
  release(dv.sc);
}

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

namespace {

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

}  // namespace

// Per block the deviations of the terms that any of the estimators needs,
// once, then each one's f and its lag sums.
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

}  // namespace detail

using namespace detail;

rova::Status gamma_direct(const Primaries &p, const Projection &pr, const Sample &smp, long T,
                          double *gamma) {
  double *const sums[1] = {gamma};
  if (!lag_sums(p, &pr, 1, smp, p.n, T, sums)) return rova::no_memory();
  for (long t = 0; t <= T; ++t) gamma[t] = gamma[t] / static_cast<double>(p.n - t);
  return rova::ok_status();
}

}  // namespace tau
