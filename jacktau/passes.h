// passes.h - the passes over the pairs and the transform that the stages
// of analyse share (not installed, not for callers).  Each returns false,
// holding nothing, when memory is refused.
#ifndef JACKTAU_PASSES_H
#define JACKTAU_PASSES_H

#include "jacktau.h"

namespace tau {
namespace detail {

// sums[k][t] = sum_{i=1}^{n-t} f_i f_{i+t} for t = 0..T over the first n
// pairs, for nk estimators in one pass (lags.cpp).
bool lag_sums(const Primaries &p, const Projection *pr, int nk, const Sample &smp, long n,
              long T, double *const *sums);

// Gamma(0..T[k]) of the means of bins of b[k] pairs for nk estimators in
// one pass (T[k] <= 127, the same bits as gamma_series of bin_means), and
// g0[k], the Gamma(0) of the pairs themselves (bins.cpp).
bool bin_lags(const Primaries &p, const Projection *pr, int nk, const Sample &smp, const long *b,
              const long *T, double *const *gamma, double *g0);

// Gamma(0..T) of a series of n values by blocks in the frequency domain;
// fill(ctx, s, count, x) writes values s .. s+count-1 (1-based) to x
// (transform.cpp).
typedef void (*Fill)(const void *ctx, long s, long count, double *x);
bool correlate_blocks(long n, long T, Fill fill, const void *ctx, double *gamma);

}  // namespace detail
}  // namespace tau

#endif  // JACKTAU_PASSES_H
