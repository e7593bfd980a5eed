// The interface for C and Fortran callers: each routine turns its plain
// arguments into rova.h's (the lengths into Spans, which check them) and
// calls the C++ interface, so that the numbers and the messages are the
// same; no exception leaves (rova.h's routines throw none).
#include "rova_c.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "rova.h"

namespace {

// Gives the fault number both as the return value and in out, so a caller who passes a null status
// still learns whether the call failed. Every routine below that returns a fault ends here,
// directly or through refuse.
int report(const rova::Status &st, rova_status *out) {
  const int fault = static_cast<int>(st.fault);
  if (out != nullptr) {
    out->fault = fault;
    out->os_error = st.os_error;
    // The copy takes the full size of out->text whatever the length of the message, so
    // rova::Status's text must be at least as long as rova_status's.
    std::memcpy(out->text, st.text, sizeof out->text);
    // If the C text is the shorter of the two, the copied bytes may hold no terminator; the last
    // one is therefore set, and a long message is cut.
    out->text[sizeof out->text - 1] = '\0';
  }
  return fault;
}

// Puts a refusal made on this side into a Status with bad_input, so that it reaches the caller by
// the same path as a fault from the C++ routines.
int refuse(const char *text, rova_status *out) {
  rova::Status st;
  st.fault = rova::Fault::bad_input;
  std::snprintf(st.text, sizeof st.text, "%s", text);
  return report(st, out);
}

rova::Settings settings_of(const rova_settings &c) {
  rova::Settings s;
  s.JACK = c.jack;
  s.N = c.n;
  s.M = c.m;
  s.NE = c.ne;
  s.beta = c.beta;
  s.VERBOSE = c.verbose;
  return s;
}

// A null x gives the default Execution. Otherwise the result may keep a pointer to x, so x must
// stay alive until the routine it is passed to has returned.
rova::Execution execution_of(const rova_execution *x) {
  rova::Execution r;
  if (x == nullptr) return r;
  r.threads = x->threads;
  if (x->cancelled != nullptr) {
    // The lambda stands between the two callback forms: it captures nothing, finds the C callback
    // through ctx and turns its int into a bool.
    r.cancelled = [](void *ctx) {
      const rova_execution *c = static_cast<const rova_execution *>(ctx);
      return c->cancelled(c->ctx) != 0;
    };
    // The context is the whole rova_execution, not x->ctx, because the lambda needs both the
    // function and its own context. The const_cast only gets it through a void pointer; the lambda
    // restores the const.
    r.cancel_ctx = const_cast<rova_execution *>(x);
  }
  return r;
}

// The sample as spans: n < 0 and null arrays are refused as rova.h's
// pointer forms refuse them.
bool sample_of(const double *e, const double *o, long n, rova::Span<const double> *se,
               rova::Span<const double> *so, rova_status *status, int *fault) {
  // The sign is tested before the casts below, where -1 would become a huge length. With n = 0
  // null arrays pass and give spans of length 0. On refusal the spans stay as they were and *fault
  // holds what the caller must return.
  if (n < 0 || (n > 0 && (e == nullptr || o == nullptr))) {
    *fault = refuse(n < 0 ? "A negative number of pairs" : "The sample arrays are missing", status);
    return false;
  }
  *se = rova::Span<const double>(e, static_cast<std::size_t>(n));
  *so = rova::Span<const double>(o, static_cast<std::size_t>(n));
  return true;
}

// A null pointer gives an empty span whatever n says, so an optional buffer is left out by its
// pointer alone: (null, 50) is the same as (null, 0).
template <class T>
rova::Span<T> span(T *p, std::size_t n) {
  return p != nullptr ? rova::Span<T>(p, n) : rova::Span<T>();
}

// The fields are filled by position, so their order here must follow the declaration of rova_peak;
// the flags become 1 or 0.
rova_peak peak_of(const rova::RewPeak &p) {
  return rova_peak{p.inside ? 1 : 0, p.lo, p.hi, p.at, p.dat, p.max, p.dmax, p.flat ? 1 : 0};
}

// The runs as rova.h's (the two structs differ only in language).
static_assert(sizeof(rova_run) == sizeof(rova::MultiRun), "rova_run is rova::MultiRun");
static_assert(offsetof(rova_run, n) == offsetof(rova::MultiRun, n), "rova_run is rova::MultiRun");
// The array is viewed in place, not copied. Element i is sought at i times the size of MultiRun,
// hence the need for equal sizes.
rova::Span<const rova::MultiRun> runs_of(const rova_run *runs, std::size_t n) {
  return span(reinterpret_cast<const rova::MultiRun *>(runs), n);
}

}  // namespace

