// The report of a stream: jackstat's own header and result line (its
// print functions), and the binning table as comment lines in jacktau's
// manner.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "memory.h"
#include "rova-rar.h"
#include "rova_stream.h"

namespace rova {
inline namespace v1 {

namespace {

Status write_failed() { return make_status(Fault::write_error, Form::exiting, "Could not write the report"); }

// jackstat's print functions take the group width as an int and form the
// counts from it: they serve wherever the groups are whole and the counts
// fit; elsewhere line 1 and the count columns are printed from the 64-bit
// counts in the same formats.
bool jackstat_counts(const StreamResult &r) {
  return r.uneven_bins == 0 && r.used <= INT_MAX && r.group_pairs <= INT_MAX;
}

const char *g6(double x, char (&buf)[32]) {
  if (std::isnan(x)) return "nan";
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

}  // namespace

Status write_stream_result_line(std::FILE *out, const StreamResult &r, bool verbose) {
  Settings s = r.settings;
  s.VERBOSE = verbose ? 1 : 0;
  if (!verbose || jackstat_counts(r)) {
    if (print_result_line(s, out, static_cast<int>(r.group_pairs), s.beta, r.estimates) != 0)
      return write_failed();
    return ok_status();
  }
  // The line without its counts, then the counts.
  s.VERBOSE = 0;
  char line[1024];
  std::FILE *mem = fmemopen(line, sizeof line, "w");
  if (mem == nullptr) return write_failed();
  const int bad = print_result_line(s, mem, 1, s.beta, r.estimates);
  const long len = std::ftell(mem);
  std::fclose(mem);
  if (bad != 0 || len <= 0) return write_failed();
  const long long ncomp = static_cast<long long>(r.used) - static_cast<long long>(r.used) / s.JACK;
  if (std::fwrite(line, 1, static_cast<std::size_t>(len - 1), out) != static_cast<std::size_t>(len - 1) ||
      std::fprintf(out, " %lld %lld %lld %d\n", static_cast<long long>(r.used), ncomp,
                   static_cast<long long>(r.group_pairs), s.JACK) < 0)
    return write_failed();
  return ok_status();
}

Status write_stream_report(std::FILE *out, const StreamResult &r, bool verbose) {
  Settings s = r.settings;
  s.VERBOSE = verbose ? 1 : 0;
  int bad;
  if (jackstat_counts(r)) {
    bad = print_header(s, out, static_cast<int>(r.group_pairs));
  } else {
    bad = std::fprintf(out, "# N = %lld data. JACK = % d groups\n", static_cast<long long>(r.used),
                       s.JACK) < 0;
    bad |= print_header_lines(s, out, 1, 2, 15);
  }
  if (bad != 0) return write_failed();
  return write_stream_result_line(out, r, verbose);
}

Status write_stream_levels(std::FILE *out, const StreamResult &r) {
  int bad = 0;
  auto put = [&bad](int written) {
    if (written < 0) bad = 1;
  };
  char b[32];
  put(std::fprintf(out, "# bins: %ld full of %ld pairs, %ld to a group; %lld pairs in all\n", r.bins,
                   r.binw, r.bins_per_group, static_cast<long long>(r.pairs)));
  if (r.levels == 0) {
    put(std::fprintf(out, "# binning: no levels (a stream made without them, or fewer than 20 bins)\n"));
    return bad != 0 ? write_failed() : ok_status();
  }
  put(std::fprintf(out, "# binning: errors over J bins of b pairs, each estimator linearised\n"));
  put(std::fprintf(out, "# b J"));
  for (const char *name : estimator_names) put(std::fprintf(out, " %s", name));
  put(std::fprintf(out, "\n"));
  for (int l = 0; l < r.levels; ++l) {
    put(std::fprintf(out, "# %ld %ld", r.level[l].width, r.level[l].bins));
    for (double e : r.level[l].error) put(std::fprintf(out, " %s", g6(e, b)));
    put(std::fprintf(out, "\n"));
  }
  put(std::fprintf(out, "# plateau b"));
  for (int k = 0; k < nestimators; ++k) {
    if (r.plateau[k] >= 0)
      put(std::fprintf(out, " %ld", r.level[r.plateau[k]].width));
    else
      put(std::fprintf(out, " none"));
  }
  put(std::fprintf(out, "\n# tau_int"));
  for (double t : r.tau) put(std::fprintf(out, " %s", g6(t, b)));
  put(std::fprintf(out, "\n# suggested: -j %d\n", r.suggested_jack));
  if (bad != 0) return write_failed();
  return ok_status();
}

}  // namespace v1
}  // namespace rova
