// jackrew.h - jackstat's estimates reweighted to neighbouring inverse
// temperatures (single-histogram reweighting), with jackknife errors, and
// the peaks of CV and CHI.
//
// A sample simulated at beta (jackstat's -b) is reweighted to beta' by
// giving point i the weight w_i = exp(-(beta' - beta)*E_i), shifted so
// that the largest weight of the used points is 1.  Every moment of
// jackstat becomes a weighted average over the complement of each
// jackknife group, and the estimators, means and errors follow from those
// averages by jackstat's own formulas (compute_estimates_weighted).
//
// The summation order of the weighted sums, which fixes every bit of the
// results, is this:
//   1. The used points 1..nused (nused = JACK*binw) are split into their
//      jackknife groups, and within a group into "entries", one per
//      distinct energy e (-0.0 counts as 0.0 and is stored as 0.0; a NaN
//      energy is an entry of its own), in ascending order of e, NaNs last
//      in input order.  An entry holds n, the number of its points, and
//      s1, s2, s4, the sums of o, o*o and (o*(o*o))*o over its points in
//      input order, each starting from 0.0.
//   2. For beta', with d = beta' - beta, xmax is the largest of
//      -(d*e) over the distinct energies that is not NaN (NaN when there
//      is none), and an entry of energy e has the weight
//      w = exp(-(d*e) - xmax), we = w*e, we2 = w*(e*e),
//      we3 = w*((e*e)*e), we4 = w*(((e*e)*e)*e), with exp the
//      exponential of fastexp.h (within 1.5 ulp of e^x, 0.0 below -746);
//      in a group whose numbers are all finite (e, ((e*e)*e)*e, s1, s2,
//      s4) the entries of weight 0.0 are passed over, which leaves every
//      sum as it is.
//   3. The twelve sums of a group start from 0.0 and add, entry by entry in
//      the order of 1., W += w*n, O += w*s1, O2 += w*s2, O4 += w*s4,
//      E += we*n, E2 += we2*n, E4 += we4*n, OE += we*s1, O2E += we*s2,
//      O4E += we*s4, then W2 += (w*w)*n for the effective sample and
//      E3 += we3*n for the slope of CV.
//   4. The sums of the complement of group k are P(k-1) + S(k+1), with
//      P(j) = ((0.0 + G(1)) + G(2)) + ... + G(j) and
//      S(j) = ((0.0 + G(JACK)) + G(JACK-1)) + ... + G(j), G(g) the sums
//      of group g, P(0) = S(JACK+1) = 0.0; the sums of the whole sample
//      are P(JACK).
//   5. A complement whose W is 0.0 (every weight underflowed: its group
//      held all the weight) is formed again as in 2. to 4., with xmax
//      the largest -(d*e) over the energies of its own groups.
// The weights are the same bits whether they are formed once per distinct
// energy or once per entry; the program picks whichever is cheaper, and
// forms the sums of four groups at once in the lanes of a vector, each
// lane in its own group's order.  The sign of a NaN is not part of this
// order (see plain_nans).
#ifndef ROVA_JACKREW_H
#define ROVA_JACKREW_H

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "memory.h"
#include "narrow.h"
#include "notices.h"
#include "parallel.h"
#include "rova-rar.h"

// ---- Memory ----
// Every array of jackrew comes from the core's allocation path
// (rova::allocate), so that memory the system refuses, or a test refuses
// with rova::refuse_allocations, is seen as such.  A refusal raises
// std::bad_alloc inside the library only: every routine below that
// allocates catches it, gives back what it holds, and returns
// rova::no_memory() (or ListError::no_memory); nothing escapes to the
// caller.
template <class T>
struct CoreAllocator {
  using value_type = T;
  CoreAllocator() = default;
  template <class U>
  CoreAllocator(const CoreAllocator<U> &) {}
  T *allocate(std::size_t n) {
    void *p = rova::allocate(n, sizeof(T), false);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, std::size_t) { rova::release(p); }
  friend bool operator==(const CoreAllocator &, const CoreAllocator &) { return true; }
};
template <class T>
using Array = std::vector<T, CoreAllocator<T>>;

// f()'s Status, or rova::no_memory() when f could not have an array (a
// size beyond what a vector holds counts as refused memory).
template <class F>
Status guard_memory(F &&f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return rova::no_memory();
  } catch (const std::length_error &) {
    return rova::no_memory();
  }
}

// ---- The list of beta' values ----
constexpr long max_beta_values = 100000;

enum class ListError {
  none,
  bad_item,   // empty, not a number, not finite, or a range that goes away from TO
  zero_step,  // a range with STEP 0
  too_many,   // more than max_beta_values values in all
  no_memory,  // the values could not be stored
};

