// rova.h - the analyses of the rova suite as a library for C++ callers:
// jackstat's ten estimates with jackknife errors, jacktau's Gamma-method
// table and jackrew's reweighting to a list of beta' with the peaks of CV
// and CHI, on samples held in memory; jackmulti's combination of several
// runs and its crossings of the Binder ratio; and jackstat's reader.
//
// Every routine takes its settings as an argument and returns a Status;
// none keeps state between calls, reads a process-wide setting, prints
// (except into a stream the caller passes), or ends the process, so
// analyses of different samples can run one after the other or side by
// side in threads.  The numbers are those the programs print for the same
// pairs, bit for bit: the same code computes them, in the same order.
//
// A sample is the pairs (e[i], o[i]), i in [0, n): energies and
// observables in two arrays of doubles, in the order of the series.  The
// arrays are read, never written or kept, and may be released once the
// call returns.  Results are plain values, or (where their size depends on
// the data) owners that give their blocks back when destroyed (they move
// but do not copy; release() gives the blocks back early and may be
// called more than once).  Every output buffer comes with its length
// (Span below): a buffer shorter than the call needs is Fault::bad_input,
// never written past.
//
// Link with -lrova (pkg-config --cflags --libs rova, or the CMake package
// rova: rova::rova).  C++17 or later.  Everything is in namespace rova
// (inline namespace rova::v1, the major version of the library's
// interface); the routines that the library exports are marked ROVA_API.
// C and Fortran callers have rova_c.h.
#ifndef ROVA_H
#define ROVA_H

#if __cplusplus < 201703L
#error "rova.h needs C++17 or later (rova_c.h is the interface for C)"
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <vector>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

// The version of the library, the project's version (checked against it
// when the library is built).
#define ROVA_VERSION_MAJOR 1
#define ROVA_VERSION_MINOR 0
#define ROVA_VERSION_PATCH 0

// The routines librova exports (the library is built with hidden
// visibility: nothing else of it is seen from outside).
#if defined(__GNUC__)
#define ROVA_API __attribute__((visibility("default")))
#else
#define ROVA_API
#endif

