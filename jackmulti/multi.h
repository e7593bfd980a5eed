// multi.h - several runs of one lattice combined into one curve
// (multiple-histogram reweighting), with jackknife errors.
//
// Runs r = 0..R-1 were simulated at beta_r; run r is split into JACK
// groups of binw_r pairs as jackstat splits its sample, and every pair of
// run r counts 1/g_r (g_r = 1, or the statistical inefficiency of the run).
// The dimensionless free energies f_r (f_0 = 0) solve
//   f_s = -ln sum_x exp(-beta_s E_x) / D(E_x),
//   D(E) = sum_t n_t exp(f_t - beta_t E),
// over the pairs x of all runs (each counting 1/g of its run), n_t the
// pairs of run t over g_t.  At beta' a pair weighs exp(-beta' E)/D(E); the
// weight depends on E only, so the work goes per distinct energy of all
// runs pooled.  A jackknife complement k is every run without its group k;
// its free energies are solved afresh.
//
// Everything here takes its settings as arguments and returns a Status;
// every block comes from memory.h.  The calls that take a rova::Execution
// spread their items (the complements, the beta' values, the pairs of
// neighbouring runs) over its threads with parallel.h; every result is
// the same bits for every thread count.
#ifndef ROVA_MULTI_H
#define ROVA_MULTI_H

#include <cstdio>
#include <vector>

#include "jackrew.h"
#include "parallel.h"
#include "rova-rar.h"