// Parses LIST, comma-separated items, each a number or FROM:TO:STEP
// (numbers as std::from_chars reads them, with an optional leading '+';
// every number finite).  A range gives FROM + i*STEP for i = 0, 1, ...,
// n-1, each the double nearest to that decimal formed exactly from the
// digits as typed (the binary FROM + i*STEP, i converted to double, where
// FROM and STEP aligned need more than 400 digits), with n - 1 the largest i
// for which i*STEP does not pass TO - FROM by more than half a step:
// n = floor((TO - FROM)/STEP + 0.5) + 1, at least 1.  Values are appended
// to `values` in the order of the list.  A range value within 1e-9 steps
// of `snap` (jackrew passes the -b value) and within 1e-9*|snap| of it
// (for snap 0: within the rounding of FROM + i*STEP) is `snap` itself, so
// that a range through beta meets it where beta has more digits than
// the range (0.430000000001 in 0.4:0.46:0.005), and a coarse range does not
// swallow a value far from beta.  On an error `bad` (when not null)
// points to the first character of the item at fault.
ListError parse_beta_list(const char *list, Array<double> &values, const char **bad,
                          double snap = NAN);

// beta' as the reports print it: beta_text (notices.h).

// ---- The sample by group and energy ----
struct EnergyTable {
  int jack = 0;
  long nused = 0;
  Array<double> level;        // the distinct energies, ascending, NaNs last
  Array<long> first;          // entries of group g (0-based) are [first[g], first[g+1])
  Array<int> entry_level;     // per entry: its index into level
  Array<double> e, n, s1, s2, s4;  // per entry: energy, count and sums of o, o^2, o^4
  bool single = false;             // every entry holds one point
  Array<unsigned char> group_finite;  // per group: e, e^4, s1, s2, s4 all finite
  // The distinct energy of least size that is not NaN (NaN when there is
  // none): the energy of the padding entries when the sums of four groups
  // of unequal length are formed at once (weight at most 1, n and the
  // sums 0.0, so that they add only zeros).  When its fourth power
  // overflows, the groups are summed one by one.
  double pad = NAN;
};

// The entries of the used points edat[1..jack*binw], odat[...] (handles
// as start_analysis gives them), in the order described above.  Integer
// energies of a modest span are counted in place; anything else is sorted.
// build_table_sorted always sorts; both give the same table in *t.  On
// rova::no_memory() *t holds no entries.
// The sort goes group by group over x's threads (the same table for
// every thread count); the counting is one pass on the calling thread.
Status build_table(const double *edat, const double *odat, int jack, int binw, EnergyTable *t,
                   const rova::Execution &x = rova::Execution{});
Status build_table_sorted(const double *edat, const double *odat, int jack, int binw,
                          EnergyTable *t, const rova::Execution &x = rova::Execution{});
// build_table's counting on a sample kept in `width` (narrow.h:
// start_analysis_narrow), read through sample_pairs; the same table.
// *counted false, and *t untouched, when the energies are not integers of
// a modest span (then widen the sample and call build_table).
Status build_table_narrow(const double *edat, const double *odat, SampleWidth width, int jack,
                          int binw, EnergyTable *t, bool *counted);

// ---- Reweighting ----
// The twelve weighted sums of a group, a complement or the whole sample.
struct WeightedSums {
  double W, O, O2, O4, E, E2, E4, OE, O2E, O4E, W2, E3;
};

// What one beta' gives: the sums of each complement, comp[1..jack]
// (comp[0] unused), of the whole sample, of each group, and the effective
// sample (full.W*full.W)/full.W2.  Its arrays keep their size from call to
// call, so that only the first call for a table allocates.
struct Reweighted {
  Array<WeightedSums> comp;
  WeightedSums full;
  double ess;
  Array<WeightedSums> group;  // the sums of group g in group[g-1]
};

enum class WeightMode { automatic, per_level, per_entry };

// The sums for beta' - beta = d, in the order described above; `scratch`
// is working storage that keeps its size from call to call.  On
// rova::no_memory() `out` holds nothing promised.
Status reweight(const EnergyTable &t, double d, Reweighted &out, Array<double> &scratch,
                WeightMode mode = WeightMode::automatic);

// ---- The list over threads ----
// Working storage of reweight_values, one set per worker, kept from call
// to call: the weights' scratch, and the 17 group arrays and complement
// weights of reweighted_estimates.
struct ValuesWork {
  Array<Array<double>> scratch;
  Array<Array<double>> groups;  // 18 handles over [1..JACK] each
};