namespace rova {
inline namespace v1 {

// A view of `size` elements at `data`: how every buffer of the interface
// is passed, input or output, so that its length is known.  Made from a
// pointer and a length, an array, a std::array, a std::vector, and (in
// C++20) a std::span; a Span<T> converts to a Span<const T>.  It owns
// nothing.
template <class T>
class Span {
  template <class U>
  using fits = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>, int>;

 public:
  constexpr Span() noexcept = default;
  constexpr Span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
  template <std::size_t N>
  constexpr Span(T (&a)[N]) noexcept : data_(a), size_(N) {}
  template <class U, std::size_t N, fits<U> = 0>
  constexpr Span(std::array<U, N> &a) noexcept : data_(a.data()), size_(N) {}
  template <class U, std::size_t N, fits<const U> = 0>
  constexpr Span(const std::array<U, N> &a) noexcept : data_(a.data()), size_(N) {}
  template <class U, class A, fits<U> = 0>
  Span(std::vector<U, A> &v) noexcept : data_(v.data()), size_(v.size()) {}
  template <class U, class A, fits<const U> = 0>
  Span(const std::vector<U, A> &v) noexcept : data_(v.data()), size_(v.size()) {}
  template <class U, fits<U> = 0>
  constexpr Span(Span<U> s) noexcept : data_(s.data()), size_(s.size()) {}
#if __cplusplus >= 202002L && __has_include(<span>)
  template <class U, std::size_t E, fits<U> = 0>
  constexpr Span(std::span<U, E> s) noexcept : data_(s.data()), size_(s.size()) {}
#endif
  constexpr T *data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }
  constexpr T *begin() const noexcept { return data_; }
  constexpr T *end() const noexcept { return data_ + size_; }

 private:
  T *data_ = nullptr;
  std::size_t size_ = 0;
};

// The -d default of the programs: the largest number of pairs read from a
// stream when nothing else is asked for.
inline constexpr int default_maxdat = 100000;

// The settings of an analysis, with jackstat's names and meanings.  The
// defaults are jackstat's after its fix-ups (M = N).
struct Settings {
  int JACK = 10;                // jackknife groups, at least 1
  double N = 1.0;               // normalization of the observable (printed as NM)
  double M = 1.0;               // normalization of the fluctuations, the factor of CHI
  double NE = 1.0;              // normalization of the energy
  double beta = 1.0;            // inverse temperature: the factor of CV; the beta simulated at
  int maxdat = default_maxdat;  // largest number of pairs read from a stream
  int VERBOSE = 0;              // nonzero: the report has the four count columns
};

// What went wrong.
enum class Fault {
  none,
  settings,       // a setting out of its range (JACK below 1, ...)
  too_few_pairs,  // fewer pairs than jackknife groups
  no_memory,      // memory that could not be had
  read_error,     // a file that could not be opened, or a stream that reported a read error
  write_error,    // the report could not be written
  bad_input,      // an argument that is not usable (arrays of different lengths, a bad list, ...)
  cancelled,      // the caller asked the call to stop (Execution::cancelled)
};

// How the programs print the message of a Status: "prog: text",
// "prog: text Exiting....", or the array library's three lines
// "Kalvo run-time error...", text, "...now exiting to system...".
enum class Form { line, exiting, array_library };

// The outcome of a routine: ok(), or the fault and the message text the
// programs print for it (without the program name).
struct Status {
  Fault fault = Fault::none;
  Form form = Form::line;
  char text[256] = {};
  int os_error = 0;  // the errno of a failed open or read, else 0
  bool ok() const { return fault == Fault::none; }
};

// How a call may spend threads and how it learns that its caller wants it
// to stop.  threads: 1 (the default) runs everything on the calling
// thread; 0 every core; the results are the same bits for every count.
// `cancelled` (when not null) is called with cancel_ctx on the calling
// thread only, between steps of the call; once it has returned true the
// call ends soon after with Fault::cancelled.
struct Execution {
  int threads = 1;
  bool (*cancelled)(void *ctx) = nullptr;
  void *cancel_ctx = nullptr;
};

// Ten estimates, each followed by its error, in report order: E, CV, O,
// CHI, BC, BCD, LO, LOD, EC, COV.  CV and dCV are scaled by beta*NE*beta,
// CHI and dCHI by M.
struct JackEstimates {
  double E, dE, CV, dCV, O, dO, CHI, dCHI, BC, dBC,
         BCD, dBCD, LO, dLO, LOD, dLOD, EC, dEC, COV, dCOV;
};

// The ten estimators in report order, the order of every array of ten
// below.
inline constexpr int nestimators = 10;
inline constexpr const char *estimator_names[nestimators] = {"E",   "CV", "O",   "CHI", "BC",
                                                             "BCD", "LO", "LOD", "EC",  "COV"};

// The members of JackEstimates in report order, and the estimates and
// errors of r as two arrays in that order, and back.
inline constexpr double JackEstimates::*estimate_of[nestimators] = {
    &JackEstimates::E,  &JackEstimates::CV,  &JackEstimates::O,  &JackEstimates::CHI,
    &JackEstimates::BC, &JackEstimates::BCD, &JackEstimates::LO, &JackEstimates::LOD,
    &JackEstimates::EC, &JackEstimates::COV};
inline constexpr double JackEstimates::*error_of[nestimators] = {
    &JackEstimates::dE,  &JackEstimates::dCV,  &JackEstimates::dO,  &JackEstimates::dCHI,
    &JackEstimates::dBC, &JackEstimates::dBCD, &JackEstimates::dLO, &JackEstimates::dLOD,
    &JackEstimates::dEC, &JackEstimates::dCOV};
inline void split(const JackEstimates &r, double value[nestimators], double error[nestimators]) {
  for (int k = 0; k < nestimators; ++k) {
    value[k] = r.*estimate_of[k];
    error[k] = r.*error_of[k];
  }
}
inline JackEstimates joined(const double value[nestimators], const double error[nestimators]) {
  JackEstimates r{};
  for (int k = 0; k < nestimators; ++k) {
    r.*estimate_of[k] = value[k];
    r.*error_of[k] = error[k];
  }
  return r;
}

// How a sample is split into jackknife groups, as jackstat counts it: ndat
// pairs, groups of binw = ndat / JACK pairs, the first nused = JACK * binw
// pairs used (the last ndat - nused left out), ncomp = (JACK - 1) * binw
// pairs in the complement of each group.
struct Counts {
  long ndat, binw, nused, ncomp;
};

// ---- Complements ----
// The value of an estimator on the complement of group k (every pair
// outside group k, k = 0..JACK-1 here for the groups 1..JACK the programs
// count), from which its estimate and error are formed: with x_k the JACK
// complement values, the estimate is complement_mean(x) and the error
// complement_error(x, complement_mean(x)) below, except that CV and CHI are given
// before their factor, which multiplies the mean and the error after the
// jackknife: CV = f*mean, dCV = error*f with f = (beta*NE)*beta (beta the
// beta' of the line), CHI = mean*M, dCHI = error*M.  So the errors formed
// from the complements are the returned errors bit for bit.  Group k is
// the same slice of every run of the same length and JACK, so complement
// values of different calls combine complement by complement.
inline double complement_mean(const double *x, std::size_t jack, std::size_t stride = 1) {
  double sum = 0.0;
  for (std::size_t k = 0; k < jack; ++k) sum += x[k * stride];
  return sum / static_cast<double>(jack);
}
inline double complement_error(const double *x, std::size_t jack, double mean,
                               std::size_t stride = 1) {
  double e = 0.0;
  for (std::size_t k = 0; k < jack; ++k) {
    const double dev = x[k * stride] - mean;
    e += dev * dev;
  }
  return std::sqrt(e);
}

// ---- Failures common to every analysis ----
// Each analysis below refuses, with these faults and jackstat's messages:
//   JACK below 1                  Fault::settings, "JACK must be at least 1"
//   fewer pairs than groups       Fault::too_few_pairs,
//                                 "Only ndat= %d data read. JACK= %d, binw=ndat/JACK= %d"
//   memory that cannot be had     Fault::no_memory, "allocation failure in dvector()"
//   n < 0, a null array (n > 0), arrays of different lengths (spans), more
//   than INT_MAX pairs            Fault::bad_input
//   an output buffer shorter than the call needs, an input span
//   of fewer values than asked for  Fault::bad_input, naming the buffer
//   and both lengths
// Settings::maxdat is not used on arrays: the sample is all n pairs.
// On a failure the result holds nothing that needs releasing, and the
// output buffers hold nothing promised.

// ---- Notices ----
// What the programs print on standard error when a result rests on too
// little data, as data: its kind, the beta' it is about and its numbers.
// write_notice gives the programs' text.
enum class NoticeKind {
  thin_sample,    // the effective sample at beta' lo (== hi) is below 1 % of `used`
  understated,    // below a third of `used` over ranges [first, first+count) of
                  // Notices::ranges: errors may be understated there
  overlap,        // the smallest overlap `value` of neighbouring runs, at beta lo
                  // and hi, is below 0.03
  outsized_pair,  // pair `pair` (E= energy) of `file` carries a share `value` of
                  // the weight at beta lo (== hi), where one pair can carry `bound`
  no_window,      // jacktau: no window up to n/2 = `used` for `estimator`
  short_run,      // jacktau: fewer than 10 groups of 20 tau_int (tau_int `value`,
                  // of `estimator`)
};

// A range of consecutive values of a beta' list, its first and last.
struct BetaRange {
  double lo, hi;
};

struct Notice {
  NoticeKind kind;
  char set = '\0';       // 'A' or 'B' for one set of jackmulti's crossings
  double lo = 0.0, hi = 0.0;
  std::size_t first = 0, count = 0;  // understated: its ranges
  double value = 0.0;     // the effective sample (thin_sample) or as said above
  double bound = 0.0;
  double energy = 0.0;
  long used = 0;          // the pairs the effective sample is measured against
  long pair = 0;
  int estimator = -1;     // index into estimator_names, -1 when none
  const char *file = nullptr;  // not owned: the caller's name of the run
};

// The notices of a call, in the order the programs print them.
struct Notices {
  std::vector<Notice> list;
  std::vector<BetaRange> ranges;
};

// The text of notice i of n as the program prints it after "prog: " (with
// "prog: " first when prog is not null), ended by a newline.  0, or -1 on
// a write error.
ROVA_API int write_notice(std::FILE *out, const char *prog, const Notices &n, std::size_t i);

// ---- jackstat ----
struct JackstatResult {
  Settings settings;          // the settings of the analysis (the report shows them)
  JackEstimates estimates;    // the ten estimates and errors as the report prints them
  double value[nestimators];  // the same in report order
  double error[nestimators];
  Counts counts;
};

// jackstat on the sample: the jackknife over s.JACK groups of the first
// nused pairs, normalized by s.N, s.NE, CV scaled by s.beta*s.NE*s.beta,
// CHI by s.M (jackstat's M is N unless given: set it so).  Nothing is
// guarded: zero divisors, infinities and NaNs pass into the results as
// jackstat passes them into its report.
//
// With complements (JACK * 10 doubles, or empty for none): row k holds the
// ten values of complement k in report order (complements[10*k + q]), CV
// and CHI before their factor (see Complements above).
[[nodiscard]] ROVA_API Status jackstat(const Settings &s, const double *e, const double *o, long n,
                                       JackstatResult *out);
[[nodiscard]] ROVA_API Status jackstat(const Settings &s, Span<const double> e,
                                       Span<const double> o, JackstatResult *out,
                                       Span<double> complements = {});

// The report jackstat prints for r (its sixteen lines; the four count
// columns when r.settings.VERBOSE), byte for byte.  write_report writes it
// to out (neither flushed nor closed); Fault::write_error, "Could not write
// the report", when a write reports an error.  format_report puts it into
// buf as snprintf does (at most size - 1 bytes and a terminating NUL when
// size > 0; buf may be null when size is 0) and its whole length, without
// the NUL, into *length; no report is longer than report_size - 1 bytes.
inline constexpr std::size_t report_size = 4096;
[[nodiscard]] ROVA_API Status write_report(std::FILE *out, const JackstatResult &r);
[[nodiscard]] ROVA_API Status format_report(const JackstatResult &r, char *buf, std::size_t size,
                                            std::size_t *length);

// ---- jacktau ----
// The Gamma method (U. Wolff, Comput. Phys. Commun. 156 (2004) 143) for
// each estimator, as jacktau prints its table.
struct TauRow {
  double value;              // the estimator at the means of the whole sample
  double error, derror;      // the Gamma-method error sigma and its error
  double tau_int, dtau_int;  // the integrated autocorrelation time and its error
  long window;               // the window W in pairs (0: a series without fluctuations)
  double jack_error;         // jackstat's jackknife error with s.JACK groups
  bool finite;    // false: the value or Gamma(0) is not finite; jacktau prints "nan" for
                  // error .. window, and those fields hold nothing promised
  bool windowed;  // false: no window up to n/2; the values are those at W = n/2
  long bin;       // pairs per bin of the series analysed (1: the pairs themselves)
  bool geyer;     // the window from Geyer's initial positive sequence (Gamma alternating in
                  // sign); jacktau names such estimators in a comment line
};

// For plotting, as jacktau's plot draws them: for t = 0..count-1,
// Gamma(t)/Gamma(0) of the pairs with the bias correction of the
// estimator's window, tau_int(W) = (Gamma(0) + 2 sum_{u=1..W} Gamma(u)) /
// (2 Gamma(0)) at W = t, and its error 2 tau_int sqrt((W + 1/2 -
// tau_int)/n); count = T + 1 with T = min(4 W + 20, 65535, n - 1).  No
// curve (count 0, null arrays) for an estimator that is not finite or has
// W = 0.
struct TauCurve {
  long count;
  double *rho;
  double *tau_int;
  double *dtau_int;
};

// jacktau -v's binning table: for widths b = 1, 2, 4, ... while at least
// 20 bins remain, the textbook jackknife error of every estimator over the
// J = ndat / b bins of b pairs.
struct TauBinning {
  int levels;
  long width[64];
  long bins[64];
  double error[64][nestimators];
};

struct TauOptions {
  double S = 1.5;        // Wolff's window factor, finite and positive
  bool curves = false;   // fill TauResult::curve
  bool binning = false;  // fill TauResult::binning
};

struct TauFields {
  Settings settings;
  double S;
  Counts counts;  // of the jackknife column
  TauRow row[nestimators];
  int suggested_jack;  // min(100, floor(ndat / (20 tau_max))), at least 2
  int worst;           // the estimator of the largest finite tau_int, -1 when none
  TauCurve curve[nestimators];
  TauBinning binning;  // levels 0 unless asked for
};

struct TauResult;
// Gives the curves of r back now (r keeps its other fields); safe on a
// result that holds none, and again.
ROVA_API void release(TauResult *r);

// The result of jacktau: owns its curves, which its destructor gives back;
// moves (the source is left without curves), does not copy.
struct TauResult : TauFields {
  TauResult() noexcept : TauFields{} {}
  TauResult(TauResult &&o) noexcept : TauFields(o) { o.forget(); }
  TauResult &operator=(TauResult &&o) noexcept {
    if (this != &o) {
      release(this);
      TauFields::operator=(o);
      o.forget();
    }
    return *this;
  }
  TauResult(const TauResult &) = delete;
  TauResult &operator=(const TauResult &) = delete;
  ~TauResult() { release(this); }

