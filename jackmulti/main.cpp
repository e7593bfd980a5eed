// jackmulti: several runs of one lattice combined by multiple-histogram
// reweighting into jackstat's report at a list of beta', with the peaks
// of CV and CHI (-P), or the crossings of the Binder ratio of two sets of
// runs (-X).
//
// jackstat's options and reader for every run, jackrew's list, table,
// estimates from weighted sums and peak finder; the runs pooled and their
// free energies solved for the whole sample and every jackknife
// complement (multi.h).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "jackrew.h"
#include "memory.h"
#include "multi.h"
#include "narrow.h"
#include "rova-rar.h"

namespace {

struct MultiOptions {
  const char *list_text = nullptr;
  const char *complements = nullptr;  // -J FILE
  bool peaks_wanted = false;
  bool weigh = false;  // -g
  Columns columns;     // -c
  int threads = 1;     // -t
};

void take(void *ctx, int letter, const char *arg) {
  MultiOptions &opt = *static_cast<MultiOptions *>(ctx);
  if (letter == 'B') opt.list_text = arg;
  if (letter == 'P') opt.peaks_wanted = true;
  if (letter == 'g') opt.weigh = true;
  if (letter == 'J') opt.complements = arg;
  if (letter == 'c') opt.columns = parse_columns(arg);
  if (letter == 't') opt.threads = parse_threads(arg);
}

[[noreturn]] void jackmulti_usage() {
  namespace u = usage_line;
  static const char *const lines[] = {
      "Usage: %s  [options] -B LIST [-P] [-J FILE] BETA FILE [BETA FILE ...]\n",
      "       %s  [options] -B LIST BETA FILE ... -X BETA FILE ...\n",
      "       -B  : beta' values, comma-separated numbers or FROM:TO:STEP ranges\n",
      "       -P  : Prints the peaks of CV and CHI with their errors.\n",
      "       -g  : Weighs each run by 1/(2 tau_int of its E).\n",
      "       -J  : Writes the values of every jackknife complement to FILE.\n",
      "       -X  : Runs before it are set A, after it set B: crossings of BC.\n",
      u::c, u::t,
      u::j, u::n, u::m, u::v, u::d, u::e,
      "Combines the runs, each an inverse temperature and the file of its\n",
      "sample, into jackstat's estimates at every beta' of LIST.\n",
      u::rule, u::data, "\n"};
  print_usage(lines, static_cast<int>(sizeof lines / sizeof lines[0]));
}

// "prog: FILE: text" in the form of st.
[[noreturn]] void fail_in(const char *file, const Status &st) {
  Status named = st;
  if (st.form != rova::Form::array_library)
    std::snprintf(named.text, sizeof named.text, "%.100s: %.150s", file, st.text);
  fail(named);
}

[[noreturn]] void refuse(const char *format, const char *what) {
  char message[400];
  std::snprintf(message, sizeof message, format, what);
  locerr(message);
}

// The word -X among the runs, turned into an operand of its own before
// getopt sees it, so that it keeps its place among the operands (GNU getopt
// moves the operands behind the options but keeps their order).
constexpr char set_mark[] = "\x01-X";

// Letters of the options that take an argument.
bool takes_argument(char c) { return std::strchr("jnNmMedbBJtc", c) != nullptr; }

// Behind "--" (which negative betas need) nothing is an option, so every
// -X there is the mark; a file named -X is given as ./-X.
int mark_sets(int argc, char **argv) {
  int marks = 0;
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    if (!operands_only && std::strcmp(argv[i], "--") == 0) {
      operands_only = true;
      continue;
    }
    if (std::strcmp(argv[i], "-X") != 0) continue;
    if (operands_only) {
      argv[i] = const_cast<char *>(set_mark);
      ++marks;
      continue;
    }
    const char *prev = argv[i - 1];
    const std::size_t len = std::strlen(prev);
    const bool argument = i > 1 && prev[0] == '-' && len >= 2 && prev[1] != '-' &&
                          takes_argument(prev[len - 1]) &&
                          std::strcspn(prev + 1, "jnNmMedbBJtc") == len - 2;
    if (argument) continue;
    argv[i] = const_cast<char *>(set_mark);
    ++marks;
  }
  return marks;
}