// Sizes everything reweight_values needs for `batch` values of the
// table's list at a time on x's threads, so that no later call allocates:
// work, and rw[0..batch-1] (each Reweighted's comp and group).  On
// rova::no_memory() nothing is promised.
Status prepare_values(const EnergyTable &t, long batch, const rova::Execution &x,
                      ValuesWork &work, Reweighted *rw);

// For values[i], i in [0, count): the sums of reweight (beta' - beta =
// values[i] - beta) into rw[i], and its line into lines[i], the line
// reweighted_estimates gives with plain_nans applied, or `at_beta`
// itself where values[i] equals beta (jackstat's line there).  The values
// are spread over x's threads, each its own item; every result is the
// same bits as one call of reweight and reweighted_estimates.  count is
// at most the batch of prepare_values, which must have been called with
// the same x and table.  Returns the first failure (rova::no_memory(), or
// Fault::cancelled when x's check asked to stop).
Status reweight_values(const Settings &s, const EnergyTable &t, const double *values, long count,
                       const JackEstimates &at_beta, const rova::Execution &x, ValuesWork &work,
                       Reweighted *rw, JackEstimates *lines);

// The ten estimates for beta' from the complement sums of `rw`: the
// moment arrays of `mom` (handles over [1..JACK]) are filled with the
// complement sums and compute_estimates_weighted does the rest, CV scaled
// by beta_prime*NE*beta_prime.  wsum is a handle over [1..JACK].
JackEstimates reweighted_estimates(const Settings &s, const Reweighted &rw, double beta_prime,
                                   const Moments &mom, const Estimators &est, double *wsum);

// Every NaN of r made the positive quiet NaN, printed as "nan".  When two
// NaNs of opposite signs meet in an addition or a product, the sign of
// the result follows the operand order of the machine code, which the
// compiler may choose for these commutative operations; the reweighted
// lines and the peak lines go through this so that they print the same on
// every build.  (The line at beta itself is jackstat's, whose NaN signs
// jackstat keeps fixed.)
void plain_nans(JackEstimates &r);

// CV and CHI of one set of sums at beta_prime, as compute_estimates
// forms the per-group values and scales the means: the averages
// normalised by N and NE, then (E2 - E1*E1)*(beta_prime*NE*beta_prime)
// and (O2 - O1*O1)*M.
void cv_chi_of(const Settings &st, const WeightedSums &s, double beta_prime, double *cv,
               double *chi);

// The slopes of those two curves with respect to beta', from the same
// sums (E3 included); see reweight.cpp for the formulas.
void cv_chi_slopes(const Settings &st, const WeightedSums &s, double beta_prime, double *dcv,
                   double *dchi);

// ---- Peaks ----
// The full-sample curves of CV and CHI (cv_chi_of on the sums of the
// whole sample) and the same curves of each complement.  While the list
// is worked through, track_peaks keeps for each curve, in slot 0 for the
// whole sample and slot k for complement k, the largest value met and
// the index of its list value (the first of equal largest values; NaN
// values never count; index -1 while none is met).
struct PeakTrack {
  Array<double> best;
  Array<long> at;
  double least;  // the smallest value of the whole sample's curve met (NaN: none)
};
Status start_peaks(PeakTrack track[2], int jack);
void track_peaks(const Settings &s, PeakTrack track[2], long i, const Reweighted &rw,
                 double beta_prime);

struct Peak {
  bool inside;       // false: no peak inside the list's range
  bool flat;         // the curve is flat over the list (and so has no peak)
  double lo, hi;     // the range of the list values
  double at, dat;    // beta' of the maximum and its jackknife error
  double max, dmax;  // the maximum and its jackknife error (NaNs positive)
};

// For CV (peaks[0]) and CHI (peaks[1]), on curves evaluated apart from
// the printed lines (see peak.cpp: from sums of each curve's own, by
// distinct energy where that is smaller than the table, with the energy
// about a reference energy, so that the peak does not move when a
// constant is added to every energy): the full-sample curve at every list
// value; when its best value lies inside the list's range and the curve
// is not flat (its values differ by more than 1e-10 of their size; for
// CHI, of M<O^2>/N^2), the maximum refined between the neighbouring list
// values to 1e-9 in beta' (the zero of its slope by false position with
// bisection as a safeguard; Brent's maximiser on the values where the
// slope does not change sign); the same refinement on each complement's
// curve from its own best list value in `track`; and the errors of both,
// from the complement values by jackstat's formula
// sqrt(sum_k (x_k - mean)^2).  beta0 is the -b value.
// With slots given, the refined positions and maxima of every slot as
// well (slot 0 the whole sample, k complement k; NaN where a slot has no
// peak).
struct PeakSlots {
  Array<double> at[2], max[2];
};
// The complements' refinements are spread over x's threads (each
// complement's search its own item, with scratch of its worker's); the
// results are the same bits for every thread count.
// Where the curves go by entry (nearly every point its own energy) on a
// table of at least 4096 entries, the complements' curves come from
// power series about the list values, one pass over the table per list
// value a search comes near (see peak.cpp), and agree with the direct
// evaluation to rounding; `curves` forces either way (for the tests).
// The whole sample's curve is evaluated directly either way.
enum class PeakCurves { automatic, direct, series };
Status find_peaks(const Settings &s, const EnergyTable &t, double beta0,
                  const Array<double> &values, const PeakTrack track[2], Peak peaks[2],
                  PeakSlots *slots = nullptr, const rova::Execution &x = rova::Execution{},
                  PeakCurves curves = PeakCurves::automatic);