extern "C" {

// A k outside 0 to nestimators - 1 gives null, so a caller can loop until null instead of knowing
// the count.
const char *rova_estimator_name(int k) {
  return k >= 0 && k < rova::nestimators ? rova::estimator_names[k] : nullptr;
}

void rova_version(int *major, int *minor, int *patch) {
  if (major != nullptr) *major = ROVA_VERSION_MAJOR;
  if (minor != nullptr) *minor = ROVA_VERSION_MINOR;
  if (patch != nullptr) *patch = ROVA_VERSION_PATCH;
}

// The defaults are read from a fresh rova::Settings, so they are stated in one place only. s must
// point to a struct: it is written without a test.
void rova_settings_init(rova_settings *s) {
  const rova::Settings d;
  *s = rova_settings{d.JACK, d.N, d.M, d.NE, d.beta, d.VERBOSE};
}

int rova_jackstat(const rova_settings *s, const double *e, const double *o, long n, double *value,
                  size_t value_len, double *error, size_t error_len, double *complements,
                  size_t complements_len, rova_counts *counts, rova_status *status) {
  if (s == nullptr) return refuse("No settings", status);
  // The two copies below take the whole of r.value and r.error whatever lengths were passed, so
  // this minimum must keep up with the size of those arrays.
  if (value == nullptr || value_len < 10 || error == nullptr || error_len < 10)
    return refuse("The buffers value and error need 10 doubles each", status);
  rova::Span<const double> se, so;
  int fault = 0;
  if (!sample_of(e, o, n, &se, &so, status, &fault)) return fault;
  rova::JackstatResult r;
  const rova::Status st =
      rova::jackstat(settings_of(*s), se, so, &r, span(complements, complements_len));
  // value, error and counts are filled on success only; after a fault they keep what the caller
  // had in them.
  if (st.ok()) {
    std::memcpy(value, r.value, sizeof r.value);
    std::memcpy(error, r.error, sizeof r.error);
    if (counts != nullptr)
      *counts = rova_counts{r.counts.ndat, r.counts.binw, r.counts.nused, r.counts.ncomp};
  }
  return report(st, status);
}

int rova_jackstat_report(const rova_settings *s, const double *e, const double *o, long n,
                         char *buf, size_t size, size_t *length, rova_status *status) {
  // Set before the first refusal, so that each early return leaves a length of 0.
  if (length != nullptr) *length = 0;
  if (s == nullptr) return refuse("No settings", status);
  if (buf == nullptr && size > 0) return refuse("The report buffer is missing", status);
  rova::JackstatResult r;
  rova::Status st = rova::jackstat(settings_of(*s), e, o, n, &r);
  if (st.ok()) {
    std::size_t len = 0;
    // The status of the formatting replaces that of the computation, so a good sample can still
    // end in a fault here. The length is handed back in either case.
    st = rova::format_report(r, buf, size, &len);
    if (length != nullptr) *length = len;
  }
  return report(st, status);
}

int rova_jacktau(const rova_settings *s, const double *e, const double *o, long n, double S,
                 rova_tau_row *rows, size_t rows_len, int *suggested_jack,
                 const rova_execution *exec, rova_status *status) {
  if (s == nullptr) return refuse("No settings", status);
  // The loop below writes nestimators rows without looking at rows_len, so this minimum must not
  // fall below nestimators.
  if (rows == nullptr || rows_len < 10) return refuse("The buffer rows needs 10 rows", status);
  rova::Span<const double> se, so;
  int fault = 0;
  if (!sample_of(e, o, n, &se, &so, status, &fault)) return fault;
  rova::TauOptions opt;
  opt.S = S;
  rova::TauResult r;
  const rova::Status st = rova::jacktau(settings_of(*s), se, so, opt, &r, execution_of(exec));
  if (st.ok()) {
    for (int k = 0; k < rova::nestimators; ++k) {
      const rova::TauRow &t = r.row[k];
      rows[k] = rova_tau_row{
          t.value,      t.error,          t.derror,           t.tau_int, t.dtau_int,     t.window,
          t.jack_error, t.finite ? 1 : 0, t.windowed ? 1 : 0, t.bin,     t.geyer ? 1 : 0};
    }
    if (suggested_jack != nullptr) *suggested_jack = r.suggested_jack;
  }
  return report(st, status);
}

int rova_jackrew(const rova_settings *s, const double *e, const double *o, long n,
                 const double *betas, size_t nbeta, double *value, size_t value_len, double *error,
                 size_t error_len, double *ess, size_t ess_len, rova_peak *peaks, size_t peaks_len,
                 double *complements, size_t complements_len, double *peak_complements,
                 size_t peak_complements_len, const rova_execution *exec, rova_status *status) {
  if (s == nullptr) return refuse("No settings", status);
  rova::Span<const double> se, so;
  int fault = 0;
  if (!sample_of(e, o, n, &se, &so, status, &fault)) return fault;
  if (peaks != nullptr && peaks_len < 2) return refuse("The buffer peaks needs 2 peaks", status);
  // The peaks go through a local array since RewPeak and rova_peak differ in form; the other
  // results are written straight into the caller's buffers through the spans.
  rova::RewPeak found[2] = {};
  rova::RewBuffers out;
  out.value = span(value, value_len);
  out.error = span(error, error_len);
  out.ess = span(ess, ess_len);
  if (peaks != nullptr) out.peaks = found;
  out.complements = span(complements, complements_len);
  out.peak_complements = span(peak_complements, peak_complements_len);
  const rova::Status st =
      rova::jackrew(settings_of(*s), se, so, span(betas, nbeta), out, nullptr, execution_of(exec));
  if (st.ok() && peaks != nullptr)
    for (int k = 0; k < 2; ++k) peaks[k] = peak_of(found[k]);
  return report(st, status);
}

int rova_jackmulti(const rova_settings *s, const rova_run *runs, size_t nruns,
                   const double *betas, size_t nbeta, int weigh, double *value,
                   size_t value_len, double *error, size_t error_len, double *ess,
                   size_t ess_len, rova_peak *peaks, size_t peaks_len, double *f, size_t f_len,
                   double *df, size_t df_len, double *complements, size_t complements_len,
                   double *peak_complements, size_t peak_complements_len,
                   const rova_execution *exec, rova_status *status) {
  if (s == nullptr) return refuse("No settings", status);
  if (peaks != nullptr && peaks_len < 2) return refuse("The buffer peaks needs 2 peaks", status);
  rova::RewPeak found[2] = {};
  rova::MultiBuffers out;
  out.value = span(value, value_len);
  out.error = span(error, error_len);
  out.ess = span(ess, ess_len);
  if (peaks != nullptr) out.peaks = found;
  out.runs.f = span(f, f_len);
  out.runs.df = span(df, df_len);
  out.complements = span(complements, complements_len);
  out.peak_complements = span(peak_complements, peak_complements_len);
  rova::MultiOptions opt;
  // The caller asks for peaks by passing the buffer; the option and out.peaks both follow that
  // pointer and must agree.
  opt.peaks = peaks != nullptr;
  opt.weigh = weigh != 0;
  // No sample_of here: the runs go on as a span, and a null runs becomes an empty one even if
  // nruns is 5.
  const rova::Status st = rova::jackmulti(settings_of(*s), runs_of(runs, nruns), span(betas, nbeta),
                                          opt, out, nullptr, execution_of(exec));
  if (st.ok() && peaks != nullptr)
    for (int k = 0; k < 2; ++k) peaks[k] = peak_of(found[k]);
  return report(st, status);
}

int rova_crossings(const rova_settings *s, const rova_run *runs_a, size_t na,
                   const rova_run *runs_b, size_t nb, const double *betas, size_t nbeta,
                   int weigh, double *table, size_t table_len, rova_crossing *crossings,
                   size_t crossings_len, long *count, double *complements,
                   size_t complements_len, const rova_execution *exec, rova_status *status) {
  // Zeroed ahead of the checks, so a caller who ignores the fault reads no crossings. The pointer
  // itself is required, as rova::crossings gets it directly.
  if (count != nullptr) *count = 0;
  if (s == nullptr) return refuse("No settings", status);
  if (count == nullptr) return refuse("No room for the count of crossings", status);
  static_assert(sizeof(rova_crossing) == sizeof(rova::BCCrossing), "rova_crossing is BCCrossing");
  rova::CrossBuffers out;
  out.table = span(table, table_len);
  // Unlike the peaks, the crossings are written in place through the cast, which is why the sizes
  // are asserted equal above.
  out.crossings = span(reinterpret_cast<rova::BCCrossing *>(crossings), crossings_len);
  out.count = count;
  out.complements = span(complements, complements_len);
  rova::MultiOptions opt;
  opt.weigh = weigh != 0;
  const rova::Status st =
      rova::crossings(settings_of(*s), runs_of(runs_a, na), runs_of(runs_b, nb), span(betas, nbeta),
                      opt, out, nullptr, execution_of(exec));
  return report(st, status);
}

int rova_read_pairs(const char *path, int maxdat, double *e, double *o, size_t capacity, long *n,
                    char *notice, size_t notice_len, rova_status *status) {
  if (n != nullptr) *n = 0;
  if (notice != nullptr && notice_len > 0) notice[0] = '\0';
  if (n == nullptr || (capacity > 0 && (e == nullptr || o == nullptr)))
    return refuse("No room for the pairs", status);
  // A maxdat below 1 asks for the default limit. This comes first, so the cast to size_t in the
  // next step never sees a negative number.
  if (maxdat < 1) maxdat = rova::default_maxdat;
  // The smaller limit wins: maxdat 1000 with capacity 500 reads at most 500. The cast to int
  // cannot overflow, as capacity is here below an int.
  if (capacity < static_cast<size_t>(maxdat)) maxdat = static_cast<int>(capacity);
  // Only a capacity of 0 can bring maxdat below 1 at this point.
  if (maxdat < 1) return refuse("No room for the pairs", status);
  rova::Pairs p;
  const rova::Status st = rova::read_pairs(path, maxdat, &p);
  if (st.ok()) {
    const std::size_t count = static_cast<std::size_t>(p.n);
    if (count > 0) {
      // No test against capacity is needed as long as read_pairs keeps p.n within maxdat, which
      // was cut to capacity above.
      std::memcpy(e, p.e, count * sizeof(double));
      std::memcpy(o, p.o, count * sizeof(double));
    }
    *n = p.n;
    if (notice != nullptr && notice_len > 0) std::snprintf(notice, notice_len, "%s", p.notice);
  }
  return report(st, status);
}

}  // extern "C"
