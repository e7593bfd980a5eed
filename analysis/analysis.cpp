// The start of a run: the arrays, the sample and the bin width, as
// jackstat has them before it accumulates.
#include <climits>
#include <cstdio>
#include <cstring>

#include "memory.h"
#include "narrow.h"
#include "rova-rar.h"

namespace {

using rova::Fault;
using rova::Form;

// After the loop every pointer is null, so a later call finds no array to release twice; ndat,
// binw and width keep their values. It also serves a run whose allocation stopped halfway, since
// allocate_arrays resets the Analysis before it asks for the first array.
void release_arrays(Analysis *run) {
  // A lent sample belongs to the caller, and its pointers sit one element before the caller's
  // arrays. They are dropped here so that the loop below never hands them to release.
  if (run->lent) run->edat = run->odat = nullptr;
  run->lent = false;
  double **const arrays[19] = {&run->mom.O,   &run->mom.O2,  &run->mom.O4,  &run->mom.OE,
                               &run->mom.O2E, &run->mom.O4E, &run->mom.E,   &run->mom.E2,
                               &run->mom.E4,  &run->est.chiJ, &run->est.bcJ, &run->est.cvJ,
                               &run->est.ecJ, &run->est.bcdJ, &run->est.loJ, &run->est.lodJ,
                               &run->est.covJ, &run->odat,    &run->edat};
  for (double **a : arrays) {
    rova::release(*a);
    *a = nullptr;
  }
}

// The nineteen arrays in jackstat's order, after the check of JACK:
// seventeen cleared group arrays over [1..JACK], then (unless ndat_max is
// negative) the sample arrays over [1..ndat_max], not cleared (their pages
// are touched only as the pairs arrive).
Status allocate_arrays(const Settings &s, long ndat_max, Analysis *run) {
  *run = Analysis{};
  // Below one group the bin width would be a division by zero and the
  // group arrays would have empty or reversed ranges.
  if (s.JACK < 1) return rova::make_status(Fault::settings, Form::exiting, "JACK must be at least 1");
  double **const groups[17] = {&run->mom.O,    &run->mom.O2,   &run->mom.O4,   &run->mom.OE,
                               &run->mom.O2E,  &run->mom.O4E,  &run->mom.E,    &run->mom.E2,
                               &run->mom.E4,   &run->est.chiJ, &run->est.bcJ,  &run->est.cvJ,
                               &run->est.ecJ,  &run->est.bcdJ, &run->est.loJ,  &run->est.lodJ,
                               &run->est.covJ};
  for (double **a : groups) {
    *a = rova::one_based(s.JACK, true);
    if (*a == nullptr) {
      release_arrays(run);
      return rova::no_memory();
    }
  }
  // The sample pointers stay null here; start_analysis_over points them at the caller's arrays
  // afterwards.
  if (ndat_max < 0) return rova::ok_status();
  // A sample of zero pairs still asks for one element, so a null pointer below means refused
  // memory and nothing else. The empty sample is then turned down by finish_reading, as binw is 0.
  run->odat = rova::one_based(ndat_max < 1 ? 1 : ndat_max, false);
  // E is not asked for once O has been refused, so the single test of edat covers both arrays.
  run->edat = run->odat != nullptr ? rova::one_based(ndat_max < 1 ? 1 : ndat_max, false) : nullptr;
  if (run->edat == nullptr) {
    release_arrays(run);
    return rova::no_memory();
  }
  return rova::ok_status();
}

// The bin width (fewer pairs than groups are refused) and the rewind.
Status finish_reading(const Settings &s, Analysis *run, const SampleRead &got, std::FILE *in) {
  // Tested before the count: a stream that failed after enough pairs would otherwise pass as a
  // complete, shorter sample.
  if (got.end == ReadEnd::read_error) {
    release_arrays(run);
    return rova::make_status(Fault::read_error, Form::exiting, "Could not read data file");
  }
  const int ndat = got.ndat;
  // The division drops the remainder: 1003 pairs in 10 groups give binw 100, and the last 3 pairs
  // enter no group, while 7 pairs give binw 0 and are refused. JACK must be at least 1 here, which
  // both kinds of caller have checked.
  const int binw = ndat / s.JACK;
  if (binw < 1) {
    release_arrays(run);
    return rova::make_status(Fault::too_few_pairs, Form::line,
                             "Only ndat= %d data read. JACK= %d, binw=ndat/JACK= %d", ndat, s.JACK,
                             binw);
  }
  // Only a successful start gets here; after a refusal the stream stays where reading left it.
  // Samples from memory pass a null stream.
  if (in != nullptr) std::rewind(in);
  run->ndat = ndat;
  run->binw = binw;
  return rova::ok_status();
}

}  // namespace