namespace multi {

// ---- The free-energy equations ----
// The pooled histogram of R runs: L distinct energies E[0..L-1] in rising
// order, with counts c[0..L-1] >= 0 (sums of 1/g over the pairs at that
// energy; an energy of count 0 is left out), runs at beta[0..R-1] with
// n[0..R-1] > 0 pairs over g; every number finite.  On entry f[0..R-1] is
// the start: f = 0 everywhere asks for the start of thermodynamic
// integration, anything else is taken as it is (the complements start from
// the solution of the whole sample).  On return the solution with f[0] =
// 0 and the residual max_s |r_s|, r_s = ln(n_s/A_s) - ln(n_0/A_0) with
// A_s = sum_l c_l n_s exp(f_s - beta_s E_l)/D(E_l) (the change of f_s that
// one more self-consistent step would make), below `tolerance`.  The
// solve works about solve_reference(L, E, c): an offset added to every
// energy moves f_s by (beta_s - beta_0) times it and nothing else (bit for
// bit in the solve where the energies less the reference are exact).
// Work per Newton step: O(R^2 L + R^3), or O(R L^2 + L^3) with fewer
// levels than runs; memory O(R^2 + L), and R L more in that case.
// Fails (Fault::bad_input) on an input that is not finite or out of range
// (named), and where the residual stays above the tolerance: the message
// names the two runs, neighbours in beta, across which the runs are bound
// least (by their betas and names[r], the runs' files, when names is not
// null, else their numbers).
struct SolveInfo {
  int newton_steps;
  int plain_steps;  // self-consistent steps after Newton's method stalled
  double residual;
};
constexpr double solve_tolerance = 1e-12;
Status solve_free_energies(int R, const double *beta, const double *n, long L, const double *E,
                           const double *c, double *f, double tolerance, SolveInfo *info,
                           const char *const *names = nullptr);
// The reference energy of the solve: the level at which the cumulative
// count of E[0..L-1] (levels of count > 0) reaches half the total.
double solve_reference(long L, const double *E, const double *c);
// The solve itself, about the energy E0: h_t = f_t - (beta_t - beta_0) E0
// is the start on entry (all 0: the integrated start) and the solution on
// return (h_0 = 0); the equations are those above with E_l - E0 for E_l.
// solve_free_energies is this with E0 = solve_reference(L, E, c).
Status solve_about(int R, const double *beta, const double *n, long L, const double *E,
                   const double *c, double E0, double *h, double tolerance, SolveInfo *info,
                   const char *const *names = nullptr);

// ln D(E_l) about E0 for every level, ln sum_t n_t exp(h_t - beta_t (E_l
// - E0)), from h, beta and n (log-sum-exp with the largest term factored
// out): lnD[0..L-1].  With h the f of the solve and E0 = 0 it is ln D;
// with solve_about's h about E0 it is ln D + beta_0 E0, a constant that
// every weight's normalisation takes out, and it holds its digits however
// far the energies lie from 0 (E_l - E0 is exact for lattice energies).
void log_denominators(int R, const double *beta, const double *n, const double *h, long L,
                      const double *E, double E0, double *lnD);

// ---- The pooled sample ----
// One run as read.  The pool reads its table's level, first,
// entry_level, n, s1, s2 and s4.
struct RunInput {
  double beta;
  double g;             // 1/g is what each pair counts
  const EnergyTable *t;  // the run's table (jackrew's), JACK groups of binw pairs
  int binw;
};

// The entries of all runs by jackknife group and distinct energy: group g
// (0-based) holds [first[g], first[g+1]), one entry per energy met in the
// group of any run, ascending; each entry holds the sums over the runs in
// run order of the terms of jackrew's table times 1/g_r (n: pairs/g,
// n2: pairs/g^2, s1, s2, s4: sums of o, o^2, o^4 over g).  level[] are the
// distinct energies of all runs, ascending.  size[r] = nused_r/g_r and
// csize[r] = (JACK-1)*binw_r/g_r are the n_t of the full sample and of a
// complement.
struct Pool {
  int runs = 0, jack = 0;
  long nlevel = 0, nentry = 0;
  double *level = nullptr;
  long *first = nullptr;  // [jack+1]
  long *lev = nullptr;    // per entry: its index into level
  double *n = nullptr, *n2 = nullptr, *s1 = nullptr, *s2 = nullptr, *s4 = nullptr;
  double *beta = nullptr, *size = nullptr, *csize = nullptr;  // per run
  long *nused = nullptr;                                      // per run: JACK*binw_r
  // The energy that the solve and every weight work about:
  // solve_reference of the whole sample's counts (0 in an empty pool), so
  // that an offset added to every energy changes no weight.
  double ref = 0.0;
};
Status build_pool(const RunInput *runs, int R, int jack, Pool *p);
void free_pool(Pool *p);
// The same pool one run at a time, so that only one run's table is held:
// start_pool makes an empty pool for R runs, fold_run adds `one` (the
// pool of run r alone, build_pool with R = 1) as run r.  Folding runs 0,
// 1, ..., R-1 in order gives build_pool's pool of all of them bit for
// bit.  On a failure *acc is as it was.
Status start_pool(int R, int jack, Pool *p);
Status fold_run(Pool *acc, const Pool &one, int r);

// The counts per level of slot k: 0 the whole sample, k = 1..JACK the
// complement of group k (sums over the groups in ascending order).
void slot_counts(const Pool &p, int k, double *c);

// ---- The solution for every slot ----
// f of the whole sample (slot 0) and of each complement (slot k):
// f[k*R + r], and the same about the pool's ref, h[k*R + r] = f - (beta_r -
// beta_0) ref as solve_about gives it (f is formed from h).  lnD holds ln
// D about ref (log_denominators with h and ref): every exponent of a
// weight is formed from h, E_l - ref and this lnD, which an energy offset
// leaves as they are.  solve_all solves slot 0 from the integrated start and each
// complement from slot 0's solution, the complements spread over x's
// threads (each its own solve: the same f for every thread count).  A
// failure is that of the lowest slot that fails; names (null, or one file
// name per run) go into the message of a solve that fails.
struct Solution {
  int runs = 0, jack = 0;
  double *f = nullptr;  // [(jack+1)*runs]
  double *h = nullptr;  // [(jack+1)*runs]
  double *lnD = nullptr;  // [(jack+1)*nlevel] when cached, else null
  SolveInfo worst{};      // the largest residual, the most steps
};
Status solve_all(const Pool &p, Solution *sol, const rova::Execution &x = {},
                 const char *const *names = nullptr);
void free_solution(Solution *sol);

// ln D_k(E_l) of slot k about p.ref: the row kept in sol.lnD, or formed into
// room[0..nlevel-1] when the rows are not kept.
const double *slot_denominators(const Pool &p, const Solution &sol, int k, double *room);

// The twelve weighted sums of jackrew's WeightedSums for slot k at
// beta_prime[0..count-1] from the slot's lnD (about p.ref): each pair weighs
// exp(-beta'(E - ref) - lnD_k(E) - shift)/g_r, the shift making the largest
// weight over the energies of the slot 1, exp being fastexp's.  w holds
// 4*nlevel doubles (nlevel when count is 1).  With run given,
// run->check() before every beta' (out is then incomplete when it is
// true).  The same bits at every instruction-set level, and the same as
// slot_sums_plain at each value (the plain form the tests hold it to).
void slot_sums_with(const Pool &p, int k, const double *lnD, const double *beta_prime,
                    long count, double *w, WeightedSums *out, const rova::Run *run);
void slot_sums_plain(const Pool &p, int k, const double *lnD, double beta_prime, double *w,
                     WeightedSums *out);
// The same with lnD from slot_denominators; scratch holds at least
// 5*nlevel doubles.
void slot_sums(const Pool &p, const Solution &sol, int k, double beta_prime, double *scratch,
               WeightedSums *out);
// The same at beta_prime[0..count-1] into out[0..count-1], ln D_k formed
// once for all of them.
void slot_sums_at(const Pool &p, const Solution &sol, int k, const double *beta_prime,
                  int count, double *scratch, WeightedSums *out);
// All slots at once into rw (comp[1..JACK], full, ess).
void reweight_multi(const Pool &p, const Solution &sol, double beta_prime, double *scratch,
                    Reweighted &rw);

// The items of slot k for jackrew's peak finder: per pooled level its
// energy, the count and the sums of o and o^2 of the slot's pairs there,
// and the exponent -ln D_k(E) about p.ref (the curve is then found with
// beta0 = 0; the constant by which it differs from -ln D goes with the
// normalisation).
// room holds 4*nlevel doubles and backs the arrays.
void slot_items(const Pool &p, const Solution &sol, int k, double *room, CurveItems *out);
// A level next to the mean energy of the whole sample.
double reference_energy(const Pool &p);

// The overlap of runs r and s with the other runs left out: the entry
// O_rs = n_s sum_x w_r(x) w_s(x) of the overlap matrix of the two runs
// alone (w_t their weights at beta_t normalised to sum 1 over their
// pairs), estimated from the pairs of all runs with the whole sample's
// free energies.  1/2 for two identical runs of equal length however
// many runs there are; MBAR's overlap matrix itself when R = 2.
// scratch as for slot_sums; pair_overlap takes the whole sample's counts
// c (slot_counts of slot 0) and lnD.
double overlap(const Pool &p, const Solution &sol, int r, int s, double *scratch);
double pair_overlap(const Pool &p, const Solution &sol, int r, int s, const double *c,
                    const double *lnD);

// jackstat's error over slots 1..JACK of x[k*stride + r]; buf holds
// jack + 1 doubles.
double slot_error(const double *x, int jack, int stride, int r, double *buf);

// ---- Crossings of the Binder ratio of two sets ----
struct Crossing {
  double at, dat;    // beta' of the zero of BC_A - BC_B and its error
  double value, dvalue;  // BC_A there and its error
};
// BC (= <O^4>/<O^2>^2 of the normalised means) of slot k of a set at x;
// scratch as for slot_sums, w for bc_with nlevel doubles.
double bc_at(const Settings &s, const Pool &p, const Solution &sol, int k, double x,
             double *scratch);
double bc_with(const Settings &s, const Pool &p, int k, const double *lnD, double x, double *w);
// The zero of the difference of slot k of set A and slot k of set B
// between lo and hi (the difference changes sign there), to tol in beta';
// NaN when it does not change sign.  scratch holds 6*L doubles, L the
// larger nlevel of the two; the _with form takes both slots' lnD and w of
// L doubles.
double refine_crossing(const Settings &s, const Pool &pa, const Solution &sa, const Pool &pb,
                       const Solution &sb, int k, double lo, double hi, double tol,
                       double *scratch);
double refine_crossing_with(const Settings &s, const Pool &pa, const double *lnDa,
                            const Pool &pb, const double *lnDb, int k, double lo, double hi,
                            double tol, double *w);


// ---- One set of runs, from samples to the curve ----
// The runs of one lattice as the program and the interface combine them:
// each run's grouping and weight, the pool and the solution.  start_set
// makes room for R runs, add_run takes run r from its jackstat analysis
// and folds its table into the pool (runs are added in order 0..R-1, so
// that only one table is held at a time), combine_set solves every slot;
// free_set gives everything back (and may be called on a set that failed
// half way).
struct RunSet {
  int R = 0;
  double *beta = nullptr;  // per run
  double *g = nullptr;     // per run: 1, or 2 tau_int of E with weighing
  int *binw = nullptr;     // per run
  Pool pool;
  Solution sol;
  long largest = 0;  // the used pairs of the largest run
  long binw_sum = 0;  // summed over the runs: the pairs of all runs pass 2^31
};
Status start_set(int R, RunSet *set);
void free_set(RunSet *set);

// Run r at beta from `run` (started on s, wide or narrow): its used
// energies must be finite ("the energy of pair %ld is not finite"); with
// weigh its g from jacktau's Gamma method (S = 1.5; 1 when tau_int of E is
// not a finite positive number); its table built (the sample widened in
// place when the narrow table cannot count it).  *of_run (when not null)
// is true when the fault lies in the run's data rather than in the
// machine, so that a program names the run's file.
Status add_run(const Settings &s, bool weigh, int r, double beta, Analysis &run, RunSet *set,
               bool *of_run = nullptr);
Status combine_set(RunSet *set, int jack, const rova::Execution &x = {},
                   const char *const *names = nullptr);

// The smallest overlap of neighbouring runs in order of beta (a stable
// order for equal betas): min(O_rs, O_sr) of the two alone (overlap()),
// between runs lo and hi (beta of lo <= beta of hi); the pairs of
// neighbours spread over x's threads.  NaN, runs 0 and 0, when R < 2.
struct SmallestOverlap {
  double value;
  int lo, hi;
};
Status smallest_overlap(const RunSet &set, SmallestOverlap *out, const rova::Execution &x = {});

// A pair that carries an outsized share of a run's weight.  At beta_s a
// pair at E weighs w_s = exp(f_s - beta_s E - ln D(E)) (the weights of
// the pairs sum to 1 over the whole sample) and one pair of run t carries
// w_s/g_t; since D >= n_s exp(f_s - beta_s E), no pair can carry more
// than 1/(n_s g_t) where the weights hold their digits.  A pair whose
// energy lies so far from the others that -beta_s E and ln D cancel to
// nothing (E = 1e20 among lattice energies) comes out with a weight far
// above that bound, and one such pair moves every f.  For each run s,
// out[s] is the level of the largest w_s n_s when that exceeds
// heavy_factor (level -1 when none does), with its energy and w_s.  The
// bound holds for any f, so with no solution (set.sol.h null: the solve
// failed) h = 0 stands in and finds the same pairs; w_s is then not a
// share of anything (a program prints at most 1).
struct HeavyPair {
  long level;  // -1: none
  double energy;
  double weight;  // w_s as formed, NaN when it is not finite
};
constexpr double heavy_factor = 2.0;
Status heavy_pairs(const RunSet &set, HeavyPair *out, const rova::Execution &x = {});

// The curve of a set at every beta' of values: lines[i] the result line
// at values[i] (NaNs plain), ess[i] its effective sample; with peaks (two,
// CV then CHI) the peaks; with complements (a stream) the values of every
// slot as jackrew -J writes them, *complements_failed set when a write
// there failed.  lines and ess hold values.size() each.
struct CurveOut {
  JackEstimates *lines = nullptr;
  double *ess = nullptr;
  Peak *peaks = nullptr;
  std::FILE *complements = nullptr;
  bool complements_failed = false;
  // For the library's callers: with groups (when not null),
  // groups(groups_ctx, i, mom, est) once the estimates at values[i] are
  // formed, the per-group arrays (handles over [1..JACK]) holding the
  // values of every complement there (the moments normalised in place);
  // with slots (when not null, and peaks) the peaks of every slot.
  void (*groups)(void *ctx, std::size_t i, const Moments &mom, const Estimators &est) = nullptr;
  void *groups_ctx = nullptr;
  PeakSlots *slots = nullptr;
};
Status multi_curve(const Settings &s, const RunSet &set, const Array<double> &values,
                   CurveOut *out, const rova::Execution &x = {});

// The Binder ratios of two sets at every beta' of values and the
// crossings of their difference: rows[i] at values[i]; found[0..nfound)
// the crossings in ascending order, one for each sign change of the
// full-sample difference between neighbouring distinct values of the
// list sorted (room for values.size()).  A difference within 1e-12 of
// |BC_A| + |BC_B| counts as zero: a zero between a positive and a
// negative value is one crossing, zeros throughout (two identical sets)
// none.
struct CrossRow {
  double bcA, dbcA, bcB, dbcB, diff, ddiff;
  double essA, essB;
};
struct CrossOut {
  CrossRow *rows = nullptr;
  Crossing *found = nullptr;
  long nfound = 0;
  double lo = 0.0, hi = 0.0;  // the range of the list
  // With a stream: every crossing's lines "# crossing BC k B U S" for
  // k = 0..JACK (the crossing beta', BC of set A there and the slope
  // dBC/dbeta' of set A there, 17 significant digits), in the order of
  // found; complements_failed set when a write there failed.
  std::FILE *complements = nullptr;
  bool complements_failed = false;
  // For the library's callers (when not null, room for values.size()
  // crossings): slots[(c*JACK + k - 1)*2] the zero of complement k of
  // crossing c and BC_A there, k = 1..JACK (NaN where none was found).
  double *slots = nullptr;
};
Status multi_crossings(const Settings &s, const RunSet &A, const RunSet &B,
                       const Array<double> &values, CrossOut *out,
                       const rova::Execution &x = {});

// complements.cpp: the slope dBC/dbeta' of slot k of a set at x (NaN at
// a NaN x), and the crossing lines of -J for one crossing from the
// crossing beta' and BC of every slot, at[0..JACK] and value[0..JACK]
// (slot 0 the whole sample).  0, or -1 on a write error.
double bc_slope_at(const Settings &s, const Pool &p, const Solution &sol, int k, double x,
                   double *scratch);
int print_crossing_complements(std::FILE *out, const Settings &s, const Pool &pa,
                               const Solution &sa, const double *at, const double *value,
                               double *scratch);

}  // namespace multi

#endif  // ROVA_MULTI_H