 private:
  void forget() noexcept {
    for (TauCurve &c : curve) c = TauCurve{};
  }
};

// jacktau on the sample.  Besides the common failures, an S that is not a
// finite positive number is Fault::settings, "The window factor -S must be
// a positive number.", and one outside 0.2 to 20 "The window factor -S
// must be from 0.2 to 20 (U. Wolff recommends 1 to 2)." (Form::exiting).
// On success *out owns the curves (what *out held before is given back
// first).  exec: the threads the call may use and its cancellation check.
[[nodiscard]] ROVA_API Status jacktau(const Settings &s, const double *e, const double *o, long n,
                                      const TauOptions &opt, TauResult *out);
[[nodiscard]] ROVA_API Status jacktau(const Settings &s, Span<const double> e, Span<const double> o,
                                      const TauOptions &opt, TauResult *out,
                                      const Execution &exec = Execution{});

// jacktau's standard output from a result: the header lines, a row per
// estimator, the suggestion, and with r.settings.VERBOSE the binning lines
// of r.binning (those of a call with TauOptions::binning, as jacktau -v
// prints them).  Fault::write_error when out refuses the bytes.
[[nodiscard]] ROVA_API Status write_jacktau(std::FILE *out, const TauResult &r);

// ---- jackrew ----
// One peak of CV or CHI over a list of beta', as jackrew prints it:
// "# peak CV  beta= at dat  max= max dmax", or "none inside [lo, hi]" when
// no list value inside the list's range is larger than both ends.
struct RewPeak {
  bool inside;
  double lo, hi;     // the range of the list
  double at, dat;    // beta' of the maximum and its jackknife error
  double max, dmax;  // the maximum and its jackknife error
  bool flat;         // the curve is flat over the list, so it has no peak (inside is false)
};

// The notices jackrew prints on standard error (after "jackrew: ") for the
// effective samples ess[0..nbeta) of the values betas[0..nbeta) out of
// nused pairs: a line for each beta' below 1 % of nused, then one line
// naming the ranges of beta' below a third of it.  Into buf as snprintf
// writes (size bytes at most, NUL-terminated, *length the whole length),
// each line ended by a newline; nothing when no notice is due.
[[nodiscard]] ROVA_API Status jackrew_notices(const double *betas, const double *ess, long nbeta,
                                              long nused, char *buf, std::size_t size,
                                              std::size_t *length);
// The same notices as data (appended to *out).
[[nodiscard]] ROVA_API Status jackrew_notices(Span<const double> betas, Span<const double> ess,
                                              long nused, Notices *out);

// jackrew's standard output from the results of a call on nbeta values
// (value, error: nbeta * 10 each, as RewOutput's; counts as the call gave
// them): jackstat's header (with the count columns when s.VERBOSE), a
// result line per beta', and with peaks (two, CV then CHI, or empty) the
// peak lines.  Fault::bad_input for short buffers, Fault::write_error when
// out refuses the bytes.
[[nodiscard]] ROVA_API Status write_jackrew(std::FILE *out, const Settings &s, const Counts &counts,
                                            Span<const double> betas, Span<const double> value,
                                            Span<const double> error, Span<const RewPeak> peaks);

// beta' as jackrew and jackmulti label their result lines: the shortest
// %.Nlg with N >= 6 that reads back to the same double (so %lg wherever
// %lg is exact), into text (at least 40 bytes).
ROVA_API void format_beta(double b, char *text, std::size_t size);

// The caller's buffers for the results of nbeta values of beta' (each at
// least as long as said, or empty where "or empty" is said):
//   value, error  nbeta * 10 doubles each: row i (value[10*i + q]) holds
//                 the ten estimates at betas[i] and their errors, in report
//                 order
//   ess           nbeta doubles, the effective sample (sum w)^2 / sum w^2
//                 at each beta', or empty
//   peaks         two RewPeak, CV then CHI, or empty for no peaks
//   complements   JACK * nbeta * 10 doubles, or empty: complement k at
//                 betas[i] in complements[(k*nbeta + i)*10 + q], CV and
//                 CHI before their factor (see Complements)
//   peak_complements  JACK * 2 * 2 doubles, or empty (needs peaks):
//                 complement k's peak of CV (c = 0) and of CHI (c = 1) at
//                 [(k*2 + c)*2]: its position beta', then its maximum (NaN
//                 where the complement has no peak); the peak's dat and
//                 dmax are their complement_error
struct RewBuffers {
  Span<double> value = {};
  Span<double> error = {};
  Span<double> ess = {};
  Span<RewPeak> peaks = {};
  Span<double> complements = {};
  Span<double> peak_complements = {};
};

// The same without lengths, as the first callers of the library passed
// them (value and error nbeta * 10 doubles, ess nbeta or null, peaks two
// or null), trusted to be long enough: new code passes RewBuffers.
struct RewOutput {
  double *value;
  double *error;
  double *ess;
  RewPeak *peaks;
};

// jackrew on the sample simulated at s.beta: the estimates reweighted to
// each of betas[0..nbeta) (nbeta >= 1, every value finite), with the line
// at beta' == s.beta jackstat's own (NaNs of a reweighted line are the
// positive quiet NaN, as jackrew prints "nan").  Besides the common
// failures, nbeta < 1, a null betas, value or error, or a beta' that is
// not finite are Fault::bad_input.  *counts (when not null) gets the
// grouping, which the verbose lines print.
[[nodiscard]] ROVA_API Status jackrew(const Settings &s, Span<const double> e, Span<const double> o,
                                      Span<const double> betas, const RewBuffers &out,
                                      Counts *counts = nullptr,
                                      const Execution &exec = Execution{});
[[nodiscard]] ROVA_API Status jackrew(const Settings &s, const double *e, const double *o, long n,
                                      const double *betas, long nbeta, const RewOutput &out,
                                      Counts *counts = nullptr);
[[nodiscard]] ROVA_API Status jackrew(const Settings &s, Span<const double> e, Span<const double> o,
                                      Span<const double> betas, const RewOutput &out,
                                      Counts *counts = nullptr);

// jackrew's -B list: comma-separated items, each a number or
// FROM:TO:STEP (FROM + i*STEP up to TO within half a step), values within
// 1e-9 steps of snap (jackrew passes beta; NaN: none) made snap itself.
// Fault::bad_input with jackrew's messages: Bad item in the -B list:
// "item", Zero step in the -B list: "item", More than 100000 values in the
// -B list.  On success *out owns the values (what it held before is given
// back first); its destructor gives them back, release() before that.
struct BetaList;
ROVA_API void release(BetaList *list);
struct BetaList {
  double *values = nullptr;
  long count = 0;
  BetaList() noexcept = default;
  BetaList(BetaList &&o) noexcept : values(o.values), count(o.count) { o.forget(); }
  BetaList &operator=(BetaList &&o) noexcept {
    if (this != &o) {
      release(this);
      values = o.values;
      count = o.count;
      o.forget();
    }
    return *this;
  }
  BetaList(const BetaList &) = delete;
  BetaList &operator=(const BetaList &) = delete;
  ~BetaList() { release(this); }

