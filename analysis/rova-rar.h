// rova-rar.h - the analysis core of jackstat: sample input, jackknife
// accumulation, estimators and report, on settings passed by the caller.
//
// Nothing here reads a process-wide setting, prints a message or ends the
// process: every routine takes its Settings (rova.h) and the failures come
// back as a Status with the message the programs print.  The program side
// (the option parser and its variables, the usage text, the messages on
// standard error) is cli.h.  Arrays are handles over [1..JACK] for the
// per-group arrays and over [1..maxdat] for the sample, laid out as the
// array library lays out its vectors (memory.h).
#ifndef ROVA_RAR_H
#define ROVA_RAR_H

#include <cstdio>

#include "formulas.h"
#include "rova.h"

using rova::JackEstimates;
using rova::MomentMeans;
using rova::Settings;
using rova::Status;

// ---- Sample input ----
// How reading ended.
enum class ReadEnd {
  end_of_stream,  // the stream ended after a complete pair (or was empty)
  maxdat_reached, // maxdat pairs were stored; nothing further was read
  not_a_number,   // an item that is not a number ended the pairs
  unpaired,       // the stream ended after a number without a partner
  read_error,     // the stream reported a read error
  // The line reader (read_sample_lines) only:
  line_items,         // line `line` holds `items` items: not two, or fewer than the columns
  line_not_a_number,  // the item in column `column` of line `line` is not a number
};