// The report, kept in memory until every other output is written.
std::FILE *report;

struct RunGiven {
  double beta;
  const char *file;
};

void warn_heavy(const Settings &s, const Columns &columns, const multi::RunSet &set,
                const RunGiven *given, char set_letter, const rova::Execution &x);

// The set of a label "set A " or "set B " ('\0' for the one set, "").
char letter_of(const char *label) { return label[0] != '\0' ? label[4] : '\0'; }

// Every run read as jackstat reads its sample and handed to the set; the
// sample is given back once the set's table holds it.
void read_runs(const Settings &s, bool weigh, const Columns &columns, const RunGiven *given, int R,
               multi::RunSet &set, const char *label, const rova::Execution &x) {
  Status st = multi::start_set(R, &set);
  if (!st.ok()) fail(st);
  for (int r = 0; r < R; ++r) {
    const char *file = given[r].file;
    std::FILE *in = std::fopen(file, "r");
    if (in == nullptr)
      fail_in(file, rova::make_status(rova::Fault::read_error, rova::Form::exiting,
                                      "Could not open data file"));
    Analysis run;
    SampleRead got;
    const Status started = start_analysis_lines(s, in, columns, &run, &got);
    char notice[200];
    if (reading_notice(got, notice, sizeof notice))
      std::fprintf(stderr, "%s: %s: %s\n", prog, file, notice);
    if (!started.ok()) fail_in(file, started);
    bool of_run = true;
    st = multi::add_run(s, weigh, r, given[r].beta, run, &set, &of_run);
    if (!st.ok()) {
      if (of_run) fail_in(file, st);
      fail(st);
    }
    free_analysis(&run);
    std::fclose(in);
  }
  // The files name the runs in the message of a solve that fails.
  const char **names = rova::allocate_array<const char *>(static_cast<std::size_t>(R));
  if (names == nullptr) fail(rova::no_memory());
  for (int r = 0; r < R; ++r) names[r] = given[r].file;
  st = multi::combine_set(&set, s.JACK, x, names);
  rova::release(names);
  if (!st.ok()) {
    // A pair whose weight has lost its digits can make the solve fail:
    // it is named before the failure.
    if (set.pool.first != nullptr) warn_heavy(s, columns, set, given, letter_of(label), x);
    fail(st);
  }
}

// The first used pair of the runs, in their order, whose energy is e:
// its run and its index (0 when none is found).
long find_pair(const Settings &s, const Columns &columns, const RunGiven *given,
               const multi::RunSet &set, double e, int *run_of) {
  double be[256], bo[256];
  for (int r = 0; r < set.R; ++r) {
    std::FILE *in = std::fopen(given[r].file, "r");
    if (in == nullptr) continue;
    Analysis run;
    SampleRead got;
    const Status st = start_analysis_lines(s, in, columns, &run, &got);
    std::fclose(in);
    if (!st.ok()) continue;
    const long nused = set.pool.nused[r];
    long found = 0;
    for (long j = 1; j <= nused && found == 0; j += 256) {
      const long n = nused - j + 1 < 256 ? nused - j + 1 : 256;
      sample_pairs(run.edat, run.odat, run.width, j, n, be, bo);
      for (long i = 0; i < n && found == 0; ++i)
        if (be[i] == e) found = j + i;
    }
    free_analysis(&run);
    if (found != 0) {
      *run_of = r;
      return found;
    }
  }
  return 0;
}

