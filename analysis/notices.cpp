// The notices of the analyses: built as data, written as the programs
// print them.  Every number is printed as it always was: effective
// samples and overlaps with %.3g, beta' with beta_text.
#include "notices.h"

#include <cstring>
#include <cstdlib>
#include <new>

#include "memory.h"

// Tries precisions upward until the text parses back to b: 0.1 stops at 6 digits, 1.0/3 needs 16.
// A NaN compares unequal to itself, so it runs through all the precisions and keeps the text of
// the last one.
void beta_text(double b, char *text, std::size_t size) {
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, size, "%.*lg", digits, b);
    if (std::strtod(text, nullptr) == b) return;
  }
}

namespace {

// Turns the exception of a failed push_back into a status; the list then stays as it was, so the
// caller can still print the earlier notices.
Status add(Notices *out, const Notice &n) {
  try {
    out->list.push_back(n);
  } catch (const std::bad_alloc &) {
    return rova::no_memory();
  }
  return rova::ok_status();
}

// Value-initialised, so fields a kind does not use are zero. Set '\0' means that no set label is
// printed.
Notice of_kind(NoticeKind kind, char set) {
  Notice n{};
  n.kind = kind;
  n.set = set;
  return n;
}

}  // namespace

Status add_thin_sample(Notices *out, char set, double b, double ess, long used) {
  if (!thin_sample(ess, used)) return rova::ok_status();
  Notice n = of_kind(NoticeKind::thin_sample, set);
  // A notice about a single beta' carries it as both ends, since write_parts formats lo and hi for
  // every kind.
  n.lo = n.hi = b;
  n.value = ess;
  n.used = used;
  return add(out, n);
}

Status add_understated(Notices *out, const double *values, const unsigned char *flag,
                       std::size_t n, long used) {
  Notice u = of_kind(NoticeKind::understated, '\0');
  // All notices share one ranges vector; this one owns the slice of u.count entries starting at
  // u.first.
  u.first = out->ranges.size();
  u.used = used;
  try {
    for (std::size_t i = 0; i < n; ++i) {
      // Only the first flagged value of a run opens a range; j then finds its last. Flags 0 1 1 0
      // 1 give two ranges, values[1] to values[2] and values[4] alone.
      if (!flag[i] || (i > 0 && flag[i - 1])) continue;
      std::size_t j = i;
      while (j + 1 < n && flag[j + 1]) ++j;
      out->ranges.push_back({values[i], values[j]});
    }
  } catch (const std::bad_alloc &) {
    // Drops the ranges already pushed, so that none is left without a notice that refers to it.
    out->ranges.resize(u.first);
    return rova::no_memory();
  }
  u.count = out->ranges.size() - u.first;
  if (u.count == 0) return rova::ok_status();
  // lo and hi span from the first range to the last, gaps included; the printed text uses the
  // separate ranges.
  u.lo = out->ranges[u.first].lo;
  u.hi = out->ranges.back().hi;
  const Status st = add(out, u);
  // The ranges went in before the notice, so they are taken back when the notice itself cannot be
  // stored.
  if (!st.ok()) out->ranges.resize(u.first);
  return st;
}

Status add_curve_notices(Notices *out, const double *values, const double *ess, std::size_t n,
                         long used) {
  unsigned char *flag = rova::allocate_array<unsigned char>(n, true);
  if (flag == nullptr) return rova::no_memory();
  Status st = rova::ok_status();
  for (std::size_t i = 0; i < n && st.ok(); ++i) {
    st = add_thin_sample(out, '\0', values[i], ess[i], used);
    // The two limits overlap: with used = 1000, an ess of 5 gets its own thin-sample notice and a
    // flag, 200 only the flag, 400 neither.
    flag[i] = understated(ess[i], used);
  }
  // Runs after the loop because a range is known only once its neighbours are flagged. The flags
  // are complete here, as a failed add leaves st not ok.
  if (st.ok()) st = add_understated(out, values, flag, n, used);
  rova::release(flag);
  return st;
}

Status add_crossing_notices(Notices *out, const double *values, const double *ess_a,
                            const double *ess_b, std::size_t n, long largest) {
  unsigned char *flag = rova::allocate_array<unsigned char>(n, true);
  if (flag == nullptr) return rova::no_memory();
  Status st = rova::ok_status();
  for (std::size_t i = 0; i < n && st.ok(); ++i) {
    st = add_thin_sample(out, 'A', values[i], ess_a[i], largest);
    if (st.ok()) st = add_thin_sample(out, 'B', values[i], ess_b[i], largest);
    // One flag serves both sets, so the range notice carries no set letter.
    flag[i] = understated(ess_a[i], largest) || understated(ess_b[i], largest);
  }
  if (st.ok()) st = add_understated(out, values, flag, n, largest);
  rova::release(flag);
  return st;
}

Status add_overlap(Notices *out, char set, double value, double blo, double bhi) {
  // Written as an early return on >=, so that a NaN, which fails the comparison, goes on to be
  // reported.
  if (value >= 0.03) return rova::ok_status();
  Notice n = of_kind(NoticeKind::overlap, set);
  n.value = value;
  n.lo = blo;
  n.hi = bhi;
  return add(out, n);
}

Status add_outsized_pair(Notices *out, char set, const char *file, long pair, double energy,
                         double share, double bound, double beta) {
  Notice n = of_kind(NoticeKind::outsized_pair, set);
  // Keeps the pointer, not the text: the file name must stay valid until the notice has been
  // written.
  n.file = file;
  n.pair = pair;
  n.energy = energy;
  n.value = share;
  n.bound = bound;
  n.lo = n.hi = beta;
  return add(out, n);
}