// The same for curves whose items come from elsewhere (several runs
// combined, say): items gives the items of slot k (0 the
// whole sample, k = 1..jack complement k), each an energy e, a count n
// (items of count 0 are passed over), the sums s1, s2 of O and O^2, and,
// when logw is not null, an exponent of its own: at beta' the item weighs
// exp(-(beta' - beta0)*(e - r) + logw).  r is the reference energy of the
// slopes' central moments (a distinct energy next to the mean).
// items(ctx, k, worker, out) fills out from room of that worker: the
// arrays stay valid until the next call with the same worker.  The whole
// sample (k = 0) is asked with worker 0 and its arrays are read for the
// whole call; complement k with worker 1 + w, w the worker of x's
// threads that searches it (w < rova::workers_for(x, jack)), so the
// caller keeps 1 + workers_for(x, jack) rooms.  The complements' searches
// are spread over x's threads as in find_peaks, the same bits for every
// thread count; items is called from those threads at once (for
// different workers) and may throw std::bad_alloc, which comes back as
// the allocation-failure status.
struct CurveItems {
  const double *e, *n, *s1, *s2, *logw;
  std::size_t count;
};
using ItemsAt = void (*)(void *ctx, int slot, int worker, CurveItems *out);
Status find_peaks_of(const Settings &s, int jack, double beta0, double r, ItemsAt items,
                     void *ctx, const Array<double> &values, const PeakTrack track[2],
                     Peak peaks[2], PeakSlots *slots = nullptr,
                     const rova::Execution &x = rova::Execution{});

// ---- What both reweighting programs print ----
// The message on a bad -B list (the item at `bad` quoted, up to its comma).
void list_message(ListError e, const char *bad, char *text, std::size_t size);
// The -B list `list` parsed into values as parse_beta_list parses it, for
// the programs and the library's callers alike: a bad list is
// Fault::bad_input with list_message's text (Form::exiting), memory that
// cannot be had rova::no_memory().
Status beta_values(const char *list, Array<double> &values, double snap = NAN);
// A peak line: "# peak CV  beta= B dB  max= X dX", or "none inside [lo, hi]".
int print_peak(std::FILE *out, const char *name, const Peak &p);
// The writer of jackrew's report (and of jackmulti's curve): the result
// line at beta' b, labelled with beta_text (after jackstat's header,
// print_header); the two peak lines, CV then CHI.  0, or -1 on a write
// error.
int write_rew_line(std::FILE *out, const Settings &s, long binw, double b, const JackEstimates &r);
int write_peak_lines(std::FILE *out, const Peak peaks[2]);
// The ten values E, CV, ..., COV of one set of sums at beta_prime, formed
// as compute_estimates forms a group's values and scales the means.
void values_of_sums(const Settings &s, const WeightedSums &w, double beta_prime, double v[10]);
// -J: a title line, then for one beta' the lines "beta' k E CV O CHI BC
// BCD LO LOD EC COV", k = 0 the whole sample and k = 1..JACK the
// complements, every number with 17 significant digits; the peaks of each
// slot as "# peak CV k B X" and "# peak CHI k B X".  0, or -1 on a write
// error.
int print_complement_title(std::FILE *out);
int print_complement_values(std::FILE *out, const Settings &s, double beta_prime,
                            const Reweighted &rw);
int print_complement_peaks(std::FILE *out, const PeakSlots &slots);

// Brent's maximiser (R. P. Brent, Algorithms for Minimization without
// Derivatives, 1973, ch. 5: golden section with parabolic steps) of f
// over [a, b], started at x0 in [a, b], to tol in x; returns the
// abscissa of the largest value found, and that value in *fmax.
double maximise(double (*f)(double, void *), void *ctx, double a, double x0, double b,
                double tol, double *fmax);

#endif  // ROVA_JACKREW_H
