// The interface for C++ callers, on the analysis core: each analysis is
// the sequence of its program's main, with the sample lent to the core
// instead of read (start_analysis_over) and the results stored instead of
// printed.  The programs read their samples narrow; on doubles the core
// gives the same bits (accumulate, build_table and the Gamma method are
// specified on the widened pairs), so the results are the programs'.
//
// The core reports its own allocation failures as statuses; parts of it
// still hold std::vector, whose refusal is a std::bad_alloc.  Each entry
// point stops that at its boundary and returns the allocation failure, so
// no exception reaches the caller.
#include "rova.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "jackrew.h"
#include "jacktau.h"
#include "memory.h"
#include "multi.h"
#include "narrow.h"
#include "rova-rar.h"

namespace rova {
// The inline namespace lets callers write rova::jackstat without naming v1, while the linked
// symbols carry the version.
inline namespace v1 {

namespace {

// A buffer of the caller that must hold `need` elements: Fault::bad_input
// naming it when it is shorter (an empty one is refused too unless
// `optional`, when it means "not wanted").
template <class T>
Status check_room(const char *name, Span<T> buf, std::size_t need, bool optional = false) {
  // An empty optional buffer passes whatever the need; the entry points turn it into a null
  // pointer further on, and null is what the steps read as not wanted.
  if (optional && buf.empty()) return ok_status();
  // A need of SIZE_MAX from an overflowing product fails here as a buffer that is too short. A
  // need of 0, which the callers pass when JACK is not positive, is met by any buffer.
  if (buf.size() < need)
    return make_status(Fault::bad_input, Form::line,
                       "The buffer %s holds %zu values where the call needs %zu", name,
                       buf.size(), need);
  return ok_status();
}

// count * a * b, or SIZE_MAX when that does not fit (no buffer is so long).
std::size_t product(std::size_t count, std::size_t a, std::size_t b = 1) {
  std::size_t r;
  // The second multiplication runs when the first one fitted, so r is never used after a wrap. For
  // example, product(20, 5, 10) gives 1000.
  if (__builtin_mul_overflow(count, a, &r) || __builtin_mul_overflow(r, b, &r)) return SIZE_MAX;
  return r;
}

// An Execution without a callback can never cancel. The long loops poll this between units of
// work, so a request takes effect at the next poll and not in the middle of a unit.
bool cancelled(const Execution &x) { return x.cancelled != nullptr && x.cancelled(x.cancel_ctx); }

Status interrupted() { return make_status(Fault::cancelled, Form::line, "interrupted"); }

// The ten per-group values of a jackknife in report order, CV and CHI
// before their factor (the sequences estimates_over forms the errors of),
// into dst[k*stride + q] for group k = 0..JACK-1.
void store_complements(const Moments &mom, const Estimators &est, int jack, double *dst,
                       std::size_t stride) {
  // The order of these pointers fixes the column q in every complement buffer the callers receive,
  // and it has to match the order of the ten values that split writes. E and O come straight from
  // the moments, the other eight from the estimators.
  const double *seq[nestimators] = {mom.E,   est.cvJ, mom.O,    est.chiJ, est.bcJ,
                                    est.bcdJ, est.loJ, est.lodJ, est.ecJ,  est.covJ};
  // The group arrays count from 1, hence k + 1 on the right. The stride lets several lines share
  // one buffer: with stride 20, group k = 1 and q = 4 puts bcJ[2] into dst[24].
  for (int k = 0; k < jack; ++k)
    for (int q = 0; q < nestimators; ++q)
      dst[static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(q)] = seq[q][k + 1];
}

Status check_sample(const double *e, const double *o, long n) {
  // The sign is tested first because n is later used as an array length. Zero pairs pass this
  // check even with null arrays, so the judgement on an empty sample is left to
  // start_analysis_over.
  if (n < 0) return make_status(Fault::bad_input, Form::line, "A negative number of pairs: %ld", n);
  if (n > 0 && (e == nullptr || o == nullptr))
    return make_status(Fault::bad_input, Form::line, "The sample arrays are missing");
  return ok_status();
}

Status check_lengths(Span<const double> e, Span<const double> o) {
  // The core takes one length for both arrays, so a difference has to be caught while both sizes
  // are still known.
  if (e.size() != o.size())
    return make_status(Fault::bad_input, Form::line,
                       "The energies and the observables differ in length (%zu and %zu)",
                       e.size(), o.size());
  // The callers cast the size to long after this check, and the cast keeps its value because of
  // it.
  if (e.size() > static_cast<std::size_t>(LONG_MAX))
    return make_status(Fault::bad_input, Form::line, "More than %d pairs", INT_MAX);
  return ok_status();
}

// The start of every analysis: the checks, the group arrays, the bin width.
Status start(const Settings &s, const double *e, const double *o, long n, Analysis *run) {
  *run = Analysis{};
  // The run has been emptied before this check, so a caller that frees it after a refusal does not
  // meet stale pointers.
  const Status st = check_sample(e, o, n);
  if (!st.ok()) return st;
  return start_analysis_over(s, e, o, n, run);
}

Counts counts_of(const Settings &s, const Analysis &run) {
  const long binw = run.binw;
  // The four counts are the pairs given, the bin width, the pairs used and the pairs in each
  // complement. With 1003 pairs, JACK = 10 and binw = 100 they are 1003, 100, 1000 and 900, the
  // last three pairs staying unused. The 1L keeps the arithmetic in long.
  return Counts{run.ndat, binw, s.JACK * binw, (s.JACK - 1L) * binw};
}

// jackstat's estimates on a started run.
JackEstimates jackknife(const Settings &s, Analysis &run) {
  // The moments must be accumulated before the estimates are formed from them. Both stay in the
  // run afterwards, which is why store_complements can be called on run.mom and run.est once this
  // has returned, and not before.
  accumulate(run.edat, run.odat, s.JACK, run.binw, run.mom);
  return compute_estimates(s, run.binw, run.mom, run.est);
}

Status write_failure() {
  return make_status(Fault::write_error, Form::exiting, "Could not write the report");
}

// A stream that keeps what fits of its output in the caller's buffer and
// counts all of it, for format_report.
struct Sink {
  // The capacity includes the byte for the terminator. The length counts every byte offered, so it
  // may exceed the capacity, which is how format_report can tell the caller the full size.
  char *buf;
  std::size_t size, length;
};

ssize_t sink_write(void *cookie, const char *data, std::size_t count) {
  Sink &k = *static_cast<Sink *>(cookie);
  // One byte stays reserved for the terminator. Testing for size 0 first matters because size - 1
  // is unsigned and would wrap to a huge number.
  if (k.size > 0 && k.length < k.size - 1) {
    // With size 8, length 5 and 6 bytes arriving, room is 2: two bytes are copied and the length
    // becomes 11. Later calls then copy nothing and go on counting.
    const std::size_t room = k.size - 1 - k.length;
    std::memcpy(k.buf + k.length, data, count < room ? count : room);
  }
  k.length += count;
  // The full count is returned even when bytes were dropped, since a short count would make stdio
  // report a write error for what is mere truncation.
  return static_cast<ssize_t>(count);
}

// ---- jacktau ----

void release_curve(TauCurve *c) {
  // The arrays are freed and the curve is then reset, so its count returns to 0 and no pointer to
  // freed memory remains in the caller's result.
  release(c->rho);
  release(c->tau_int);
  release(c->dtau_int);
  *c = TauCurve{};
}

// The curves of estimator k as the plot draws them: Gamma(t) again from
// the pairs up to a few windows, with the bias correction of the
// estimator's own window, even where its table row came from bins.
Status curve_of(const tau::Study &a, int k, const tau::Sample &smp, TauCurve *c) {
  *c = TauCurve{};
  const tau::Result &r = a.r[k];
  const long n = smp.n;
  // An estimator without a finite result or with window 0, or a sample of fewer than two pairs,
  // has no curve. That is a success with count 0 and null arrays, not a fault.
  if (!r.finite || r.W == 0 || n < 2) return ok_status();
  const long T = tau::curve_lags(r.W, n);
  // The lags run from 0 to T inclusive, so there is one more point than T.
  const std::size_t count = static_cast<std::size_t>(T) + 1;
  c->rho = allocate_array<double>(count);
  c->tau_int = allocate_array<double>(count);
  c->dtau_int = allocate_array<double>(count);
  // Any of the three may have failed while others succeeded, so they are tested together and
  // whatever was obtained is given back.
  if (c->rho == nullptr || c->tau_int == nullptr || c->dtau_int == nullptr) {
    release_curve(c);
    return no_memory();
  }
  const Status st = tau::curves(a, k, smp, T, c->rho, c->tau_int, c->dtau_int);
  if (!st.ok()) {
    release_curve(c);
    return st;
  }
  // The count is set last, so a nonzero count means that all three arrays are present and filled.
  c->count = T + 1;
  return ok_status();
}

// Every step here may return at once on a fault, because the run, the study and the curves already
// stored in out belong to tau_call, which releases them on each path.
Status tau_steps(const Settings &s, const double *e, const double *o, long n,
                 const TauOptions &opt, const Execution &exec, TauResult *out, Analysis *run,
                 tau::Study *study) {
  // The window factor is checked before the run is started, so a bad one is refused before any
  // work on the sample.
  Status st = tau::check_window_factor(opt.S);
  if (!st.ok()) return st;
  st = start(s, e, o, n, run);
  if (!st.ok()) return st;
  // The sample borrows the arrays of the run and copies nothing, so it may be used only while the
  // run is alive. The width is given as f64 because this interface passes doubles.
  const tau::Sample smp{run->edat, run->odat, n, SampleWidth::f64};
  st = tau::analyse(s, smp, opt.S, study, exec);
  if (!st.ok()) return st;
  if (opt.binning) {
    if (cancelled(exec)) return interrupted();
    tau::Binning b;
    st = tau::binning(s, smp, &b);
    if (!st.ok()) return st;
    out->binning.levels = b.levels;
    for (int j = 0; j < b.levels; ++j) {
      out->binning.width[j] = b.width[j];
      // Integer division counts the whole bins: 1000 pairs at width 16 make 62 bins, and the last
      // 8 pairs belong to none.
      out->binning.bins[j] = n / b.width[j];
      for (int k = 0; k < nestimators; ++k) out->binning.error[j][k] = b.error[j][k];
    }
  }
  if (opt.curves)
    for (int k = 0; k < nestimators; ++k) {
      // Each curve sums Gamma(t) from the pairs again, so the poll is made once per estimator.
      // Curves finished before an interruption are released by tau_call.
      if (cancelled(exec)) return interrupted();
      st = curve_of(*study, k, smp, &out->curve[k]);
      if (!st.ok()) return st;
    }
  // The jackknife of the same run supplies the error that each row shows beside the one from the
  // autocorrelation analysis.
  const JackEstimates jr = jackknife(s, *run);
  for (int k = 0; k < nestimators; ++k) {
    const tau::Result &r = study->r[k];
    // The member pointer error_of[k] selects the jackknife error of estimator k. The fields are
    // filled by position, so their order here must follow the declaration of TauRow.
    out->row[k] = TauRow{r.value,    r.error, r.derror, r.tau, r.dtau,  r.W, jr.*error_of[k],
                         r.finite,   r.windowed, r.bin, r.geyer};
  }
  // One call yields both the suggested number of groups and, through the pointer, the index of the
  // worst estimator. The index may lie outside the ten, which jacktau_notices allows for.
  out->suggested_jack = tau::suggested_groups(study->r, n, &out->worst);
  out->settings = s;
  out->S = opt.S;
  out->counts = counts_of(s, *run);
  return ok_status();
}

// ---- jackrew ----

// Where jackrew's results go, checked for length by the caller; the
// complements and peak complements may be null.
struct RewRoom {
  // For nb values of beta', value and error take 10 * nb numbers each and ess takes nb. There are
  // 2 peaks, JACK * nb * 10 complements and JACK * 4 peak complements. The value and error
  // pointers are required; ess and peaks may be null like the last two.
  double *value, *error, *ess;
  RewPeak *peaks;
  double *complements, *peak_complements;
};

// The two arrays allocated here are handed out through groups and line_complements as soon as they
// exist, so that rew_call can release them after an early return and after an exception alike.
Status rew_steps(const Settings &s, const double *e, const double *o, long n, const double *betas,
                 long nbeta, const RewRoom &out, Counts *counts, const Execution &exec,
                 Analysis *run, double **groups, double **line_complements) {
  if (nbeta < 1 || betas == nullptr)
    return make_status(Fault::bad_input, Form::line, "No beta' values");
  if (out.value == nullptr || out.error == nullptr)
    return make_status(Fault::bad_input, Form::line, "No room for the results");
  // The whole list is checked before any work starts, so a bad entry at the end does not leave the
  // earlier lines filled.
  for (long i = 0; i < nbeta; ++i)
    if (!std::isfinite(betas[i]))
      return make_status(Fault::bad_input, Form::line, "A beta' that is not finite: %g", betas[i]);
  const Status st = start(s, e, o, n, run);
  if (!st.ok()) return st;
  EnergyTable table;
  // The table is built once from the sample and serves every beta' below, so the loop does not
  // pass over the pairs again for each line.
  Status built = build_table(run->edat, run->odat, s.JACK, run->binw, &table);
  if (!built.ok()) return built;

  // jackstat's own computation for the line at beta.
  bool at_beta = false;
  // The comparison is exact on purpose: only a beta' equal to the simulated one takes jackstat's
  // numbers, while a neighbour one bit away is reweighted. Equal entries may repeat, and the
  // jackknife is still done once.
  for (long i = 0; i < nbeta; ++i) at_beta = at_beta || betas[i] == s.beta;
  JackEstimates jackstat_line{};
  const std::size_t jack = static_cast<std::size_t>(s.JACK);
  const std::size_t nb = static_cast<std::size_t>(nbeta);
  if (at_beta) {
    jackstat_line = jackknife(s, *run);
    if (out.complements != nullptr) {
      *line_complements = allocate_array<double>(jack * nestimators);
      if (*line_complements == nullptr) return no_memory();
      // These rows are packed, ten numbers per group, because they do not yet belong to a line.
      // The loop copies them to each line that sits at beta.
      store_complements(run->mom, run->est, s.JACK, *line_complements, nestimators);
    }
  }

  // The 17 group arrays and the complement weights, handles over [1..JACK].
  const std::size_t len = static_cast<std::size_t>(s.JACK) + 1;
  *groups = allocate_array<double>(18 * len, true);
  if (*groups == nullptr) return no_memory();
  double *p[18];
  for (std::size_t i = 0; i < 18; ++i) p[i] = *groups + i * len;
  // Moments and Estimators are sets of pointers filled by position, nine and eight of them, so
  // p[0] to p[16] must follow the order of their declarations. The block remains owned through
  // groups.
  const Moments mom{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
  const Estimators est{p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16]};
  double *wsum = p[17];

  Reweighted rw;
  Array<double> scratch;
  PeakTrack track[2];
  Status st2 = ok_status();
  // The tracks are prepared before the loop since each line adds to them. Without a buffer for
  // peaks they stay untouched.
  if (out.peaks != nullptr && !(st2 = start_peaks(track, s.JACK)).ok()) return st2;
  for (long i = 0; i < nbeta; ++i) {
    // An interruption leaves the lines before i already written in the caller's buffers, so the
    // contents count only when the returned status is ok.
    if (cancelled(exec)) return interrupted();
    const double b = betas[i];
    // The shift is relative to the beta of the settings. The reweighting is done even for a shift
    // of 0, because the effective sample and the peak search read rw for that line too.
    if (!(st2 = reweight(table, b - s.beta, rw, scratch)).ok()) return st2;
    if (out.ess != nullptr) out.ess[i] = rw.ess;
    JackEstimates r = jackstat_line;
    double *comp = out.complements != nullptr
                       ? out.complements + static_cast<std::size_t>(i) * nestimators
                       : nullptr;
    if (b != s.beta) {
      // The arrays behind mom and est are overwritten for each beta', so their complements have to
      // be stored within the same pass.
      r = reweighted_estimates(s, rw, b, mom, est, wsum);
      plain_nans(r);
      if (comp != nullptr) store_complements(mom, est, s.JACK, comp, nb * nestimators);
    } else if (comp != nullptr) {
      // The rows cannot be copied as one block, since in the destination the rows of the other
      // lines lie between them.
      for (std::size_t k = 0; k < jack; ++k)
        std::memcpy(comp + k * nb * nestimators, *line_complements + k * nestimators,
                    nestimators * sizeof(double));
    }
    // The line at beta passes through here with jackstat_line unchanged, the others with their
    // reweighted estimates, so both land in the same layout.
    split(r, out.value + 10 * i, out.error + 10 * i);
    if (out.peaks != nullptr) track_peaks(s, track, i, rw, b);
  }
  // The search for the peaks needs the tracks of all lines, so it waits until the loop has ended.
  if (out.peaks != nullptr) {
    Array<double> values;
    // The assignment may throw std::bad_alloc, so it is made inside guard_memory, whose status is
    // then tested like any other.
    st2 = guard_memory([&] {
      values.assign(betas, betas + nbeta);
      return ok_status();
    });
    if (!st2.ok()) return st2;
    Peak peaks[2];
    PeakSlots slots;
    if (!(st2 = find_peaks(s, table, s.beta, values, track, peaks,
                           out.peak_complements != nullptr ? &slots : nullptr, exec))
             .ok())
      return st2;
    for (int k = 0; k < 2; ++k)
      out.peaks[k] = RewPeak{peaks[k].inside, peaks[k].lo,  peaks[k].hi,   peaks[k].at,
                             peaks[k].dat,    peaks[k].max, peaks[k].dmax, peaks[k].flat};
    if (out.peak_complements != nullptr)
      for (std::size_t k = 0; k < jack; ++k)
        for (int c = 0; c < 2; ++c) {
          // Each complement has four numbers, position and height for the first peak and then for
          // the second. Complement k = 3 and peak c = 1 go to elements 14 and 15, read from index
          // 4 of the slots.
          double *slot = out.peak_complements + (k * 2 + static_cast<std::size_t>(c)) * 2;
          slot[0] = slots.at[c][k + 1];
          slot[1] = slots.max[c][k + 1];
        }
  }
  // The counts are written after everything else has succeeded, so a failed call leaves them as
  // they were.
  if (counts != nullptr) *counts = counts_of(s, *run);
  return ok_status();
}

// ---- jackmulti ----

Status check_betas(const double *betas, long nbeta) {
  // The list is checked before the runs are combined, which is the costly part, and this refusal
  // also covers a null list with a positive count.
  if (nbeta < 1 || betas == nullptr)
    return make_status(Fault::bad_input, Form::line, "No beta' values");
  for (long i = 0; i < nbeta; ++i)
    if (!std::isfinite(betas[i]))
      return make_status(Fault::bad_input, Form::line, "A beta' that is not finite: %g", betas[i]);
  return ok_status();
}

// The fault of run r (from 0) of a set, named as jackmulti names its file.
Status of_run(const char *label, int r, const Status &st) {
  // These faults are passed on unchanged: a wrong setting concerns the whole call and not one run,
  // so a run number in front of it would mislead.
  if (st.form == Form::array_library || st.fault == Fault::settings) return st;
  Status named = st;
  // Runs count from 0 inside and from 1 in messages, so r = 2 with the label of set A gives "set A
  // run 3: " before the text. The original text is cut at 200 characters to leave space for that
  // prefix.
  std::snprintf(named.text, sizeof named.text, "%srun %d: %.200s", label, r + 1, st.text);
  return named;
}

// The runs turned into a set as jackmulti reads its files, each run's
// sample lent to the core.
Status multi_set(const Settings &s, const MultiRun *runs, int nruns, bool weigh,
                 const char *label, const Execution &exec, multi::RunSet *set) {
  // JACK is checked here first, once for the set, so that the fault does not depend on there being
  // any run.
  if (s.JACK < 1) return make_status(Fault::settings, Form::exiting, "JACK must be at least 1");
  // The label ends in a space for use before a run number. The message drops that last character,
  // so "set A " prints as "set A: No runs", and an empty label has no character to drop and takes
  // the plain text.
  if (nruns < 1 || runs == nullptr)
    return label[0] == '\0'
               ? make_status(Fault::bad_input, Form::line, "No runs")
               : make_status(Fault::bad_input, Form::line, "%.*s: No runs",
                             static_cast<int>(std::strlen(label) - 1), label);
  // All betas are checked before the set is started, so a bad one in the last run costs no work on
  // the first.
  for (int r = 0; r < nruns; ++r)
    if (!std::isfinite(runs[r].beta))
      return of_run(label, r,
                    make_status(Fault::bad_input, Form::line, "Not a finite beta: %g", runs[r].beta));
  Status st = multi::start_set(nruns, set);
  if (!st.ok()) return st;
  for (int r = 0; r < nruns; ++r) {
    // Each run lives for one pass. It is freed before the status is looked at, so a failing run is
    // released as well, and the set may not rely on the run's arrays after add_run.
    Analysis run;
    st = start(s, runs[r].e, runs[r].o, runs[r].n, &run);
    if (st.ok()) st = multi::add_run(s, weigh, r, runs[r].beta, run, set);
    free_analysis(&run);
    if (!st.ok()) return of_run(label, r, st);
  }
  // Combining needs every run in the set, so it comes after the loop. On any fault the partly
  // filled set stays with the caller, who frees it.
  return multi::combine_set(set, s.JACK, exec);
}

Status runs_output(const multi::RunSet &set, int jack, const MultiRunsOutput &o,
                   const Execution &exec) {
  const int R = set.R;
  if (o.df != nullptr) {
    // A single work array over the groups serves all runs. It is needed just for the errors, so it
    // is not allocated when the caller does not want them.
    double *buf = one_based(jack, true);
    if (buf == nullptr) return no_memory();
    for (int r = 0; r < R; ++r)
      o.df[r] = r == 0 ? 0.0 : multi::slot_error(set.sol.f, jack, R, r, buf);
    release(buf);
  }
  for (int r = 0; r < R; ++r) {
    if (o.f != nullptr) o.f[r] = set.sol.f[r];
    if (o.g != nullptr) o.g[r] = set.g[r];
    if (o.nused != nullptr) o.nused[r] = set.pool.nused[r];
  }
  if (o.overlap == nullptr) return ok_status();
  // One run has no partner to overlap with, so the value is NaN and both indices are 0.
  // overlap_notices accepts this by returning early for fewer than two runs.
  if (R == 1) {
    *o.overlap = MultiOverlap{std::nan(""), 0, 0};
    return ok_status();
  }
  multi::SmallestOverlap so;
  const Status st = multi::smallest_overlap(set, &so, exec);
  if (!st.ok()) return st;
  *o.overlap = MultiOverlap{so.value, so.lo, so.hi};
  return ok_status();
}

MultiCounts counts_of(const Settings &s, const multi::RunSet &set) {
  // The bin widths of the runs are summed, and the first count is the used pairs again, so pairs
  // left over in a run are not counted. A sum of 150 with JACK = 20 gives 3000, 150, 3000 and
  // 2850.
  const long binw = set.binw_sum;
  return MultiCounts{Counts{s.JACK * binw, binw, s.JACK * binw, (s.JACK - 1L) * binw},
                     set.largest};
}

Status list_of(const double *betas, long nbeta, Array<double> &values) {
  return guard_memory([&] {
    values.assign(betas, betas + nbeta);
    return ok_status();
  });
}

// Where the complement values of every line go: complement k at line i in
// dst[(k*nv + i)*10 + q].
struct LineComplements {
  // This travels through the void pointer of the callback. It lies on the stack of multi_steps, so
  // it is valid for the duration of multi_curve and no longer.
  double *dst;
  std::size_t nv;
  int jack;
};

// The callback receives one finished line at a time. Starting at i * 10 with a stride of nv * 10
// puts it in the same layout as jackrew's complements.
void store_line(void *ctx, std::size_t i, const Moments &mom, const Estimators &est) {
  const LineComplements &c = *static_cast<const LineComplements *>(ctx);
  store_complements(mom, est, c.jack, c.dst + i * nestimators, c.nv * nestimators);
}

// As in the other analyses, the set and the arrays in curve belong to the wrapper, multi_call, so
// that each early return here needs no release of its own.
Status multi_steps(const Settings &s, const MultiRun *runs, int nruns, const double *betas,
                   long nbeta, const MultiOptions &opt, const MultiOutput &out,
                   double *complements, double *peak_complements, MultiCounts *counts,
                   const Execution &exec, multi::RunSet *set, multi::CurveOut *curve) {
  Status st = check_betas(betas, nbeta);
  if (!st.ok()) return st;
  if (out.value == nullptr || out.error == nullptr)
    return make_status(Fault::bad_input, Form::line, "No room for the results");
  if (!(st = multi_set(s, runs, nruns, opt.weigh, "", exec, set)).ok()) return st;
  Array<double> values;
  if (!(st = list_of(betas, nbeta, values)).ok()) return st;
  const std::size_t nv = values.size();
  // These two arrays hold the curve until it is complete; the caller's value, error and ess are
  // filled from them at the end.
  curve->lines = allocate_array<JackEstimates>(nv);
  curve->ess = allocate_array<double>(nv);
  if (curve->lines == nullptr || curve->ess == nullptr) return no_memory();
  Peak peaks[2];
  // The peaks, the line context and the slots are locals that curve points to. After this function
  // returns those pointers must not be followed, and multi_call touches just the two allocated
  // arrays.
  curve->peaks = opt.peaks && out.peaks != nullptr ? peaks : nullptr;
  LineComplements lines{complements, nv, s.JACK};
  // Complements go to the caller's buffer while the curve is being computed, so after a fault that
  // buffer may be partly written although value and error are not.
  if (complements != nullptr) {
    curve->groups = store_line;
    curve->groups_ctx = &lines;
  }
  PeakSlots slots;
  // Slots are tied to the peaks: without a peak search nothing would fill them, so the copy below
  // must not run either.
  if (peak_complements != nullptr && curve->peaks != nullptr) curve->slots = &slots;
  if (!(st = multi::multi_curve(s, *set, values, curve, exec)).ok()) return st;
  // The slot arrays count groups from 1 while the caller's rows count from 0, in the layout of
  // four numbers per complement that jackrew uses.
  if (curve->slots != nullptr)
    for (std::size_t k = 0; k < static_cast<std::size_t>(s.JACK); ++k)
      for (int c = 0; c < 2; ++c) {
        double *slot = peak_complements + (k * 2 + static_cast<std::size_t>(c)) * 2;
        slot[0] = slots.at[c][k + 1];
        slot[1] = slots.max[c][k + 1];
      }
  if (!(st = runs_output(*set, s.JACK, out.runs, exec)).ok()) return st;
  for (std::size_t i = 0; i < nv; ++i) {
    split(curve->lines[i], out.value + 10 * i, out.error + 10 * i);
    if (out.ess != nullptr) out.ess[i] = curve->ess[i];
  }
  if (curve->peaks != nullptr)
    for (int k = 0; k < 2; ++k)
      out.peaks[k] = RewPeak{peaks[k].inside, peaks[k].lo,  peaks[k].hi,   peaks[k].at,
                             peaks[k].dat,    peaks[k].max, peaks[k].dmax, peaks[k].flat};
  if (counts != nullptr) *counts = counts_of(s, *set);
  return ok_status();
}

// Both sets go through the same settings and the same list of beta'. Their arrays and those of
// cross are released by cross_call, whatever step fails.
Status cross_steps(const Settings &s, const MultiRun *runs_a, int na, const MultiRun *runs_b,
                   int nb, const double *betas, long nbeta, const MultiOptions &opt,
                   const CrossOutput &out, double *complements, MultiCounts *counts,
                   const Execution &exec, multi::RunSet sets[2], multi::CrossOut *cross) {
  Status st = check_betas(betas, nbeta);
  if (!st.ok()) return st;
  if (out.table == nullptr || out.crossings == nullptr || out.count == nullptr)
    return make_status(Fault::bad_input, Form::line, "No room for the results");
  // The labels end in a space and appear in front of the run number, so that a fault tells which
  // of the two sets it came from.
  if (!(st = multi_set(s, runs_a, na, opt.weigh, "set A ", exec, &sets[0])).ok()) return st;
  if (!(st = multi_set(s, runs_b, nb, opt.weigh, "set B ", exec, &sets[1])).ok()) return st;
  Array<double> values;
  if (!(st = list_of(betas, nbeta, values)).ok()) return st;
  const std::size_t nv = values.size();
  cross->rows = allocate_array<multi::CrossRow>(nv);
  cross->found = allocate_array<multi::Crossing>(nv);
  if (cross->rows == nullptr || cross->found == nullptr) return no_memory();
  const std::size_t jack = static_cast<std::size_t>(s.JACK);
  if (complements != nullptr) {
    // The slots are crossing-major, with two numbers for each crossing and complement, and are
    // copied to the caller's order below. They exist only when the caller asked for complements.
    cross->slots = allocate_array<double>(product(nv, jack, 2));
    if (cross->slots == nullptr) return no_memory();
  }
  if (!(st = multi::multi_crossings(s, sets[0], sets[1], values, cross, exec)).ok()) return st;
  // Complement-major for the caller: crossing c of complement k at
  // [(k*room + c)*2], room the crossings there is room for.
  const std::size_t room = nv > 1 ? nv - 1 : 1;
  // The order of the two outer indices is exchanged here. With nv = 5, room = 4 and 20 groups,
  // crossing c = 1 of complement k = 3 moves from element 46 of the slots to element 26 of the
  // caller's buffer.
  if (complements != nullptr)
    for (std::size_t c = 0; c < static_cast<std::size_t>(cross->nfound); ++c)
      for (std::size_t k = 0; k < jack; ++k)
        for (std::size_t j = 0; j < 2; ++j)
          complements[(k * room + c) * 2 + j] = cross->slots[(c * jack + k) * 2 + j];
  if (!(st = runs_output(sets[0], s.JACK, out.a, exec)).ok()) return st;
  if (!(st = runs_output(sets[1], s.JACK, out.b, exec)).ok()) return st;
  for (std::size_t i = 0; i < nv; ++i) {
    const multi::CrossRow &r = cross->rows[i];
    // A line takes six numbers: value and error for set A, the same for set B, then the difference
    // and its error.
    double *t = out.table + 6 * i;
    t[0] = r.bcA;
    t[1] = r.dbcA;
    t[2] = r.bcB;
    t[3] = r.dbcB;
    t[4] = r.diff;
    t[5] = r.ddiff;
    if (out.ess_a != nullptr) out.ess_a[i] = r.essA;
    if (out.ess_b != nullptr) out.ess_b[i] = r.essB;
  }
  // The crossings are copied before the count is stored, so a nonzero count refers to entries that
  // are already filled.
  for (long c = 0; c < cross->nfound; ++c) {
    const multi::Crossing &x = cross->found[c];
    out.crossings[c] = BCCrossing{x.at, x.dat, x.value, x.dvalue};
  }
  *out.count = cross->nfound;
  // The counts pointer must lead to two elements, set A first and then set B.
  if (counts != nullptr) {
    counts[0] = counts_of(s, sets[0]);
    counts[1] = counts_of(s, sets[1]);
  }
  return ok_status();
}

}  // namespace

// ---- jackstat ----

Status jackstat(const Settings &s, const double *e, const double *o, long n,
                JackstatResult *out) {
  *out = JackstatResult{};
  Analysis run;
  const Status st = start(s, e, o, n, &run);
  if (!st.ok()) return st;
  out->settings = s;
  // The estimates are kept whole in the result as well as split into value and error, because
  // write_report and format_report print from the whole form.
  out->estimates = jackknife(s, run);
  split(out->estimates, out->value, out->error);
  out->counts = counts_of(s, run);
  free_analysis(&run);
  return st;
}

Status jackstat(const Settings &s, Span<const double> e, Span<const double> o,
                JackstatResult *out, Span<double> complements) {
  *out = JackstatResult{};
  Status st = check_lengths(e, o);
  // A negative JACK would become a huge size in the cast, so the buffer is measured only from 1
  // upwards and other settings go on to start.
  if (st.ok() && s.JACK >= 1)
    st = check_room("complements", complements,
                    product(static_cast<std::size_t>(s.JACK), nestimators), true);
  if (!st.ok()) return st;
  Analysis run;
  st = start(s, e.data(), o.data(), static_cast<long>(e.size()), &run);
  if (!st.ok()) return st;
  out->settings = s;
  out->estimates = jackknife(s, run);
  split(out->estimates, out->value, out->error);
  out->counts = counts_of(s, run);
  // The group values live in the run, so they must be copied out before free_analysis. The stride
  // of 10 packs the rows without gaps.
  if (!complements.empty()) store_complements(run.mom, run.est, s.JACK, complements.data(), 10);
  free_analysis(&run);
  return st;
}

Status write_report(std::FILE *out, const JackstatResult &r) {
  // A missing stream is reported as a failed write, so the caller handles one kind of fault for
  // both.
  if (out == nullptr) return write_failure();
  if (print_report(r.settings, out, r.counts.binw, r.estimates) != 0)
    return write_failure();
  return ok_status();
}

Status format_report(const JackstatResult &r, char *buf, std::size_t size, std::size_t *length) {
  *length = 0;
  // A null buffer gets size 0, which lets a caller ask for the length first and then call again
  // with enough space, as with snprintf.
  Sink sink{buf, buf != nullptr ? size : 0, 0};
  // The stream is write-only: it has no functions for reading, seeking or closing.
  const cookie_io_functions_t io{nullptr, sink_write, nullptr, nullptr};
  std::FILE *f = fopencookie(&sink, "w", io);
  if (f == nullptr) return no_memory();
  const int written = print_report(r.settings, f, r.counts.binw, r.estimates);
  // The stream buffers its output, and the last bytes reach the sink during fclose. The length and
  // the terminator are therefore settled after this call, not before it.
  const int closed = std::fclose(f);
  // The terminator follows the text when it fits and otherwise takes the last byte: 11 bytes
  // offered to a buffer of 8 leave 7 of them and the zero in place 7.
  if (sink.size > 0) sink.buf[sink.length < sink.size ? sink.length : sink.size - 1] = '\0';
  *length = sink.length;
  return written != 0 || closed != 0 ? write_failure() : ok_status();
}

// ---- jacktau ----

namespace {

Status tau_call(const Settings &s, const double *e, const double *o, long n,
                const TauOptions &opt, const Execution &exec, TauResult *out) {
  *out = TauResult{};
  Analysis run{};
  tau::Study study{};
  Status st;
  // The run and the study are declared outside the try block and start empty, so the releases
  // below work the same after success, a fault or an exception at any point.
  try {
    st = tau_steps(s, e, o, n, opt, exec, out, &run, &study);
  } catch (const std::bad_alloc &) {
    st = no_memory();
  }
  tau::release(&study);
  free_analysis(&run);
  // Curves finished before a fault would otherwise stay allocated in the caller's result. The
  // other fields may be partly filled, so they mean something only with an ok status.
  if (!st.ok()) release(out);
  return st;
}

}  // namespace

Status jacktau(const Settings &s, const double *e, const double *o, long n,
               const TauOptions &opt, TauResult *out) {
  // A default Execution has no cancel callback in use here; this form cannot be interrupted by its
  // caller.
  return tau_call(s, e, o, n, opt, Execution{}, out);
}

Status jacktau(const Settings &s, Span<const double> e, Span<const double> o,
               const TauOptions &opt, TauResult *out, const Execution &exec) {
  const Status st = check_lengths(e, o);
  // tau_call is not reached on this path, so the result is emptied here, and the caller can pass
  // it to release after a refusal too.
  if (!st.ok()) {
    *out = TauResult{};
    return st;
  }
  return tau_call(s, e.data(), o.data(), static_cast<long>(e.size()), opt, exec, out);
}

void release(TauResult *r) {
  // The curves are the part of a TauResult that is freed; the rows, the binning table and the
  // counts stay readable afterwards.
  for (TauCurve &c : r->curve) release_curve(&c);
}

// ---- jackrew ----

namespace {

Status rew_call(const Settings &s, const double *e, const double *o, long n, const double *betas,
                long nbeta, const RewRoom &out, Counts *counts, const Execution &exec) {
  Analysis run{};
  // Both pointers start null and are set by rew_steps at the moment of allocation, so the releases
  // below cover whatever had been obtained before an early return or an exception.
  double *groups = nullptr;
  double *line_complements = nullptr;
  Status st;
  try {
    st = rew_steps(s, e, o, n, betas, nbeta, out, counts, exec, &run, &groups,
                   &line_complements);
  } catch (const std::bad_alloc &) {
    st = no_memory();
  }
  release(line_complements);
  release(groups);
  free_analysis(&run);
  return st;
}

}  // namespace

Status jackrew(const Settings &s, Span<const double> e, Span<const double> o,
               Span<const double> betas, const RewBuffers &out, Counts *counts,
               const Execution &exec) {
  Status st = check_lengths(e, o);
  if (st.ok() && betas.size() > static_cast<std::size_t>(LONG_MAX))
    st = make_status(Fault::bad_input, Form::line, "Too many beta' values");
  if (!st.ok()) return st;
  // A JACK that is not positive counts as 0 groups for measuring, which keeps a negative number
  // from turning into a huge size.
  const std::size_t nb = betas.size(), jack = s.JACK > 0 ? static_cast<std::size_t>(s.JACK) : 0;
  // Without any beta' the buffers are not measured, and rew_steps then refuses the call for the
  // empty list, which is the more useful message.
  if (nb > 0) {
    if (!(st = check_room("value", out.value, product(nb, nestimators))).ok()) return st;
    if (!(st = check_room("error", out.error, product(nb, nestimators))).ok()) return st;
    if (!(st = check_room("ess", out.ess, nb, true)).ok()) return st;
    if (!(st = check_room("peaks", out.peaks, 2, true)).ok()) return st;
    if (!(st = check_room("complements", out.complements, product(jack, nb, nestimators), true))
             .ok())
      return st;
    if (!(st = check_room("peak_complements", out.peak_complements, product(jack, 4), true)).ok())
      return st;
    // The peak complements come out of the peak search, and that runs only when there is a buffer
    // for the peaks. Refusing here keeps the buffer from being left unfilled without notice.
    if (!out.peak_complements.empty() && out.peaks.empty())
      return make_status(Fault::bad_input, Form::line,
                         "The peak complements need the buffer peaks");
  }
  // An empty span may still carry a non-null pointer. The steps take null for "not wanted", so
  // emptiness has to be translated.
  auto ptr = [](auto span) { return span.empty() ? nullptr : span.data(); };
  const RewRoom room{ptr(out.value),  ptr(out.error),       ptr(out.ess),
                     ptr(out.peaks),  ptr(out.complements), ptr(out.peak_complements)};
  return rew_call(s, e.data(), o.data(), static_cast<long>(e.size()), betas.data(),
                  static_cast<long>(nb), room, counts, exec);
}

Status jackrew(const Settings &s, const double *e, const double *o, long n, const double *betas,
               long nbeta, const RewOutput &out, Counts *counts) {
  // Plain pointers carry no lengths, so the caller alone must provide 10 * nbeta values and
  // errors, nbeta effective samples and 2 peaks. Complements are not offered in this form.
  const RewRoom room{out.value, out.error, out.ess, out.peaks, nullptr, nullptr};
  return rew_call(s, e, o, n, betas, nbeta, room, counts, Execution{});
}

Status jackrew(const Settings &s, Span<const double> e, Span<const double> o,
               Span<const double> betas, const RewOutput &out, Counts *counts) {
  // This form measures the inputs, whereas its outputs are plain pointers whose lengths cannot be
  // checked.
  Status st = check_lengths(e, o);
  if (st.ok() && betas.size() > static_cast<std::size_t>(LONG_MAX))
    st = make_status(Fault::bad_input, Form::line, "Too many beta' values");
  if (!st.ok()) return st;
  return jackrew(s, e.data(), o.data(), static_cast<long>(e.size()), betas.data(),
                 static_cast<long>(betas.size()), out, counts);
}

void format_beta(double b, char *text, std::size_t size) { beta_text(b, text, size); }

Status write_jacktau(std::FILE *out, const TauResult &r) {
  if (out == nullptr || tau::write_table(out, r) != 0) return write_failure();
  return ok_status();
}

Status write_jackrew(std::FILE *out, const Settings &s, const Counts &counts,
                     Span<const double> betas, Span<const double> value, Span<const double> error,
                     Span<const RewPeak> peaks) {
  const std::size_t n = betas.size();
  // Dividing the sizes avoids the product 10 * n, which could overflow. With 25 values the
  // quotient is 2, so three beta' are refused.
  if (value.size() / nestimators < n || error.size() / nestimators < n)
    return make_status(Fault::bad_input, Form::line,
                       "The values hold %zu and the errors %zu numbers for %zu beta' values",
                       value.size(), error.size(), n);
  if (!peaks.empty() && peaks.size() != 2)
    return make_status(Fault::bad_input, Form::line, "The peaks hold %zu, not 2", peaks.size());
  if (out == nullptr) return write_failure();
  // A failed write is remembered and the rest is still attempted, so the caller gets one fault at
  // the end and not the place of the first.
  int bad = print_header(s, out, counts.binw) != 0;
  for (std::size_t i = 0; i < n; ++i)
    if (write_rew_line(out, s, counts.binw, betas[i],
                       joined(value.data() + nestimators * i, error.data() + nestimators * i)) != 0)
      bad = 1;
  if (!peaks.empty()) {
    Peak p[2];
    for (int k = 0; k < 2; ++k) {
      const RewPeak &q = peaks[static_cast<std::size_t>(k)];
      // Peak has flat in second place and RewPeak has it last. Both are filled by position, so
      // this reordering must be kept when either changes.
      p[k] = Peak{q.inside, q.flat, q.lo, q.hi, q.at, q.dat, q.max, q.dmax};
    }
    if (write_peak_lines(out, p) != 0) bad = 1;
  }
  return bad ? write_failure() : ok_status();
}

Status jackrew_notices(Span<const double> betas, Span<const double> ess, long nused,
                       Notices *out) {
  // A longer array is accepted and its surplus ignored, since betas.size() decides how many
  // entries are read.
  if (ess.size() < betas.size())
    return make_status(Fault::bad_input, Form::line,
                       "The effective samples hold %zu values for %zu beta' values", ess.size(),
                       betas.size());
  return add_curve_notices(out, betas.data(), ess.data(), betas.size(), nused);
}

Status jackrew_notices(const double *betas, const double *ess, long nbeta, long nused, char *buf,
                       std::size_t size, std::size_t *length) {
  // Both outputs are emptied before any check, so after a refusal the caller finds length 0 and an
  // empty string and not old contents.
  if (length != nullptr) *length = 0;
  if (size > 0) buf[0] = '\0';
  if (nbeta < 0 || (nbeta > 0 && (betas == nullptr || ess == nullptr)))
    return make_status(Fault::bad_input, Form::line, "No beta' values");
  Notices notices;
  const std::size_t n = static_cast<std::size_t>(nbeta);
  Status st = jackrew_notices(Span<const double>(betas, n), Span<const double>(ess, n), nused,
                              &notices);
  if (!st.ok()) return st;
  char *text = nullptr;
  std::size_t len = 0;
  // open_memstream sets text and len reliably once the stream is closed, so neither is used before
  // the fclose below.
  std::FILE *f = open_memstream(&text, &len);
  if (f == nullptr) return no_memory();
  write_notices(f, nullptr, notices);
  const bool closed = std::fclose(f) == 0;
  if (closed) {
    if (length != nullptr) *length = len;
    if (size > 0) {
      // The reported length is that of the full text, while the copy is cut to leave a byte for
      // the terminator: 11 characters into a buffer of 8 copy 7.
      const std::size_t k = len < size - 1 ? len : size - 1;
      std::memcpy(buf, text, k);
      buf[k] = '\0';
    }
  }
  // The C library allocated this block for open_memstream, so it goes back through std::free.
  std::free(text);
  // The stream writes to memory alone, so a failed close is reported as an allocation failure.
  return closed ? ok_status() : no_memory();
}

Status jacktau_notices(const TauResult &r, Notices *out) {
  // The notices take the flags as separate arrays, so they are gathered from the rows first.
  bool finite[nestimators], windowed[nestimators];
  for (int k = 0; k < nestimators; ++k) {
    finite[k] = r.row[k].finite;
    windowed[k] = r.row[k].windowed;
  }
  // An index outside the ten stands for no worst estimator. The test guards the row access and
  // passes on -1 with a time of 0.
  const bool worst = r.worst >= 0 && r.worst < nestimators;
  return add_tau_notices(out, finite, windowed, r.counts.ndat, r.suggested_jack,
                         worst ? r.worst : -1, worst ? r.row[r.worst].tau_int : 0.0);
}

Status overlap_notices(char set, const MultiOverlap &overlap, Span<const MultiRun> runs,
                       Notices *out) {
  // With fewer than two runs there is no overlap to speak of, so nothing is added and the indices
  // are not examined.
  if (runs.size() < 2) return ok_status();
  // The sign is tested before the cast, because a negative index would otherwise become a large
  // unsigned one. The indices come from a MultiOverlap supplied by the caller, so they may not fit
  // these runs.
  const auto in = [&](long i) { return i >= 0 && static_cast<std::size_t>(i) < runs.size(); };
  if (!in(overlap.lo) || !in(overlap.hi))
    return make_status(Fault::bad_input, Form::line, "The overlap names runs %ld and %ld of %zu",
                       overlap.lo, overlap.hi, runs.size());
  // The notice names the two runs by their betas, not by their indices.
  return add_overlap(out, set, overlap.value, runs[static_cast<std::size_t>(overlap.lo)].beta,
                     runs[static_cast<std::size_t>(overlap.hi)].beta);
}

Status crossings_notices(Span<const double> betas, Span<const double> ess_a,
                         Span<const double> ess_b, long largest, Notices *out) {
  // Both arrays must cover every beta', since the notices read them side by side; extra entries at
  // the end are ignored.
  if (ess_a.size() < betas.size() || ess_b.size() < betas.size())
    return make_status(Fault::bad_input, Form::line,
                       "The effective samples hold %zu and %zu values for %zu beta' values",
                       ess_a.size(), ess_b.size(), betas.size());
  return add_crossing_notices(out, betas.data(), ess_a.data(), ess_b.data(), betas.size(),
                              largest);
}

Status parse_betas(const char *text, double snap, BetaList *out) {
  *out = BetaList{};
  if (text == nullptr) return make_status(Fault::bad_input, Form::exiting, "No beta' values");
  try {
    Array<double> values;
    const Status listed = beta_values(text, values, snap);
    if (!listed.ok()) return listed;
    // The values move from the vector, which ends with this block, to a plain array that the
    // caller owns and gives back through release.
    out->values = allocate_array<double>(values.size());
    if (out->values == nullptr) return no_memory();
    // An empty vector may return a null pointer, and memcpy must not be given one even for zero
    // bytes.
    if (!values.empty()) std::memcpy(out->values, values.data(), values.size() * sizeof(double));
    // The count is set last, so it is nonzero only when the array is there and filled.
    out->count = static_cast<long>(values.size());
    return ok_status();
  } catch (const std::bad_alloc &) {
    return no_memory();
  }
}

void release(BetaList *list) {
  release(static_cast<void *>(list->values));
  // Pointer and count are cleared together, so the list reads as empty afterwards and can be
  // filled again.
  list->values = nullptr;
  list->count = 0;
}

// ---- jackmulti ----

namespace {

Status multi_call(const Settings &s, const MultiRun *runs, int nruns, const double *betas,
                  long nbeta, const MultiOptions &opt, const MultiOutput &out,
                  double *complements, double *peak_complements, MultiCounts *counts,
                  const Execution &exec) {
  multi::RunSet set;
  multi::CurveOut curve;
  Status st;
  // The set and the curve are declared before the try block, so their arrays can be released below
  // even when an exception leaves multi_steps halfway.
  try {
    st = multi_steps(s, runs, nruns, betas, nbeta, opt, out, complements, peak_complements,
                     counts, exec, &set, &curve);
  } catch (const std::bad_alloc &) {
    st = no_memory();
  }
  release(curve.lines);
  release(curve.ess);
  multi::free_set(&set);
  return st;
}

}  // namespace

Status jackmulti(const Settings &s, const MultiRun *runs, int nruns, const double *betas,
                 long nbeta, const MultiOptions &opt, const MultiOutput &out,
                 MultiCounts *counts) {
  // The complements are passed as null in this form, so multi_steps installs no callback and no
  // slots.
  return multi_call(s, runs, nruns, betas, nbeta, opt, out, nullptr, nullptr, counts,
                    Execution{});
}

namespace {

Status cross_call(const Settings &s, const MultiRun *runs_a, int na, const MultiRun *runs_b,
                  int nb, const double *betas, long nbeta, const MultiOptions &opt,
                  const CrossOutput &out, double *complements, MultiCounts *counts,
                  const Execution &exec) {
  // The count is cleared before any check, so a caller who looks at it after a fault sees no
  // crossings.
  if (out.count != nullptr) *out.count = 0;
  multi::RunSet sets[2];
  multi::CrossOut cross;
  Status st;
  try {
    st = cross_steps(s, runs_a, na, runs_b, nb, betas, nbeta, opt, out, complements, counts,
                     exec, sets, &cross);
  } catch (const std::bad_alloc &) {
    st = no_memory();
  }
  release(cross.rows);
  release(cross.found);
  release(cross.slots);
  multi::free_set(&sets[0]);
  multi::free_set(&sets[1]);
  return st;
}

}  // namespace

Status crossings(const Settings &s, const MultiRun *runs_a, int na, const MultiRun *runs_b,
                 int nb, const double *betas, long nbeta, const MultiOptions &opt,
                 const CrossOutput &out, MultiCounts *counts) {
  return cross_call(s, runs_a, na, runs_b, nb, betas, nbeta, opt, out, nullptr, counts,
                    Execution{});
}

namespace {

template <class T>
T *data_or_null(Span<T> s) {
  // As in jackrew, an empty span has to reach the steps as null, whatever pointer it carries.
  return s.empty() ? nullptr : s.data();
}

Status runs_room(const char *set, const MultiRunBuffers &b, std::size_t R, MultiRunsOutput *o) {
  // The name in a message is the prefix and the field together, such as "runs.df" or "a.nused", so
  // the caller can tell which of several similar buffers is short.
  char name[32];
  const Span<double> *d[3] = {&b.f, &b.df, &b.g};
  static const char *const names[3] = {"f", "df", "g"};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(name, sizeof name, "%s%s", set, names[i]);
    // All four buffers are optional and need one element per run. The output o is assigned after
    // the last check, so a refusal leaves it as it was.
    const Status st = check_room(name, *d[i], R, true);
    if (!st.ok()) return st;
  }
  std::snprintf(name, sizeof name, "%snused", set);
  const Status st = check_room(name, b.nused, R, true);
  if (!st.ok()) return st;
  *o = MultiRunsOutput{data_or_null(b.f), data_or_null(b.df), data_or_null(b.g),
                       data_or_null(b.nused), b.overlap};
  return ok_status();
}

Status too_many_runs(Span<const MultiRun> runs) {
  // The entry points cast the number of runs to int, and this check is what makes that cast keep
  // its value.
  if (runs.size() > static_cast<std::size_t>(INT_MAX))
    return make_status(Fault::bad_input, Form::line, "More than %d runs", INT_MAX);
  return ok_status();
}

Status too_many_betas(Span<const double> betas) {
  if (betas.size() > static_cast<std::size_t>(LONG_MAX))
    return make_status(Fault::bad_input, Form::line, "Too many beta' values");
  return ok_status();
}

}  // namespace

Status jackmulti(const Settings &s, Span<const MultiRun> runs, Span<const double> betas,
                 const MultiOptions &opt, const MultiBuffers &out, MultiCounts *counts,
                 const Execution &exec) {
  Status st = too_many_runs(runs);
  if (st.ok()) st = too_many_betas(betas);
  if (!st.ok()) return st;
  const std::size_t nb = betas.size();
  // With no beta' every pointer stays null. That is harmless, because multi_steps checks the list
  // first and returns before it looks at the outputs.
  MultiOutput o{};
  if (nb > 0) {
    if (!(st = check_room("value", out.value, product(nb, nestimators))).ok()) return st;
    if (!(st = check_room("error", out.error, product(nb, nestimators))).ok()) return st;
    if (!(st = check_room("ess", out.ess, nb, true)).ok()) return st;
    if (!(st = check_room("peaks", out.peaks, 2, true)).ok()) return st;
    if (!(st = runs_room("runs.", out.runs, runs.size(), &o.runs)).ok()) return st;
    const std::size_t jack = s.JACK > 0 ? static_cast<std::size_t>(s.JACK) : 0;
    if (!(st = check_room("complements", out.complements, product(jack, nb, nestimators), true))
             .ok())
      return st;
    if (!(st = check_room("peak_complements", out.peak_complements, product(jack, 4), true)).ok())
      return st;
    // Two conditions must hold for a peak search in multi_steps, the buffer and the option. If
    // either is missing the slots would never be filled, so the request is refused.
    if (!out.peak_complements.empty() && (out.peaks.empty() || !opt.peaks))
      return make_status(Fault::bad_input, Form::line,
                         "The peak complements need the buffer peaks and MultiOptions::peaks");
    o.value = out.value.data();
    o.error = out.error.data();
    o.ess = data_or_null(out.ess);
    o.peaks = data_or_null(out.peaks);
  }
  // This poll comes after the argument checks and before the runs are started, so a call that was
  // cancelled beforehand still reports bad arguments first.
  if (cancelled(exec)) return interrupted();
  return multi_call(s, runs.data(), static_cast<int>(runs.size()), betas.data(),
                    static_cast<long>(nb), opt, o, data_or_null(out.complements),
                    data_or_null(out.peak_complements), counts, exec);
}

Status crossings(const Settings &s, Span<const MultiRun> runs_a, Span<const MultiRun> runs_b,
                 Span<const double> betas, const MultiOptions &opt, const CrossBuffers &out,
                 MultiCounts *counts, const Execution &exec) {
  // cross_call clears the count too, but the checks below can return before it is reached.
  if (out.count != nullptr) *out.count = 0;
  Status st = too_many_runs(runs_a);
  if (st.ok()) st = too_many_runs(runs_b);
  if (st.ok()) st = too_many_betas(betas);
  if (!st.ok()) return st;
  const std::size_t nb = betas.size();
  CrossOutput o{};
  o.count = out.count;
  if (nb > 0) {
    if (!(st = check_room("table", out.table, product(nb, 6))).ok()) return st;
    if (!(st = check_room("ess_a", out.ess_a, nb, true)).ok()) return st;
    if (!(st = check_room("ess_b", out.ess_b, nb, true)).ok()) return st;
    // Between nb values of beta' there are nb - 1 intervals: five values need room for 4. One
    // value still asks for 1, which also keeps the pointer from being null, as cross_steps
    // requires.
    if (!(st = check_room("crossings", out.crossings, nb > 1 ? nb - 1 : 1)).ok()) return st;
    const std::size_t jack = s.JACK > 0 ? static_cast<std::size_t>(s.JACK) : 0;
    // The room for crossings in this product must be the same as in cross_steps, where it sets the
    // distance between the rows of two complements.
    if (!(st = check_room("complements", out.complements, product(jack, nb > 1 ? nb - 1 : 1, 2),
                          true))
             .ok())
      return st;
    if (!(st = runs_room("a.", out.a, runs_a.size(), &o.a)).ok()) return st;
    if (!(st = runs_room("b.", out.b, runs_b.size(), &o.b)).ok()) return st;
    o.table = out.table.data();
    o.ess_a = data_or_null(out.ess_a);
    o.ess_b = data_or_null(out.ess_b);
    o.crossings = out.crossings.data();
  }
  if (cancelled(exec)) return interrupted();
  return cross_call(s, runs_a.data(), static_cast<int>(runs_a.size()), runs_b.data(),
                    static_cast<int>(runs_b.size()), betas.data(), static_cast<long>(nb), opt, o,
                    data_or_null(out.complements), counts, exec);
}

// ---- Reading ----

Status read_pairs(const char *path, int maxdat, Pairs *out) {
  *out = Pairs{};
  std::FILE *in = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (in == nullptr) {
    Status st = make_status(Fault::read_error, Form::exiting, "Could not open data file");
    // The system's reason is kept for the caller; a null path never reached the system, so it gets
    // EINVAL.
    st.os_error = path != nullptr ? errno : EINVAL;
    return st;
  }
  const Status st = read_pairs(in, maxdat, out);
  // The stream was opened here and is closed here, while the overload that takes a stream leaves
  // it open for its owner.
  std::fclose(in);
  return st;
}

Status read_pairs(std::FILE *in, int maxdat, Pairs *out) {
  *out = Pairs{};
  if (in == nullptr) return make_status(Fault::bad_input, Form::line, "No stream to read");
  // In this form a limit below 1 means the default limit, unlike the form with columns, where it
  // means the whole file.
  if (maxdat < 1) maxdat = default_maxdat;
  double *edat = one_based(maxdat, false);
  // The second array is tried only if the first was obtained, so testing odat alone covers both
  // failures.
  double *odat = edat != nullptr ? one_based(maxdat, false) : nullptr;
  if (odat == nullptr) {
    release(edat);
    return no_memory();
  }
  // Clearing errno keeps an old error from being reported as the reason for a failed read. If none
  // is set, EIO is used.
  errno = 0;
  const SampleRead got = read_sample(in, edat, odat, maxdat);
  if (got.end == ReadEnd::read_error) {
    Status st = make_status(Fault::read_error, Form::exiting, "Could not read data file");
    st.os_error = errno != 0 ? errno : EIO;
    release(edat);
    release(odat);
    return st;
  }
  // The arrays count from 1, so the pointers are moved by one to give the caller a first pair at
  // index 0. They are not the addresses that were allocated, and release(Pairs *) has to step
  // back.
  out->e = edat + 1;
  out->o = odat + 1;
  out->n = got.ndat;
  reading_notice(got, out->notice, sizeof out->notice);
  return ok_status();
}

namespace {

// The bytes of a stream that is not a regular file (a pipe), all of them,
// so that the pairs it holds can be counted before they are read.
char *slurp(std::FILE *in, std::size_t *size) {
  std::size_t cap = 1 << 16, used = 0;
  char *text = allocate_array<char>(cap);
  while (text != nullptr) {
    // A short count means the end of the stream or an error, and the loop stops for both; the
    // caller asks ferror which it was. A stream of exactly 65536 bytes fills the block, grows it
    // once and then reads nothing more.
    used += std::fread(text + used, 1, cap - used, in);
    if (used < cap) break;
    // The block grows by allocating a double-sized one and copying. If that fails the old block is
    // released and text becomes null, which ends the loop and tells the caller that memory ran
    // out.
    char *more = allocate_array<char>(2 * cap);
    if (more != nullptr) std::memcpy(more, text, used);
    release(text);
    text = more;
    cap *= 2;
  }
  *size = used;
  return text;
}

}  // namespace

Status read_pairs(const char *path, int maxdat, Pairs *out, Columns columns) {
  *out = Pairs{};
  // Columns are both given or both left at 0: 2 and 3 pass, 0 and 3 do not.
  if (columns.e < 0 || columns.o < 0 || (columns.e == 0) != (columns.o == 0))
    return make_status(Fault::bad_input, Form::line, "Columns must both be 0 or both from 1");
  std::FILE *in = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (in == nullptr) {
    Status st = make_status(Fault::read_error, Form::exiting, "Could not open data file");
    st.os_error = path != nullptr ? errno : EINVAL;
    return st;
  }
  // The whole file: a line holds at least four bytes ("1 2\n"; the last
  // one three), so a file of n bytes holds at most (n + 1)/4 pairs, one
  // more than that is never reached, and the pages beyond the pairs are
  // never touched.  A stream of unknown length is taken into memory first.
  char *text = nullptr;
  std::size_t size = 0;
  errno = 0;
  if (maxdat < 1) {
    struct stat st;
    // The size is believed for regular files only, since for a pipe or a device st_size does not
    // tell how much will be read.
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) {
      size = static_cast<std::size_t>(st.st_size);
    } else {
      text = slurp(in, &size);
      const bool bad = text == nullptr || std::ferror(in);
      // The reason is saved before fclose, which may change errno. The error flag has to be read
      // before the close as well, because it belongs to the stream.
      const int err = errno;
      // The original stream is finished with, and the reading goes on from the copy in memory. An
      // empty copy is replaced by /dev/null, as fmemopen may refuse a size of 0.
      std::fclose(in);
      in = text == nullptr || bad ? nullptr
           : size == 0            ? std::fopen("/dev/null", "r")
                                  : fmemopen(text, size, "r");
      if (in == nullptr) {
        release(text);
        if (text == nullptr) return no_memory();
        Status fail = make_status(Fault::read_error, Form::exiting, "Could not read data file");
        fail.os_error = err != 0 ? err : EIO;
        return fail;
      }
    }
    // The eight bytes "1 2\n3 4\n" give 9 / 4 = 2 pairs and one place more, so 3.
    const std::size_t most = (size + 1) / 4 + 1;
    // The limit is an int, so a larger estimate is held at INT_MAX.
    maxdat = most > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(most);
  }
  double *edat = one_based(maxdat, false);
  double *odat = edat != nullptr ? one_based(maxdat, false) : nullptr;
  if (odat == nullptr) {
    release(edat);
    // The stream may be reading from text, so it is closed before that block is released; the same
    // order is kept after the reading below.
    std::fclose(in);
    release(text);
    return no_memory();
  }
  const SampleRead got = read_sample_lines(in, edat, odat, maxdat, columns, nullptr);
  const bool read_failed = got.end == ReadEnd::read_error;
  // The outcome and errno are taken before the close and the release, either of which could change
  // errno.
  const int err = errno;
  std::fclose(in);
  release(text);
  char message[200];
  Status st = ok_status();
  if (read_failed) {
    st = make_status(Fault::read_error, Form::exiting, "Could not read data file");
    st.os_error = err != 0 ? err : EIO;
  } else if (line_message(got, columns, message, sizeof message)) {
    // The message is passed as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    st = make_status(Fault::bad_input, Form::line, "%s", message);
  }
  // On a fault both arrays are released and out stays empty as set at the start, so pairs read
  // before a bad line are not handed over.
  if (!st.ok()) {
    release(edat);
    release(odat);
    return st;
  }
  out->e = edat + 1;
  out->o = odat + 1;
  out->n = got.ndat;
  reading_notice(got, out->notice, sizeof out->notice);
  return st;
}

void release(Pairs *p) {
  // Stepping back by one restores the address that one_based returned. The null test comes first
  // because stepping back from null would give a bad address.
  if (p->e != nullptr) release(static_cast<void *>(p->e - 1));
  if (p->o != nullptr) release(static_cast<void *>(p->o - 1));
  // With the pointers cleared, a second release finds nothing to free.
  p->e = p->o = nullptr;
  p->n = 0;
  p->notice[0] = '\0';
}

}  // namespace v1
}  // namespace rova
