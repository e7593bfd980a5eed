// jacktau.h - autocorrelation analysis of a jackstat sample: Wolff's
// Gamma method with automatic windowing for the ten estimators of
// jackstat, binning errors, and the plot of both.
//
// The ten estimators are functions of the means of the nine primary
// series of a pair (E, O): O, O^2, O^4, E, E^2, E^4, O*E, O^2*E, O^4*E,
// each divided by N once per factor O and by NE once per factor E, as
// jackstat normalizes them (settings of rova-rar.h).  Everything here
// reads the pairs of a Sample (below) and the settings N, NE, M, beta;
// nothing writes them.
//
// Every block comes from the allocation path of memory.h; a refusal comes
// back as the status rova::no_memory(), with everything the routine had
// taken given back.  Nothing here prints or ends the process.
//
// All arithmetic is double.  Sums run over the pairs in input order, one
// rounded addition at a time; the vectorised loops change nothing in
// that order, so every result has the same bits on every run and every
// processor the program picks a code path for.
#ifndef JACKTAU_H
#define JACKTAU_H

#include <cstdio>

#include "narrow.h"
#include "parallel.h"
#include "rova-rar.h"

namespace tau {

// The range of the window factor S in which larger factors choose longer
// windows on runs long against tau_int (U. Wolff recommends 1 to 2).
constexpr double min_window_factor = 0.2, max_window_factor = 20.0;
// The check of a window factor, for the program and the library's callers
// alike: one that is not a finite positive number is Fault::settings "The
// window factor -S must be a positive number.", one outside the range
// "The window factor -S must be from 0.2 to 20 (U. Wolff recommends 1 to
// 2)." (Form::exiting).
rova::Status check_window_factor(double S);

constexpr int nest = 10;    // estimators, in jackstat's column order
constexpr int nprim = 9;    // primary series
extern const char *const names[nest];  // "E", "CV", "O", ... "COV"

// The nine terms of a pair, in the index order of the primaries, with the
// products of jackstat's accumulation: O^2 = O*O, O^4 = (O*O^2)*O,
// E^2 = E*E, E^4 = (E^2*E)*E, and O*E, O^2*E, O^4*E from those.
void terms(double e, double o, double t[nprim]);


// The sample as the reader keeps it: pairs 1..n in the memory of edat and
// odat (handles over [1..maxdat]), as doubles or, while every value is an
// integer that fits, as 16- or 32-bit integers (fastpaths.h).
struct Sample {
  const double *edat, *odat;
  long n;
  SampleWidth width;
};

// Room for the pairs of a block as doubles, and the pairs first ..
// first+count-1 (count <= len): pointers into the sample where it holds
// doubles, else into the scratch, converted exactly.
struct Scratch {
  double *e, *o;
  long len;
};
struct PairBlock {
  const double *e, *o;
};
// false, with nothing held, when memory is refused.
bool scratch(long len, Scratch *sc);
void release(const Scratch &sc);
PairBlock fetch(const Sample &smp, long first, long count, const Scratch &sc);

// count doubles from the allocation path, null when refused, and their
// release (null is no block).
double *doubles(long count);
void free_doubles(double *v);

// The primary series of the sample.  The mean of a term is taken about its
// value at pair 1: mean = shift + sum(term - shift)/n, which is exact for
// a constant series (and so makes its fluctuation exactly zero) and keeps
// the sums small.  Index order O, O2, O4, E, E2, E4, OE, O2E, O4E.
struct Primaries {
  long n;                // pairs
  double shift[nprim];   // the raw terms of pair 1
  double dmean[nprim];   // sum of (term - shift) over the pairs, in input order, over n
  double scale[nprim];   // the divisor of the normalization: N^p NE^q
  MomentMeans means;     // (shift + dmean) / scale
};
rova::Status primaries(const Settings &st, const Sample &smp, Primaries *p);

// The ten values at the full-sample means (CV scaled by beta*NE*beta, CHI
// by M, as jackstat scales its means) and the gradient of each with
// respect to the nine normalized means.
void values(const Settings &st, const MomentMeans &a, double value[nest]);
void gradient(const Settings &st, const MomentMeans &a, double grad[nest][nprim]);

// The fluctuation series of one estimator: f_i = sum over its own terms
// alpha of c_alpha * ((t_alpha(i) - shift_alpha) - dmean_alpha), where
// c_alpha = dF/da_alpha / scale_alpha.  Only the terms that the estimator
// depends on take part, in index order.
struct Projection {
  int nterm;
  int term[nprim];
  double c[nprim];
};
Projection projection(const Primaries &p, const double grad[nprim]);

// Gamma(t) = 1/(n-t) sum_{i=1}^{n-t} f_i f_{i+t} for t = 0..T, T < n.
// gamma_direct sums each lag's products in input order (the oracle
// order); gamma_fft correlates blocks of a power-of-two length B > T in
// the frequency domain (kissfft), O(n log B), and differs from it by
// rounding only.
rova::Status gamma_direct(const Primaries &p, const Projection &pr, const Sample &smp, long T,
                          double *gamma);
rova::Status gamma_fft(const Primaries &p, const Projection &pr, const Sample &smp, long T,
                       double *gamma);

// Wolff's automatic window on Gamma(0..T): the first W >= 1 with g(W) < 0
// (U. Wolff, Comput. Phys. Commun. 156 (2004) 143, eq. (52)), with the
// factor S.  Returns 0 when there is none up to T.
long window(const double *gamma, long T, long n, double S);
// The same criterion for Gamma(0..T) of the means of bins of b pairs, in
// units of the pairs: the window of W bins is b*W pairs and tau_int is
// b C_bins(W) / (2 g0), g0 the Gamma(0) of the n pairs; returns W (bins).
long window_of_bins(const double *gamma, long T, long b, double g0, long n, double S);

// The window that analyse takes, on Gamma(0..T) of the pairs (b = 1, g0 =
// gamma[0]) or of bins of b pairs: W (in lags of the series) by the
// criterion of window_of_bins (wolff); or, on the pairs, where tau_int(1)
// falls below 1/2 - 3/sqrt(n) or the running tau_int to 0, by Geyer's
// initial positive sequence (geyer, W = 2K+1, see window.cpp; wolff when
// that ends at the same lag); or, for bins, distorted: their running
// tau_int falls to 1/2, or their Gamma turns negative beyond its scatter
// in the first half of the window or strongly negative within it, which
// a decay the bins can follow does not do, and the pairs are to be
// analysed instead.  none: no window up to T; longer: Geyer's sums are
// still positive at T (with last, T being the most lags there are, they
// take all of them: geyer).
struct Window {
  long W;
  enum Kind { wolff, geyer, distorted, longer, none } kind;
};
Window choose_window(const double *gamma, long T, long b, double g0, long n, double S, bool last);

// The result for one estimator.
struct Result {
  double value;
  double error, derror;  // sigma and its error
  double tau, dtau;      // tau_int and its error
  long W;                // the window (0 for a series without fluctuations)
  bool finite;           // false: value or Gamma(0) not finite; the rest is nan
  bool windowed;         // false: no window up to n/2, the values at n/2
  long bin;              // the pairs per bin of the series analysed (1: the pairs)
  bool geyer;            // W from Geyer's initial positive sequence (choose_window)
};

// The Gamma-method result from Gamma(0..W) of a series of n points: the
// bias correction Gamma(t) += C(W)/n, then sigma = sqrt(C/n),
// sigma*sqrt((W+1/2)/n), tau_int = C/(2 Gamma(0)) and
// 2 tau_int sqrt((W+1/2-tau_int)/n).  gamma[0..T] is corrected in place,
// T >= W.
void finish(double *gamma, long T, long W, long n, Result *r);

// Bins: x[j] = the mean of f over pairs j*b+1 .. (j+1)*b for j = 0 ..
// n/b - 1 (the last n mod b pairs left out), and Gamma of any series
// x[0..m-1] (direct sums up to T = 127, blocks in the frequency domain
// beyond).  finish_binned is finish for
// such a series: sigma and its error from the m bins, and with
// C = b C_bins (the C of the pairs) tau_int = C / (2 (g0 + C/n)) for the
// Gamma(0) g0 of the pairs, W = b W_bins, and the error of tau_int of
// the pairs.
rova::Status bin_means(const Primaries &p, const Projection &pr, const Sample &smp, long b,
                       double *x);
rova::Status gamma_series(const double *x, long m, long T, double *gamma);
void finish_binned(double *gamma, long T, long Wb, long m, long b, double g0, long n,
                   Result *r);

// The whole analysis of one run of n >= 1 pairs with window factor S > 0:
// for each estimator the value, the Gamma-method result, and
// gamma[k][0..lags[k]], its Gamma(t) after the bias correction, lags[k] >=
// W (for bins, of the bins).  A first look at Gamma(0..3) of the first
// 65536 pairs sends the estimators with Gamma(3)/Gamma(0) above 0.1
// straight to bins; the others get Gamma(0..3) of all pairs from direct
// sums in one pass, where most series without memory have their window.
// The rest are analysed on the means of bins of b pairs, b the largest
// power of two up to the autocorrelation time guessed from Gamma(3) (at
// least 2), with the window criterion in units of the pairs
// (window_of_bins), in passes over the pairs that serve all of them at
// once and keep only the bins their lags need; a try without a window
// guesses again from its longest lag and doubles at least, so the cost
// stays O(n) however long the memory.  Runs too short for bins correlate
// blocks of the pairs in the frequency domain (gamma_fft), and so do the
// estimators whose Gamma alternates from the first lag (Geyer's sequence,
// choose_window) or whose bins average over an oscillation (distorted).
// The blocks gamma[k] are allocated here and released by release(); after
// a refusal the status is no_memory and a holds no block.
struct Study {
  Primaries p;
  Projection pr[nest];  // valid where r[k].finite
  Result r[nest];
  double *gamma[nest];
  long lags[nest];
};
// The passes over the pairs for several estimators and the work of each
// estimator on its own are spread over the threads of x (parallel.h);
// every result has the same bits for every thread count.
rova::Status analyse(const Settings &st, const Sample &smp, double S, Study *a,
                     const rova::Execution &x = {});
void release(Study *a);

// Binning: for bin widths b = 1, 2, 4, ... while at least 20 bins of b
// pairs remain, the textbook jackknife error sqrt((J-1)/J sum_j
// (X_j - mean X)^2) of every estimator over the J bins of the first J*b
// pairs, X_j the estimator on all of them but bin j.
struct Binning {
  int levels;
  long width[64];
  double error[64][nest];
};
rova::Status binning(const Settings &st, const Sample &smp, Binning *b);

// The suggested number of jackknife groups: min(100, floor(ndat /
// (20 tau_max))), at least 2, tau_max the largest finite tau_int (0.5 when
// none is finite); *worst gets its estimator (-1 when none).
int suggested_groups(const Result r[nest], long ndat, int *worst);

// jacktau's table of t, the program's standard output: the four header
// lines, a row per estimator, the Geyer line when due, the suggestion,
// and with t.settings.VERBOSE the binning lines of t.binning.  0, or -1
// on a write error.
int write_table(std::FILE *out, const rova::TauFields &t);

// The curves of the plot for estimator k of the analysis a of smp, at lags
// t = 0..T: rho[t] = Gamma(t)/Gamma(0), tint[t] = tau_int(t) and dtint[t]
// its error, each T+1 values, from Gamma of the pairs again with the bias
// correction of the estimator's own window (of its result, where the
// window lies beyond T).  Needs a.r[k].finite, a.r[k].W > 0 and n >= 2.
// curve_lags(W, n) is the T the plot takes for windows up to W: 4W + 20,
// at most 65535 and n - 1, at least 1.
long curve_lags(long W, long n);
rova::Status curves(const Study &a, int k, const Sample &smp, long T, double *rho, double *tint,
                    double *dtint);

// The SVG plot of the three panels for the analysis a of smp: ok,
// no_memory, or a write_error ("Could not draw the plot") when a write to
// out failed.
rova::Status write_plot(std::FILE *out, const Study &a, const Binning &b, const Sample &smp);

}  // namespace tau

#endif  // JACKTAU_H
