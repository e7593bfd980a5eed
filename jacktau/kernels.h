// kernels.h - the inner loops of jacktau's passes over the pairs, shared
// by the files of the stages (not installed, not for callers).
//
// Every loop adds in a fixed order, one rounded operation at a time, so
// that a copy compiled for a vector unit (ROVA_TARGET) gives the bits of
// the plain one: the lanes work independent sums side by side, never one
// sum reassociated.  The functions are always inlined into the plain and
// the vector copies of the passes that use them.
#ifndef JACKTAU_KERNELS_H
#define JACKTAU_KERNELS_H

#include <cstring>

#include "formulas.h"
#include "isa.h"
#include "jacktau.h"

namespace tau {
namespace detail {

// The AVX2 versions of the loops at the level of isa.h from avx2 on.
inline bool use_avx2() { return rova::isa_active() >= rova::Isa::avx2; }

// Index order of the primary series: that of the terms of formulas.h.
enum : int { iO = rova::tO, iO2 = rova::tO2, iO4 = rova::tO4, iE = rova::tE, iE2 = rova::tE2,
             iE4 = rova::tE4, iOE = rova::tOE, iO2E = rova::tO2E, iO4E = rova::tO4E };

template <int alpha>
inline double term(double e, double o) {
  return rova::term_of<alpha>(e, o);
}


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

// false, with nothing held, when memory is refused; release() gives it
// back.
bool deviations_for(const Projection *pr, int nk, long len, Deviations *dv);
void release(const Deviations &dv);

// d[a][0..count-1] of pairs s .. s+count-1 for every needed term a.
__attribute__((always_inline)) inline void deviations_at(const Primaries &p, const Sample &smp,
                                                         const Deviations &dv, long s,
                                                         long count) {
  const PairBlock pb = fetch(smp, s, count, dv.sc);
  for (int a = 0; a < nprim; ++a)
    if (dv.need[a]) deviation_of(a, pb.e, pb.o, count, p.shift[a], p.dmean[a], dv.d[a]);
}

}  // namespace detail
}  // namespace tau

#endif  // JACKTAU_KERNELS_H