// Returns true with a message only for the two endings caused by a bad line; any other ending
// gives false and an empty text. Column 0 for E stands for no chosen columns, which selects the
// wording that suggests -c.
bool line_message(const SampleRead &got, const Columns &c, char *text, std::size_t size) {
  int n = 0;
  const bool two = c.e == 0;
  if (got.end == ReadEnd::line_items && two)
    n = std::snprintf(text, size,
                      "line %ld holds %d item%s, not two numbers (give the columns of E and O "
                      "with -c I,J)",
                      got.line, got.items, got.items == 1 ? "" : "s");
  else if (got.end == ReadEnd::line_items)
    n = std::snprintf(text, size, "line %ld holds %d item%s, fewer than -c %d,%d asks for",
                      got.line, got.items, got.items == 1 ? "" : "s", c.e, c.o);
  else if (got.end == ReadEnd::line_not_a_number && two)
    n = std::snprintf(text, size,
                      "line %ld: item %d is not a number (give the columns of E and O with -c "
                      "I,J)",
                      got.line, got.column);
  else if (got.end == ReadEnd::line_not_a_number)
    n = std::snprintf(text, size, "line %ld: column %d is not a number", got.line, got.column);
  // snprintf returns the full length even when it had to cut the text, so a shortened message
  // still counts as one. Zero or less means no case applied or formatting failed.
  if (n <= 0 && size > 0) text[0] = '\0';
  return n > 0;
}

// Covers the endings after which the pairs read so far are still used. Bad lines are worded by
// line_message and a read error by finish_reading, so both give false here.
bool reading_notice(const SampleRead &got, char *text, std::size_t size) {
  int n = 0;
  switch (got.end) {
    case ReadEnd::end_of_stream:
    case ReadEnd::read_error:
    case ReadEnd::line_items:
    case ReadEnd::line_not_a_number: break;
    case ReadEnd::maxdat_reached:
      n = std::snprintf(text, size, "Only %d data read. Use -d option for more.", got.ndat);
      break;
    case ReadEnd::not_a_number:
      n = std::snprintf(text, size, "Reading stopped after %d data at an item that is not a number.",
                        got.ndat);
      break;
    case ReadEnd::unpaired:
      n = std::snprintf(text, size, "Reading stopped after %d data: the last number has no partner.",
                        got.ndat);
      break;
  }
  if (n <= 0 && size > 0) text[0] = '\0';
  return n > 0;
}

Status start_analysis(const Settings &s, std::FILE *in, Analysis *run, SampleRead *got,
                      bool plain) {
  *got = SampleRead{0, ReadEnd::end_of_stream};
  const Status st = allocate_arrays(s, s.maxdat, run);
  if (!st.ok()) return st;
  run->width = SampleWidth::f64;
  *got = plain ? read_sample_plain(in, run->edat, run->odat, s.maxdat)
               : read_sample(in, run->edat, run->odat, s.maxdat);
  return finish_reading(s, run, *got, in);
}

// The reader may leave the pairs packed in a narrower form and says so in run->width. With i16 or
// i32 both numbers of a pair lie in edat, so edat[j] and odat[j] are plain doubles only when width
// is f64.
Status start_analysis_narrow(const Settings &s, std::FILE *in, Analysis *run, SampleRead *got) {
  *got = SampleRead{0, ReadEnd::end_of_stream};
  const Status st = allocate_arrays(s, s.maxdat, run);
  if (!st.ok()) return st;
  run->width = SampleWidth::f64;
  *got = read_sample_narrow(in, run->edat, run->odat, s.maxdat, &run->width);
  return finish_reading(s, run, *got, in);
}