struct SampleRead {
  int ndat;     // complete pairs stored in edat[1..ndat], odat[1..ndat]
  ReadEnd end;
  long line = 0;   // line_items, line_not_a_number: the line, from 1
  int items = 0;   // line_items: the items of that line
  int column = 0;  // line_not_a_number: the column, from 1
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
enum class SampleWidth;  // below

// read_sample over a stream of any length in constant memory: edat and
// odat (handles over [1..chunk]) are a window that take(ctx, chunk,
// width) is given each time it is full, the reading going on into it from
// pair 1.  The window holds its pairs as narrow as their values allow
// (narrow.h: sample_pairs gives them as doubles, the width growing, never
// shrinking, as the stream goes on).  On return edat[1..ndat],
// odat[1..ndat] hold the pairs after the last full window in *width, and
// end is how the stream ended (never maxdat_reached); ndat counts only
// those last pairs.  The stream is read in blocks of `block` bytes (0:
// read_sample's), each read waiting until the block is full or the stream
// ends: a small block hands the pairs of a slow writer on sooner.
SampleRead read_sample_chunked(std::FILE *in, double *edat, double *odat, int chunk,
                               void (*take)(void *ctx, int count, SampleWidth width), void *ctx,
                               SampleWidth *width, std::size_t block = 0);

// The columns the line reader takes E and O from, counted from 1 (jacktau,
// jackrew and jackmulti's -c E,O); {0, 0}: lines of exactly two numbers.
using rova::Columns;

// The message for a reading that the line reader refused (line_items,
// line_not_a_number), into text: "line 3 holds 3 items, not two numbers
// (give the columns of E and O with -c I,J)", "line 3 holds 2 items,
// fewer than -c 2,3 asks for", "line 3: item 2 is not a number", "line 3:
// column 3 is not a number"; false, with text empty, for any other end.
bool line_message(const SampleRead &got, const Columns &c, char *text, std::size_t size);

// The notice the programs print on standard error after "prog: " for how
// a reading ended ("Only 100000 data read. Use -d option for more.", ...),
// into text (at least 128 bytes); false, with text empty, when the end
// needs none (the end of the stream; a read error is a Status).
bool reading_notice(const SampleRead &got, char *text, std::size_t size);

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
// the fast version (at the level of isa.h) and gives the same bits.
void accumulate_plain(const double *edat, const double *odat, int jack, int binw,
                      const Moments &mom);
void accumulate(const double *edat, const double *odat, int jack, int binw,
                const Moments &mom);

// ---- Estimators ----
// The eight per-group estimator arrays, handles over [1..JACK].
struct Estimators {
  double *chiJ, *bcJ, *cvJ, *ecJ, *bcdJ, *loJ, *lodJ, *covJ;
};

// The ten per-group values in report order, E, CV, O, CHI, BC, BCD, LO,
// LOD, EC, COV, before the scaling of CV (by beta*NE*beta) and CHI (by M):
// E1, E2 - E1*E1, O1, O2 - O1*O1, O4/(O2*O2), ... with the operation order
// of compute_estimates, which uses this very routine for every group.
// Nothing is guarded.
void estimators_at(const MomentMeans &a, double value[10]);
// The same values with CV and CHI scaled as compute_estimates scales its
// means: CV by cv_beta*NE*cv_beta, CHI by M.
void scaled_estimators_at(const Settings &s, double cv_beta, const MomentMeans &a,
                          double value[10]);

// Normalizes the moments in place (element k becomes the average of
// (O/N)^p (E/NE)^q over the complement of group k, ncomp = (JACK-1)*binw
// points), fills element k of the estimator arrays for k in [1..JACK],
// and returns the jackknife means and errors.  Needs s.JACK >= 1 and
// binw >= 1; zero divisors, roots of negative numbers, infinities and NaNs
// are not guarded and pass into the results.  CV, dCV are scaled by
// beta*NE*beta, CHI, dCHI by M.
JackEstimates compute_estimates(const Settings &s, int binw, const Moments &mom,
                                const Estimators &est);
// The same for weighted complements (reweighting to another beta):
// element k of each moment array holds the sum of w_i times its term over
// the complement of group k, and wsum[k] (a handle over [1..JACK]) the sum
// of the w_i.  Element k becomes that sum divided by the product formed
// from wsum[k] as compute_estimates forms it from ncomp; CV, dCV are
// scaled by cv_beta*NE*cv_beta.  With every wsum[k] equal to ncomp and
// cv_beta equal to beta, the results have the bits of compute_estimates.
JackEstimates compute_estimates_weighted(const Settings &s, const double *wsum, double cv_beta,
                                         const Moments &mom, const Estimators &est);

// ---- Report ----
// Writes the sixteen report lines to out (from NE, beta, N, M, JACK,
// VERBOSE of s); out is neither flushed nor closed.  Returns 0, or -1 when
// a write to out reported an error (a buffered stream may report it only
// when it is flushed).
int print_report(const Settings &s, std::FILE *out, long binw, const JackEstimates &r);
// The two parts of the report, which print_report writes one after the
// other: the fifteen header lines, and the result line with beta_shown in
// its first column in place of beta.  Same return values as print_report.
int print_header(const Settings &s, std::FILE *out, long binw);
// Lines first..last (1..15) of the header alone.
int print_header_lines(const Settings &s, std::FILE *out, long binw, int first, int last);
int print_result_line(const Settings &s, std::FILE *out, long binw, double beta_shown,
                      const JackEstimates &r);
// The same with the first column given as text (beta_shown is printed
// with "%lg").
int print_result_line(const Settings &s, std::FILE *out, long binw, const char *beta_text,
                      const JackEstimates &r);

// ---- The start of a run ----
// The width the sample is kept in (narrow.h).
enum class SampleWidth { i16, i32, f64 };

// The line reader: the pairs of a file of lines (fastread.cpp has the
// rules: blank lines and lines starting with '#' passed over; without
// columns every other line exactly two numbers, E then O; with columns at
// least the larger column, E and O from those), at most max_pairs, each
// number with the bits of read_sample's conversion.  Ends at the end of
// the stream, at max_pairs pairs (maxdat_reached), at a read error, or at
// the first line that breaks the rules (line_items, line_not_a_number,
// with the line and what is wrong; the pairs before it are stored).
// With width null the pairs are doubles in edat[i], odat[i]; else they
// are kept as narrow as read_sample_narrow keeps them, the width in
// *width.  edat and odat are handles over [1..max_pairs].
SampleRead read_sample_lines(std::FILE *in, double *edat, double *odat, int max_pairs,
                             const Columns &c, SampleWidth *width);

// What jackstat, and every program that analyses a sample as it does,
// holds once the sample is read: the nine moment and eight estimator
// arrays over [1..JACK] (all 0.0), the sample in edat[1..ndat] and
// odat[1..ndat] (handles over [1..maxdat]) in `width`, and the bin width
// binw = ndat / JACK >= 1.  The caller owns it: free_analysis gives the
// blocks back (an Analysis that is never freed lives until the process
// ends, as jackstat's do).
struct Analysis {
  Moments mom;
  Estimators est;
  double *edat, *odat;
  int ndat, binw;
  SampleWidth width;
  bool lent;  // the sample is the caller's (start_analysis_over): never written or released
};

// jackstat's steps from the settings to the accumulation: refuses JACK
// below 1, allocates the nineteen arrays in jackstat's order, reads the
// sample from in (read_sample_plain when plain, else read_sample) and
// tells in *got how the reading ended, refuses fewer pairs than groups,
// and rewinds in.  On a failure the blocks are given back, *run holds
// none, and the Status carries jackstat's message: "JACK must be at least
// 1" (Form::exiting), the array library's allocation failure, "Could not
// read data file" (Form::exiting), or "Only ndat= %d data read. JACK= %d,
// binw=ndat/JACK= %d" (Form::line); *got is set from the reading on.
Status start_analysis(const Settings &s, std::FILE *in, Analysis *run, SampleRead *got,
                      bool plain = false);
// The same, with the sample kept as narrow as its values allow (narrow.h):
// for a program that reads the sample through sample_pairs and so touches
// no more pages than jackstat.
Status start_analysis_narrow(const Settings &s, std::FILE *in, Analysis *run, SampleRead *got);
// The same through the line reader with columns c: a line it refuses is
// Fault::bad_input with line_message's text (Form::exiting).
Status start_analysis_lines(const Settings &s, std::FILE *in, const Columns &c, Analysis *run,
                            SampleRead *got);
// jackstat's own run: start_analysis_narrow followed by the accumulation
// of the moments (accumulate_narrow), with the same messages and the same
// moments bit for bit as start_analysis and accumulate.  On return mom
// holds the complement sums; the sample holds nothing promised.
Status start_and_accumulate(const Settings &s, std::FILE *in, Analysis *run, SampleRead *got);
// The same start on a sample held by the caller: e[0..n-1], o[0..n-1]
// copied into the run as doubles (at most s.maxdat pairs need not hold:
// the run is sized by n).
Status start_analysis_of(const Settings &s, const double *e, const double *o, long n,
                         Analysis *run);
// The same start on a sample that stays the caller's: edat and odat are
// handles over e[0..n-1] and o[0..n-1] themselves (edat[i] is e[i-1]),
// with width f64, which nothing of the analyses writes through; only the
// group arrays are allocated (after the checks of JACK and of the count),
// and free_analysis gives back only those.
Status start_analysis_over(const Settings &s, const double *e, const double *o, long n,
                           Analysis *run);
void free_analysis(Analysis *run);

#endif  // ROVA_RAR_H