Status add_tau_notices(Notices *out, const bool finite[rova::nestimators],
                       const bool windowed[rova::nestimators], long n, int suggested, int worst,
                       double tau) {
  for (int k = 0; k < rova::nestimators; ++k) {
    // An estimator that is not finite gets no notice here, and one that found its window needs
    // none.
    if (!finite[k] || windowed[k]) continue;
    Notice w = of_kind(NoticeKind::no_window, '\0');
    // Integer division: n = 1001 gives 500, printed both as the limit and as the W used.
    w.used = n / 2;
    w.estimator = k;
    const Status st = add(out, w);
    if (!st.ok()) return st;
  }
  if (suggested >= 10 || worst < 0) return rova::ok_status();
  Notice s = of_kind(NoticeKind::short_run, '\0');
  s.value = tau;
  s.estimator = worst;
  return add(out, s);
}

namespace {

// Writes one notice piece by piece and returns -1 if any piece failed. A failure does not stop the
// later pieces, because put only records it.
int write_parts(std::FILE *out, const char *prog, const Notices &notices, std::size_t i) {
  using rova::estimator_names;
  using rova::nestimators;
  const Notice &n = notices.list[i];
  char a[beta_text_size], b[beta_text_size];
  beta_text(n.lo, a, sizeof a);
  beta_text(n.hi, b, sizeof b);
  const char *est = n.estimator >= 0 && n.estimator < nestimators ? estimator_names[n.estimator]
                                                                   : "";
  // For set 'A' this is "set A " with its trailing space, ready to stand before the message;
  // without a set the label is empty.
  const char set[] = {'s', 'e', 't', ' ', n.set, ' ', '\0'};
  const char *label = n.set != '\0' ? set : "";
  int bad = 0;
  auto put = [&](int r) {
    if (r < 0) bad = -1;
  };
  if (prog != nullptr) put(std::fprintf(out, "%s: ", prog));
  switch (n.kind) {
    case NoticeKind::thin_sample:
      put(std::fprintf(out, "%sbeta'= %s: effective sample %.3g of %ld points used, below 1%%\n",
                       label, a, n.value, n.used));
      break;
    case NoticeKind::understated:
      put(std::fprintf(out, "%seffective sample below a third of the %ld pairs used at beta' ",
                       label, n.used));
      // Reuses a and b for each range in turn; the overall lo and hi formatted above are not
      // printed for this kind.
      for (std::size_t r = n.first; r < n.first + n.count; ++r) {
        beta_text(notices.ranges[r].lo, a, sizeof a);
        beta_text(notices.ranges[r].hi, b, sizeof b);
        if (r > n.first) put(std::fprintf(out, ", "));
        // A range of one value is printed once, not as "x to x".
        if (notices.ranges[r].lo == notices.ranges[r].hi)
          put(std::fprintf(out, "%s", a));
        else
          put(std::fprintf(out, "%s to %s", a, b));
      }
      put(std::fprintf(out, ": errors may be understated there\n"));
      break;
    case NoticeKind::overlap:
      put(std::fprintf(out,
                       "%soverlap %.3g between beta= %s and beta= %s, below 0.03: the curve "
                       "between them is unreliable\n",
                       label, n.value, a, b));
      break;
    case NoticeKind::outsized_pair:
      put(std::fprintf(out,
                       "%s%s: pair %ld (E= %.6g) carries a share %.3g of the weight at beta= %s, "
                       "where one pair can carry at most %.3g: the free energies are unreliable\n",
                       label, n.file != nullptr ? n.file : "", n.pair, n.energy, n.value, a,
                       n.bound));
      break;
    case NoticeKind::no_window:
      put(std::fprintf(out,
                       "no window up to n/2 = %ld for %s: its values are those at W = %ld; the "
                       "run is too short for its autocorrelations.\n",
                       n.used, est, n.used));
      break;
    case NoticeKind::short_run:
      put(std::fprintf(out,
                       "the run is too short for reliable errors: fewer than 10 groups of 20 "
                       "tau_int (tau_int = %.3g, of %s).\n",
                       n.value, est));
      break;
  }
  return bad;
}

}  // namespace

namespace rova {
inline namespace v1 {

// The line is formatted whole and written at once, so that it is not torn
// by the lines of other processes on the same standard error (it is
// written in its parts only when no memory is left for it).
int write_notice(std::FILE *out, const char *prog, const Notices &notices, std::size_t i) {
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *mem = open_memstream(&text, &len);
  if (mem == nullptr) return write_parts(out, prog, notices, i);
  const int formatted = write_parts(mem, prog, notices, i);
  // The stream must be closed before text and len are used, since only a flush or close brings
  // them up to date. Nothing has reached out yet, so falling back to write_parts cannot print the
  // line twice.
  if (std::fclose(mem) != 0 || formatted != 0) {
    std::free(text);
    return write_parts(out, prog, notices, i);
  }
  const int bad = std::fwrite(text, 1, len, out) == len ? 0 : -1;
  // The buffer of open_memstream belongs to the caller and comes from malloc, hence free and not
  // rova::release.
  std::free(text);
  return bad;
}

}  // namespace v1
}  // namespace rova

// A failed notice does not keep the later ones from being tried; the result only tells that at
// least one failed.
int write_notices(std::FILE *out, const char *prog, const Notices &n, std::size_t from) {
  int bad = 0;
  for (std::size_t i = from; i < n.list.size(); ++i)
    if (rova::write_notice(out, prog, n, i) != 0) bad = -1;
  return bad;
}
