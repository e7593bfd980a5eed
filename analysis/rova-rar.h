// rova-rar.h - the pieces of jackstat: settings, sample input, jackknife
// accumulation, estimators and report.
//
// The settings are process-wide and written only at start-up
// (set_defaults, get_the_options, apply_fixups); everything after that
// reads them.  Arrays are OffsetVectors of the array library: handles over
// [1..JACK] for the per-group arrays and [1..maxdat] for the sample.
#ifndef ROVA_RAR_H
#define ROVA_RAR_H

#include <cstdio>

// ---- Settings (written at start-up, read-only afterwards) ----
extern int JACK;        // number of jackknife groups
extern double N;        // normalization of the observable (printed as NM)
extern double M;        // normalization of the fluctuations (factor of CHI)
extern double NE;       // normalization of the energy
extern double beta;     // inverse temperature, factor of the specific heat
extern int maxdat;      // largest number of pairs read
extern int VERBOSE;     // nonzero: four count columns in the report
extern char prog[200];  // base name of argv[0], at most 199 characters

// prog from argv[0]: its base name, `fallback` when argv[0] is missing
// or empty, cut to 199 characters.
void set_prog(const char *argv0, const char *fallback = "jackstat");
// The start values: JACK 10, N 1.0, M -1.0, NE 1.0, beta 1.0,
// maxdat -1, VERBOSE 0.
void set_defaults();
// Letters that a program beside jackstat takes on top of jackstat's own
// options: `letters` in getopt's syntax (e.g. "S:p:"), none of them one of
// jackstat's; `take` is called for each, in command-line order, with its
// argument (nullptr for a letter without one); `usage` stands in for
// jackstat's usage text and must not return.
struct MoreOptions {
  const char *letters;
  void (*take)(int letter, const char *arg);
  void (*usage)();
};

// Parses the options with getopt; calls usage() (more->usage when more is
// given) on -h, -? and on any option the parser rejects.  optind indexes
// the first operand afterwards.
void get_the_options(int argc, char **argv, const MoreOptions *more = nullptr);
// A zero or negative M becomes N (a NaN M stays); maxdat < 1 becomes
// 100000.
void apply_fixups();
// The input stream from the operands left behind optind: standard input
// when there is none, the one operand opened with mode "r" (locerr "Could
// not open data file" when that fails), locerr "Supply only one data file"
// for more than one.  The stream is never closed.
std::FILE *choose_input(int argc, char **argv);
// The usage text on standard error, exit status 1.
[[noreturn]] void usage();
// "prog: message Exiting...." on standard error, exit status 1.
[[noreturn]] void locerr(const char *message);

// ---- Sample input ----
// How reading ended.
enum class ReadEnd {
  end_of_stream,  // the stream ended after a complete pair (or was empty)
  maxdat_reached, // maxdat pairs were stored; nothing further was read
  not_a_number,   // an item that is not a number ended the pairs
  unpaired,       // the stream ended after a number without a partner
  read_error,     // the stream reported a read error
};

struct SampleRead {
  int ndat;     // complete pairs stored in edat[1..ndat], odat[1..ndat]
  ReadEnd end;
};

// Reads pairs (E, O) as fscanf(in, "%lg%lg", ...) does, storing E in
// edat[i] and O in odat[i] for i = 1, 2, ..., at most maxdat pairs.
// edat and odat are handles over [1..maxdat].
//
// read_sample_plain is the literal fscanf loop and serves as the oracle;
// read_sample is the fast block reader used by the program: same pairs,
// same bits, same end.
SampleRead read_sample_plain(std::FILE *in, double *edat, double *odat, int maxdat);
SampleRead read_sample(std::FILE *in, double *edat, double *odat, int maxdat);

// ---- Jackknife accumulation ----
// The nine moment arrays, each a handle over [1..JACK]; element k ends up
// holding the sum of its term over the complement of group k.
struct Moments {
  double *O, *O2, *O4, *OE, *O2E, *O4E, *E, *E2, *E4;
};

// Adds every used point j in [1..jack*binw] to element k of each moment
// array for every k in [1..jack] other than its own group (j-1)/binw + 1.
// Each element adds its points one by one in input order, one rounded
// double store per addition; the arrays must hold 0.0 on entry.
//
// accumulate_plain is the literal double loop (the oracle); accumulate is
// the fast version used by the program and gives the same bits.
void accumulate_plain(const double *edat, const double *odat, int jack, int binw,
                      const Moments &mom);
void accumulate(const double *edat, const double *odat, int jack, int binw,
                const Moments &mom);