Status start_analysis_lines(const Settings &s, std::FILE *in, const Columns &c, Analysis *run,
                            SampleRead *got) {
  *got = SampleRead{0, ReadEnd::end_of_stream};
  const Status st = allocate_arrays(s, s.maxdat, run);
  if (!st.ok()) return st;
  run->width = SampleWidth::f64;
  *got = read_sample_lines(in, run->edat, run->odat, s.maxdat, c, &run->width);
  char text[200];
  // Must come before finish_reading, which knows only read errors and the count: a bad line after
  // enough pairs would otherwise be accepted as the end of the sample.
  if (line_message(*got, c, text, sizeof text)) {
    release_arrays(run);
    return rova::make_status(Fault::bad_input, Form::exiting, "%s", text);
  }
  return finish_reading(s, run, *got, in);
}

Status start_and_accumulate(const Settings &s, std::FILE *in, Analysis *run, SampleRead *got) {
  const Status st = start_analysis_narrow(s, in, run, got);
  if (!st.ok()) return st;
  // The sums are added onto what the moment arrays hold, so this relies on their being freshly
  // cleared and must run once per start.
  accumulate_narrow(run->edat, run->odat, run->width, s.JACK, run->binw, run->mom);
  return st;
}

Status start_analysis_of(const Settings &s, const double *e, const double *o, long n,
                         Analysis *run) {
  // The count is kept in an int. The reset leaves an Analysis that free_analysis can take although
  // nothing was allocated.
  if (n < 0 || n > INT_MAX) {
    *run = Analysis{};
    return rova::make_status(Fault::bad_input, Form::line, "More than %d pairs", INT_MAX);
  }
  const Status st = allocate_arrays(s, n, run);
  if (!st.ok()) return st;
  run->width = SampleWidth::f64;
  // With no pairs e and o may be null, which memcpy does not allow even for zero bytes.
  if (n > 0) {
    std::memcpy(run->edat + 1, e, sizeof(double) * static_cast<std::size_t>(n));
    std::memcpy(run->odat + 1, o, sizeof(double) * static_cast<std::size_t>(n));
  }
  return finish_reading(s, run, SampleRead{static_cast<int>(n), ReadEnd::end_of_stream}, nullptr);
}

// Uses the caller's arrays in place instead of copying them, so they must outlive the run and stay
// unchanged while it is used.
Status start_analysis_over(const Settings &s, const double *e, const double *o, long n,
                           Analysis *run) {
  *run = Analysis{};
  if (n < 0 || n > INT_MAX)
    return rova::make_status(Fault::bad_input, Form::line, "More than %d pairs", INT_MAX);
  const SampleRead all{static_cast<int>(n), ReadEnd::end_of_stream};
  // The count is known before anything is allocated: fewer pairs than
  // groups are refused without asking for the group arrays.
  if (s.JACK >= 1) {
    // A throwaway Analysis takes the result of this first check, so a refusal has no arrays to
    // release. With JACK below 1 the check is skipped, which avoids the division by zero, and
    // allocate_arrays reports the error.
    Analysis none{};
    const Status few = finish_reading(s, &none, all, nullptr);
    if (!few.ok()) return few;
  }
  Status st = allocate_arrays(s, -1, run);
  // The same check again, now to store ndat and binw in the real run.
  if (st.ok()) st = finish_reading(s, run, all, nullptr);
  if (!st.ok()) return st;
  // Shifted by one so that edat[1] is the caller's e[0], matching the one-based arrays used
  // elsewhere. The cast only fits the type of the field.
  run->edat = const_cast<double *>(e) - 1;
  run->odat = const_cast<double *>(o) - 1;
  // Has to go with the two pointers above: without it release_arrays would release the caller's
  // memory.
  run->lent = true;
  run->width = SampleWidth::f64;
  return st;
}

void free_analysis(Analysis *run) { release_arrays(run); }