 private:
  void forget() noexcept {
    values = nullptr;
    count = 0;
  }
};
[[nodiscard]] ROVA_API Status parse_betas(const char *text, double snap, BetaList *out);

// ---- jackmulti ----
// Several runs of one lattice combined by multiple-histogram reweighting
// (A. M. Ferrenberg and R. H. Swendsen, Phys. Rev. Lett. 63 (1989) 1195;
// the estimator of MBAR, M. R. Shirts and J. D. Chodera, J. Chem. Phys.
// 129 (2008) 124105), as jackmulti prints it.  Run r is the sample
// e[0..n), o[0..n) simulated at beta (E the total energy), split into
// JACK groups as jackstat splits its sample; its free energy f_r (f_0 =
// 0) and every jackknife complement's are solved afresh.
struct MultiRun {
  double beta;
  const double *e, *o;
  long n;
};

struct MultiOptions {
  bool peaks = false;  // fill the peaks (jackmulti -P)
  bool weigh = false;  // weigh run r by 1/g_r, g_r = 2 tau_int of its E (jackmulti -g)
};

// The smallest overlap n_s sum_x w_r(x) w_s(x) of neighbouring runs in
// order of beta (min of O_rs and O_sr), between runs lo and hi (indices
// into the runs, beta of lo <= beta of hi).  With one run: value NaN, lo =
// hi = 0 (jackmulti prints "overlap: none").  jackmulti warns below 0.03.
struct MultiOverlap {
  double value;
  long lo, hi;
};

// The caller's room for what jackmulti prints about a set of R runs; each
// may be null:
//   f, df   R doubles: the free energy of each run and its jackknife error
//           (0 for run 0)
//   g       R doubles: the statistical inefficiency (1 unless weighed)
//   nused   R longs: the used pairs, JACK * binw_r
//   overlap one MultiOverlap
struct MultiRunsOutput {
  double *f;
  double *df;
  double *g;
  long *nused;
  MultiOverlap *overlap;
};

// The caller's room for jackmulti's curve at nbeta values of beta':
//   value, error  nbeta * 10 doubles each, row i at betas[i], as RewOutput's
//   ess           nbeta doubles, or null: the effective sample at each beta'
//                 (jackmulti's notices compare it with the used pairs of the
//                 largest run: jackrew_notices with that count)
//   peaks         two RewPeak, CV then CHI (with MultiOptions::peaks), or null
//   runs          the run lines
struct MultiOutput {
  double *value;
  double *error;
  double *ess;
  RewPeak *peaks;
  MultiRunsOutput runs;
};

// The same with lengths (new code passes these; the two forms above are
// trusted to be long enough, as the first callers passed them): each
// buffer at least as long as said above, or empty for none, with R the
// runs of the set.
struct MultiRunBuffers {
  Span<double> f = {};
  Span<double> df = {};
  Span<double> g = {};
  Span<long> nused = {};
  MultiOverlap *overlap = nullptr;
};
struct MultiBuffers {
  Span<double> value = {};   // nbeta * 10
  Span<double> error = {};   // nbeta * 10
  Span<double> ess = {};     // nbeta, or empty
  Span<RewPeak> peaks = {};  // 2 (with MultiOptions::peaks), or empty
  MultiRunBuffers runs = {};
  // As RewBuffers': JACK * nbeta * 10 doubles, or empty, complement k (group
  // k left out of every run) at betas[i] in [(k*nbeta + i)*10 + q], CV and
  // CHI before their factor; and (with peaks) JACK * 4 doubles, or empty,
  // complement k's peak of CV (c = 0) and CHI (c = 1), position then
  // maximum, at [(k*2 + c)*2].
  Span<double> complements = {};
  Span<double> peak_complements = {};
};

// The grouping of a combination: totals over the runs, as jackmulti -v
// prints them (ndat = nused = sum of nused_r, binw = sum of binw_r, ncomp
// = sum of (JACK - 1) binw_r); largest the used pairs of the largest run.
struct MultiCounts {
  Counts total;
  long largest;
};

// jackmulti on runs[0..nruns) at betas[0..nbeta): s.beta is not used
// (every run brings its own).  Besides the common failures for each run,
// nruns < 1, a null runs, a run's beta or a beta' that is not finite, a
// run's used energy that is not finite ("the energy of pair %ld is not
// finite", pairs counted from 1), nbeta < 1, a null betas, value or error
// are Fault::bad_input; a fault of run r has "run %d: " (from 1) before
// jackmulti's message.  Equations that have no solution are Fault::bad_input
// with jackmulti's message.  *counts (when not null) gets the grouping.
// exec: the threads the call may use and its cancellation check.
[[nodiscard]] ROVA_API Status jackmulti(const Settings &s, Span<const MultiRun> runs,
                                        Span<const double> betas, const MultiOptions &opt,
                                        const MultiBuffers &out, MultiCounts *counts = nullptr,
                                        const Execution &exec = Execution{});
[[nodiscard]] ROVA_API Status jackmulti(const Settings &s, const MultiRun *runs, int nruns,
                                        const double *betas, long nbeta, const MultiOptions &opt,
                                        const MultiOutput &out, MultiCounts *counts = nullptr);

// The crossings of the Binder ratio BC = <O^4>/<O^2>^2 of two sets of runs
// (two lattice sizes), as jackmulti -X prints them.  K. Binder, Z. Phys. B
// 43 (1981) 119.
struct BCCrossing {
  double at, dat;        // beta' of the zero of BC_A - BC_B (to 1e-9) and its error
  double value, dvalue;  // BC_A there and its error
};

// The caller's room for the crossings at nbeta values of beta':
//   table     nbeta * 6 doubles: row i at betas[i] holds BC_A dBC_A BC_B
//             dBC_B diff ddiff (NaNs plain)
//   ess_a, ess_b  nbeta doubles each, or null: the effective samples
//   crossings room for nbeta - 1 (at least 1) BCCrossing: one for each sign
//             change of the full-sample difference between neighbouring
//             list values; *count how many (jackmulti prints "none inside
//             [lo, hi]" for 0)
//   a, b      the run lines of set A and set B
struct CrossOutput {
  double *table;
  double *ess_a, *ess_b;
  BCCrossing *crossings;
  long *count;
  MultiRunsOutput a, b;
};

// The same with lengths: table nbeta * 6, ess_a and ess_b nbeta or empty,
// crossings max(nbeta - 1, 1).
struct CrossBuffers {
  Span<double> table = {};
  Span<double> ess_a = {}, ess_b = {};
  Span<BCCrossing> crossings = {};
  long *count = nullptr;
  MultiRunBuffers a = {}, b = {};
  // JACK * room * 2 doubles (room = max(nbeta - 1, 1)), or empty: for the
  // first *count crossings c, complement k's crossing (group k left out of
  // every run of both sets) at [(k*room + c)*2]: its beta', then BC_A
  // there (NaN where the complement's difference has no zero near the
  // crossing); the crossing's dat and dvalue are their complement_error.
  Span<double> complements = {};
};

// jackmulti -X on set A runs_a[0..na) and set B runs_b[0..nb) with the
// same JACK at betas[0..nbeta).  The failures of jackmulti (for each set;
// a fault of a run has "set A run %d: " or "set B run %d: " before the
// message); a null table, crossings or count is Fault::bad_input.
// Only opt.weigh applies.  *counts (when not null) gets two groupings, A
// then B.
[[nodiscard]] ROVA_API Status crossings(const Settings &s, Span<const MultiRun> runs_a,
                                        Span<const MultiRun> runs_b, Span<const double> betas,
                                        const MultiOptions &opt, const CrossBuffers &out,
                                        MultiCounts *counts = nullptr,
                                        const Execution &exec = Execution{});
[[nodiscard]] ROVA_API Status crossings(const Settings &s, const MultiRun *runs_a, int na,
                                        const MultiRun *runs_b, int nb, const double *betas,
                                        long nbeta, const MultiOptions &opt, const CrossOutput &out,
                                        MultiCounts *counts = nullptr);

// ---- The notices of the calls, as data (appended to *out) ----
// jacktau's on a result: no window up to n/2 (n = r.counts.ndat) for each
// estimator that has none, then the short run when fewer than 10 groups
// are suggested.
[[nodiscard]] ROVA_API Status jacktau_notices(const TauResult &r, Notices *out);
// jackmulti's on the overlap of a set of runs (set 'A', 'B' or '\0'), as
// a MultiOutput's runs give it: the overlap below 0.03 (none for one run).
[[nodiscard]] ROVA_API Status overlap_notices(char set, const MultiOverlap &overlap,
                                              Span<const MultiRun> runs, Notices *out);
// jackmulti -X's on thin samples: at each beta' the notice of set A, then
// of set B, against the used pairs of the largest run of both sets; then
// the ranges where either is below a third.
[[nodiscard]] ROVA_API Status crossings_notices(Span<const double> betas, Span<const double> ess_a,
                                                Span<const double> ess_b, long largest,
                                                Notices *out);

// ---- Reading a sample ----
// jackstat's reader: pairs as fscanf's "%lg%lg" reads them, at most maxdat
// (maxdat < 1: default_maxdat, as jackstat's -d).  notice holds what
// jackstat prints after "prog: " when the reading ended early ("Only
// 100000 data read. Use -d option for more.", ...), empty when it did not.
// Fault::read_error with os_error set: "Could not open data file", "Could
// not read data file" (Form::exiting).  On success *out owns e[0..n) and
// o[0..n) (what it held before is given back first); its destructor gives
// them back, release() before that.
struct Pairs;
ROVA_API void release(Pairs *p);
struct Pairs {
  double *e = nullptr, *o = nullptr;
  long n = 0;
  char notice[128] = {};
  Pairs() noexcept = default;
  Pairs(Pairs &&p) noexcept : e(p.e), o(p.o), n(p.n) {
    std::copy(p.notice, p.notice + sizeof notice, notice);
    p.forget();
  }
  Pairs &operator=(Pairs &&p) noexcept {
    if (this != &p) {
      release(this);
      e = p.e;
      o = p.o;
      n = p.n;
      std::copy(p.notice, p.notice + sizeof notice, notice);
      p.forget();
    }
    return *this;
  }
  Pairs(const Pairs &) = delete;
  Pairs &operator=(const Pairs &) = delete;
  ~Pairs() { release(this); }

 private:
  void forget() noexcept {
    e = o = nullptr;
    n = 0;
  }
};
[[nodiscard]] ROVA_API Status read_pairs(const char *path, int maxdat, Pairs *out);
[[nodiscard]] ROVA_API Status read_pairs(std::FILE *in, int maxdat, Pairs *out);
// The reader of jacktau, jackrew and jackmulti, by lines: blank lines and
// lines starting with '#' passed over; with columns {0, 0} every other
// line exactly two numbers, E then O; else E and O from the columns e and
// o (counted from 1, as the programs' -c E,O), each line holding at least
// the larger one.  Every number has the bits of jackstat's reader.  At
// most maxdat pairs, the whole file when maxdat < 1 (notice as above).  A
// line that breaks the rules is Fault::bad_input naming it ("line 3
// holds 3 items, not two numbers (give the columns of E and O with -c
// I,J)", "line 3: column 2 is not a number", ...).
struct Columns {
  int e = 0, o = 0;
};
[[nodiscard]] ROVA_API Status read_pairs(const char *path, int maxdat, Pairs *out,
                                         Columns columns);

}  // namespace v1
}  // namespace rova

#endif  // ROVA_H