// The warning on a pair that carries an outsized share of a run's weight,
// naming the file and the pair (its files read again: this is rare).
void warn_heavy(const Settings &s, const Columns &columns, const multi::RunSet &set,
                const RunGiven *given, char set_letter, const rova::Execution &x) {
  multi::HeavyPair *h = rova::allocate_array<multi::HeavyPair>(static_cast<std::size_t>(set.R));
  if (h == nullptr) fail(rova::no_memory());
  const Status st = multi::heavy_pairs(set, h, x);
  if (!st.ok()) fail(st);
  for (int r = 0; r < set.R; ++r) {
    if (h[r].level < 0) continue;
    int t = 0;
    const long pair = find_pair(s, columns, given, set, h[r].energy, &t);
    if (pair == 0) continue;
    Notices n;
    const Status added = add_outsized_pair(&n, set_letter, given[t].file, pair, h[r].energy,
                                           std::fmin(1.0, h[r].weight / set.g[t]),
                                           1.0 / (set.pool.size[r] * set.g[t]), given[r].beta);
    if (!added.ok()) fail(added);
    write_notices(stderr, prog, n);
  }
  rova::release(h);
}

// The run lines and the overlap line of a set ("# run 1: ..." or
// "# set A run 1: ..."); the overlap warning on standard error.
int print_runs(const multi::RunSet &set, const RunGiven *given, const char *label, double *buf,
               const rova::Execution &x) {
  int bad = 0;
  const int R = set.R, jack = set.pool.jack;
  for (int r = 0; r < R; ++r) {
    char b[beta_text_size];
    beta_text(given[r].beta, b, sizeof b);
    const double df = r == 0 ? 0.0 : multi::slot_error(set.sol.f, jack, R, r, buf);
    if (std::fprintf(report, "# %srun %d: beta= %s N= %ld data. f= %.11g df= %.3g g= %.4g file= %s\n",
                     label, r + 1, b, set.pool.nused[r], set.sol.f[r], df, set.g[r],
                     given[r].file) < 0)
      bad = -1;
  }
  if (R == 1) return std::fprintf(report, "# %soverlap: none\n", label) < 0 ? -1 : bad;
  multi::SmallestOverlap o;
  const Status st = multi::smallest_overlap(set, &o, x);
  if (!st.ok()) fail(st);
  char a[beta_text_size], b[beta_text_size];
  beta_text(given[o.lo].beta, a, sizeof a);
  beta_text(given[o.hi].beta, b, sizeof b);
  if (std::fprintf(report, "# %soverlap: smallest %.3g between beta= %s and beta= %s\n", label,
                   o.value, a, b) < 0)
    bad = -1;
  Notices n;
  const Status added =
      add_overlap(&n, letter_of(label), o.value, given[o.lo].beta, given[o.hi].beta);
  if (!added.ok()) fail(added);
  write_notices(stderr, prog, n);
  return bad;
}

}  // namespace

