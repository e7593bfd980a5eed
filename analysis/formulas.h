// formulas.h - the formulas that every analysis shares, each in one place:
// the products of the nine terms of a pair, the normalised means, the
// jackknife mean and error, and the error of tau_int.
//
// Exactness rests on the order of the operations written here: the same
// bits come out wherever they are used (jackstat's accumulation, the Gamma
// method, the binning, the reweighting), so that results of different
// programs can be compared bit for bit.  All arithmetic is double (or GCC
// vectors of doubles, lane by lane the same operations); nothing is
// guarded.
#ifndef ROVA_FORMULAS_H
#define ROVA_FORMULAS_H

#include <cmath>

namespace rova {

// The nine terms of a pair (E, O), in this index order everywhere.
enum Term : int { tO, tO2, tO4, tE, tE2, tE4, tOE, tO2E, tO4E };
inline constexpr int nterms = 9;

template <class T>
struct Terms {
  T O, O2, O4, E, E2, E4, OE, O2E, O4E;
};

// O^2 = O*O, O^4 = (O*O^2)*O, E^2 = E*E, E^4 = (E^2*E)*E, and the mixed
// terms O*E, O^2*E, O^4*E from those.  T is double or a GCC vector of
// doubles, every lane with the operations of a double (vectors are passed
// by reference, so that a function compiled for a wider instruction set
// can use this one).  Callers that need some of the terms only leave the
// others to the optimiser, which drops them.
template <class T>
__attribute__((always_inline)) inline void form_terms(const T &e, const T &o, Terms<T> &t) {
  const T o2 = o * o;
  const T o4 = (o * o2) * o;
  const T e2 = e * e;
  const T e4 = (e2 * e) * e;
  t = {o, o2, o4, e, e2, e4, o * e, o2 * e, o4 * e};
}

__attribute__((always_inline)) inline Terms<double> term_products(double e, double o) {
  Terms<double> t;
  form_terms(e, o, t);
  return t;
}

// The term of index `term` alone.
template <int term>
__attribute__((always_inline)) inline double term_of(double e, double o) {
  const Terms<double> t = term_products(e, o);
  if constexpr (term == tO) return t.O;
  if constexpr (term == tO2) return t.O2;
  if constexpr (term == tO4) return t.O4;
  if constexpr (term == tE) return t.E;
  if constexpr (term == tE2) return t.E2;
  if constexpr (term == tE4) return t.E4;
  if constexpr (term == tOE) return t.OE;
  if constexpr (term == tO2E) return t.O2E;
  return t.O4E;
}

// The nine terms as an array in index order.
inline void term_array(double e, double o, double t[nterms]) {
  const Terms<double> p = term_products(e, o);
  t[tO] = p.O;
  t[tO2] = p.O2;
  t[tO4] = p.O4;
  t[tE] = p.E;
  t[tE2] = p.E2;
  t[tE4] = p.E4;
  t[tOE] = p.OE;
  t[tO2E] = p.O2E;
  t[tO4E] = p.O4E;
}

// The nine averages of one sample or complement, normalized: the average
// of (O/N)^p (E/NE)^q for each term.
struct MomentMeans {
  double O1, O2, O4, E1, E2, E4, OE, O2E, O4E;
};

// The divisor of each term's sum over `count` points (a number of pairs,
// or a sum of weights): the count first, then one N per factor O, then one
// NE per factor E, each product formed left to right.  The sum is divided
// by it, not multiplied by a reciprocal.
inline double divisor(int term, double count, double N, double NE) {
  switch (term) {
    case tO: return count * N;
    case tO2: return (count * N) * N;
    case tO4: return (((count * N) * N) * N) * N;
    case tE: return count * NE;
    case tE2: return (count * NE) * NE;
    case tE4: return (((count * NE) * NE) * NE) * NE;
    case tOE: return (count * N) * NE;
    case tO2E: return ((count * N) * N) * NE;
    default: return ((((count * N) * N) * N) * N) * NE;
  }
}

// The normalised means of the nine sums (index order) over `count`.
inline MomentMeans normalised_means(const double sum[nterms], double count, double N, double NE) {
  return {sum[tO] / divisor(tO, count, N, NE),     sum[tO2] / divisor(tO2, count, N, NE),
          sum[tO4] / divisor(tO4, count, N, NE),   sum[tE] / divisor(tE, count, N, NE),
          sum[tE2] / divisor(tE2, count, N, NE),   sum[tE4] / divisor(tE4, count, N, NE),
          sum[tOE] / divisor(tOE, count, N, NE),   sum[tO2E] / divisor(tO2E, count, N, NE),
          sum[tO4E] / divisor(tO4E, count, N, NE)};
}

// The jackknife mean of x[1..jack], (x[1] + ... + x[jack]) / jack with
// the sum from 0.0 in order of k, and jackstat's error about it,
// sqrt(sum_k (x[k] - mean)^2): no (JACK-1)/JACK factor.
inline double jack_mean(const double *x, long jack) {
  double sum = 0.0;
  for (long k = 1; k <= jack; ++k) sum += x[k];
  return sum / static_cast<double>(jack);
}
inline double jack_error(const double *x, long jack, double mean) {
  double e = 0.0;
  for (long k = 1; k <= jack; ++k) {
    const double dev = x[k] - mean;
    e += dev * dev;
  }
  return std::sqrt(e);
}

// The error of tau_int over a window of W lags of a series of n points,
// 2 tau_int sqrt((W + 1/2 - tau_int)/n) (U. Wolff, Comput. Phys. Commun.
// 156 (2004) 143, eq. (42)).
inline double tau_int_error(double tau, double W, double n) {
  return 2.0 * tau * std::sqrt((W + 0.5 - tau) / n);
}

}  // namespace rova

#endif  // ROVA_FORMULAS_H