// ---- Estimators ----
// The eight per-group estimator arrays, handles over [1..JACK].
struct Estimators {
  double *chiJ, *bcJ, *cvJ, *ecJ, *bcdJ, *loJ, *lodJ, *covJ;
};

// Ten estimates, each followed by its error, in report order.
struct JackEstimates {
  double E, dE, CV, dCV, O, dO, CHI, dCHI, BC, dBC,
         BCD, dBCD, LO, dLO, LOD, dLOD, EC, dEC, COV, dCOV;
};

// The nine averages of one sample or complement, normalized:
// the average of (O/N)^p (E/NE)^q for each moment.
struct MomentMeans {
  double O1, O2, O4, E1, E2, E4, OE, O2E, O4E;
};

// The ten per-group values in report order, E, CV, O, CHI, BC, BCD, LO,
// LOD, EC, COV, before the scaling of CV (by beta*NE*beta) and CHI (by M):
// E1, E2 - E1*E1, O1, O2 - O1*O1, O4/(O2*O2), ... with the operation order
// of compute_estimates, which uses this very routine for every group.
// Nothing is guarded.
void estimators_at(const MomentMeans &a, double value[10]);

// Normalizes the moments in place (element k becomes the average of
// (O/N)^p (E/NE)^q over the complement of group k, ncomp = (JACK-1)*binw
// points), fills element k of the estimator arrays for k in [1..JACK],
// and returns the jackknife means and errors (reads JACK, N, NE, M, beta).
// Needs JACK >= 1 and binw >= 1; zero divisors, roots of negative numbers,
// infinities and NaNs are not guarded and pass into the results.  CV, dCV
// are scaled by beta*NE*beta, CHI, dCHI by M.
JackEstimates compute_estimates(int binw, const Moments &mom, const Estimators &est);
// The same for weighted complements (reweighting to another beta):
// element k of each moment array holds the sum of w_i times its term over
// the complement of group k, and wsum[k] (a handle over [1..JACK]) the sum
// of the w_i.  Element k becomes that sum divided by the product formed
// from wsum[k] as compute_estimates forms it from ncomp; CV, dCV are
// scaled by cv_beta*NE*cv_beta.  With every wsum[k] equal to ncomp and
// cv_beta equal to beta, the results have the bits of compute_estimates.
JackEstimates compute_estimates_weighted(const double *wsum, double cv_beta, const Moments &mom,
                                         const Estimators &est);

// ---- Report ----
// Writes the sixteen report lines to out (reads NE, beta, N, M, JACK,
// VERBOSE); out is neither flushed nor closed.  Returns 0, or -1 when a
// write to out reported an error (a buffered stream may report it only
// when it is flushed).
int print_report(std::FILE *out, int binw, const JackEstimates &r);
// The two parts of the report, which print_report writes one after the
// other: the fifteen header lines (reads NE, beta, N, M, JACK, VERBOSE),
// and the result line with beta_shown in its first column in place of
// beta (reads JACK, VERBOSE).  Same return values as print_report.
int print_header(std::FILE *out, int binw);
int print_result_line(std::FILE *out, int binw, double beta_shown, const JackEstimates &r);

// ---- The start of a run ----
// What jackstat, and every program that analyses a sample as it does,
// holds once the sample is read: the nine moment and eight estimator
// arrays over [1..JACK] (all 0.0), the sample in edat[1..ndat] and
// odat[1..ndat] (handles over [1..maxdat]), and the bin width
// binw = ndat / JACK >= 1.
struct Analysis {
  Moments mom;
  Estimators est;
  double *edat, *odat;
  int ndat, binw;
};

// jackstat's steps from the checked settings to the accumulation: refuses
// JACK below 1 (locerr), allocates the nineteen arrays in jackstat's order
// (an array refused ends the run through kalvoerror), reads the sample
// from in (read_sample_plain when plain, else read_sample), reports on
// standard error how the reading ended (the maxdat warning, an early end;
// a read error ends the run through locerr), ends the run with the
// bin-width message and status 1 when there are fewer pairs than groups,
// and rewinds in.  The Analysis lives in static storage until the process
// ends, so that leak checkers see its blocks as live; call it once.
const Analysis &start_analysis(std::FILE *in, bool plain = false);

// jackstat's own run: start_analysis(in) followed by accumulate(edat,
// odat, JACK, binw, mom), with the same messages, exit statuses,
// allocations in the same order and the same moments bit for bit, but the
// sample kept narrow while it allows (fastpaths.h), so that fewer pages
// are touched.  On return mom holds the complement sums; edat and odat
// hold nothing promised and are not to be read.  Call it once, instead of
// start_analysis.
const Analysis &start_and_accumulate(std::FILE *in);

#endif  // ROVA_RAR_H