int main(int argc, char **argv) {
  set_prog(argc > 0 ? argv[0] : nullptr, "jackmulti");
  set_defaults();
  const int marks = mark_sets(argc, argv);
  MultiOptions opt;
  const MoreOptions more{"B:PgJ:t:c:", take, jackmulti_usage, &opt};
  get_the_options(argc, argv, &more);
  apply_fixups();
  const Settings s = settings_from_options();
  rova::Execution exec;
  exec.threads = opt.threads;
  if (marks > 1) locerr("Give -X only once");
  // jackstat's parser takes -b; here every run brings its own beta.
  if (beta != 1.0) locerr("-b does not apply: give each run's beta before its file");
  const bool crossing = marks == 1;
  if (crossing && opt.peaks_wanted) locerr("-P does not go with -X");
  if (opt.list_text == nullptr) locerr("Give the beta' values with -B LIST");
  static Array<double> values;
  const Status listed = beta_values(opt.list_text, values);
  if (!listed.ok()) fail(listed);
  if (s.JACK < 1) locerr("JACK must be at least 1");

  // The runs: BETA FILE pairs, the mark between the two sets.
  // The blocks of the runs live until the process ends, as jackstat's do.
  static RunGiven *given[2];
  int count[2] = {0, 0};
  const int operands = argc - optind;
  for (RunGiven *&sp : given) {
    sp = rova::allocate_array<RunGiven>(static_cast<std::size_t>(operands) + 1);
    if (sp == nullptr) fail(rova::no_memory());
  }
  int which = 0;
  for (int i = optind; i < argc; ++i) {
    if (argv[i] == set_mark) {
      which = 1;
      continue;
    }
    char *end;
    const double b = std::strtod(argv[i], &end);
    if (end == argv[i] || *end != '\0' || !std::isfinite(b))
      refuse("Not a finite beta: \"%.200s\"", argv[i]);
    if (i + 1 >= argc || argv[i + 1] == set_mark)
      refuse("The run at beta %.200s has no file", argv[i]);
    given[which][count[which]++] = {b, argv[i + 1]};
    ++i;
  }
  if (crossing && count[0] == 0) locerr("Set A (before -X) holds no run");
  if (crossing && count[1] == 0) locerr("Set B (after -X) holds no run");
  if (count[0] == 0) locerr("Give the runs as BETA FILE [BETA FILE ...]");

  // The -J file is written beside its name and takes its place only once
  // everything is written, so that it cannot destroy a run it is made
  // from.  The report goes to memory first: standard output gets it only
  // after the -J file is complete, and stays empty on every failure.
  static OutputFile jout;
  std::FILE *jfile = nullptr;
  if (opt.complements != nullptr) {
    for (int k = 0; k < 2; ++k)
      for (int r = 0; r < count[k]; ++r)
        if (same_file(opt.complements, given[k][r].file))
          refuse("The -J file %.200s is also the file of a run", opt.complements);
    if (!open_output_file(opt.complements, &jout))
      refuse("Could not open the -J file %.200s", opt.complements);
    jfile = jout.f;
  }
  static char *report_text = nullptr;
  static std::size_t report_size = 0;
  report = open_memstream(&report_text, &report_size);
  if (report == nullptr) fail(rova::no_memory());
  static multi::RunSet sets[2];
  const int nsets = crossing ? 2 : 1;
  const char *set_label[2] = {crossing ? "set A " : "", "set B "};
  for (int k = 0; k < nsets; ++k)
    read_runs(s, opt.weigh, opt.columns, given[k], count[k], sets[k], set_label[k], exec);
  for (int k = 0; k < nsets; ++k)
    warn_heavy(s, opt.columns, sets[k], given[k], letter_of(set_label[k]), exec);
  static double *buf;
  buf = rova::one_based(s.JACK, true);
  const std::size_t nv = values.size();
  if (buf == nullptr) fail(rova::no_memory());
  int bad_write = 0;
  auto put = [&](int r) {
    if (r < 0) bad_write = -1;
  };
  bool bad_j = false;  // a write to the -J file failed

  if (!crossing) {
    const multi::RunSet &set = sets[0];
    static multi::CurveOut curve;
    static Peak peaks[2];
    curve.lines = rova::allocate_array<JackEstimates>(nv);
    curve.ess = rova::allocate_array<double>(nv);
    if (curve.lines == nullptr || curve.ess == nullptr) fail(rova::no_memory());
    curve.peaks = opt.peaks_wanted ? peaks : nullptr;
    curve.complements = jfile;
    const Status st = multi::multi_curve(s, set, values, &curve, exec);
    if (!st.ok()) fail(st);
    bad_j = curve.complements_failed;
    // The notices on thin samples: the lines of each beta', then (the
    // last notice, when due) the ranges, at the end.
    static Notices notices;
    const Status added = add_curve_notices(&notices, values.data(), curve.ess, nv, set.largest);
    if (!added.ok()) fail(added);
    std::size_t ranges = notices.list.size();
    if (ranges > 0 && notices.list[ranges - 1].kind == NoticeKind::understated) --ranges;
    auto warn_all = [&] {
      for (std::size_t i = 0; i < ranges; ++i) rova::write_notice(stderr, prog, notices, i);
    };
    // With -P the peaks are found before anything is printed, and the
    // notices on thin samples come before the overlap's.
    if (opt.peaks_wanted) warn_all();
    put(std::fprintf(report, "# jackmulti: multi-histogram reweighting of %d runs\n", set.R));
    put(print_runs(set, given[0], "", buf, exec));
    put(print_header_lines(s, report, set.binw_sum, 1, 1));
    put(std::fprintf(report, "# Normalizations: NE= %lg NM= %lg M= %lg\n", s.NE, s.N, s.M));
    put(print_header_lines(s, report, set.binw_sum, 3, 15));
    if (!opt.peaks_wanted) warn_all();
    for (std::size_t i = 0; i < nv; ++i)
      put(write_rew_line(report, s, set.binw_sum, values[i], curve.lines[i]));
    if (opt.peaks_wanted) put(write_peak_lines(report, peaks));
    write_notices(stderr, prog, notices, ranges);
  } else {
    const multi::RunSet &A = sets[0], &B = sets[1];
    static multi::CrossOut cross;
    cross.rows = rova::allocate_array<multi::CrossRow>(nv);
    cross.found = rova::allocate_array<multi::Crossing>(nv);
    if (cross.rows == nullptr || cross.found == nullptr) fail(rova::no_memory());
    // -J: each set's complement values as for one set, then the crossings'.
    if (jfile != nullptr) {
      static multi::CurveOut curve;
      curve.lines = rova::allocate_array<JackEstimates>(nv);
      curve.ess = rova::allocate_array<double>(nv);
      if (curve.lines == nullptr || curve.ess == nullptr) fail(rova::no_memory());
      curve.complements = jfile;
      for (const multi::RunSet *set : {&A, &B}) {
        const Status st = multi::multi_curve(s, *set, values, &curve, exec);
        if (!st.ok()) fail(st);
      }
      bad_j = curve.complements_failed;
      cross.complements = jfile;
    }
    const Status st = multi::multi_crossings(s, A, B, values, &cross, exec);
    if (!st.ok()) fail(st);
    bad_j = bad_j || cross.complements_failed;
    put(std::fprintf(report, "# jackmulti: crossings of BC between set A (%d runs) and set B (%d runs)\n",
                     A.R, B.R));
    put(print_runs(A, given[0], "set A ", buf, exec));
    put(print_runs(B, given[1], "set B ", buf, exec));
    put(std::fprintf(report, "# N = %ld + %ld data. JACK = % d groups\n",
                     static_cast<long>(s.JACK) * A.binw_sum, static_cast<long>(s.JACK) * B.binw_sum,
                     s.JACK));
    put(std::fprintf(report, "#  beta'  BC_A dBC_A  BC_B dBC_B  diff ddiff\n"));
    const long largest = A.largest > B.largest ? A.largest : B.largest;
    static double *ess[2];
    for (double *&e : ess) {
      e = rova::allocate_array<double>(nv);
      if (e == nullptr) fail(rova::no_memory());
    }
    for (std::size_t i = 0; i < nv; ++i) {
      ess[0][i] = cross.rows[i].essA;
      ess[1][i] = cross.rows[i].essB;
    }
    static Notices notices;
    const Status added = add_crossing_notices(&notices, values.data(), ess[0], ess[1], nv, largest);
    if (!added.ok()) fail(added);
    write_notices(stderr, prog, notices);
    for (std::size_t i = 0; i < nv; ++i) {
      const double b = values[i];
      const multi::CrossRow &row = cross.rows[i];
      char t[beta_text_size];
      beta_text(b, t, sizeof t);
      put(std::fprintf(report, "%s  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg\n", t, row.bcA,
                       row.dbcA, row.bcB, row.dbcB, row.diff, row.ddiff));
    }
    for (long c = 0; c < cross.nfound; ++c) {
      const multi::Crossing &x = cross.found[c];
      put(std::fprintf(report, "# crossing BC beta= %.12g %.3g  value= %.12g %.3g\n", x.at,
                       x.dat, x.value, x.dvalue));
    }
    if (cross.nfound == 0)
      put(std::fprintf(report, "# crossing BC none inside [%.12g, %.12g]\n", cross.lo, cross.hi));
  }
  if (std::fclose(report) != 0 || bad_write != 0) fail(rova::no_memory());
  if (jfile != nullptr && !close_output_file(&jout, !bad_j))
    refuse("Could not write the -J file %.200s", opt.complements);
  if (std::fwrite(report_text, 1, report_size, stdout) != report_size ||
      std::fflush(stdout) != 0 || std::ferror(stdout))
    locerr("Could not write the report");
  return 0;
}
