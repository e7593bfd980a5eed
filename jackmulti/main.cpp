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
#include "jacktau.h"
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
};

void take(void *ctx, int letter, const char *arg) {
  MultiOptions &opt = *static_cast<MultiOptions *>(ctx);
  if (letter == 'B') opt.list_text = arg;
  if (letter == 'P') opt.peaks_wanted = true;
  if (letter == 'g') opt.weigh = true;
  if (letter == 'J') opt.complements = arg;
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
bool takes_argument(char c) { return std::strchr("jnNmMedbBJ", c) != nullptr; }

int mark_sets(int argc, char **argv) {
  int marks = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "-X") != 0) continue;
    const char *prev = argv[i - 1];
    const std::size_t len = std::strlen(prev);
    const bool argument = i > 1 && prev[0] == '-' && len >= 2 && prev[1] != '-' &&
                          takes_argument(prev[len - 1]) &&
                          std::strcspn(prev + 1, "jnNmMedbBJ") == len - 2;
    if (argument) continue;
    argv[i] = const_cast<char *>(set_mark);
    ++marks;
  }
  return marks;
}

struct RunSpec {
  double beta;
  const char *file;
};

// One set of runs: what was read, and its solution.
struct RunSet {
  int R = 0;
  RunSpec *spec = nullptr;
  int *binw = nullptr;
  double *g = nullptr;
  Array<EnergyTable> tables;
  multi::Pool pool;
  multi::Solution sol;
  long largest = 0;  // the used pairs of the largest run
  int binw_sum = 0;
};

// Every run read as jackstat reads its sample, checked, and turned into
// jackrew's table; the sample is given back once the table holds it.
void read_runs(const Settings &s, bool weigh, RunSet &set) {
  set.binw = rova::allocate_array<int>(static_cast<std::size_t>(set.R));
  set.g = rova::allocate_array<double>(static_cast<std::size_t>(set.R));
  if (set.binw == nullptr || set.g == nullptr) fail(rova::no_memory());
  Status st = guard_memory([&] {
    set.tables.resize(static_cast<std::size_t>(set.R));
    return rova::ok_status();
  });
  if (!st.ok()) fail(st);
  for (int r = 0; r < set.R; ++r) {
    const char *file = set.spec[r].file;
    std::FILE *in = std::fopen(file, "r");
    if (in == nullptr)
      fail_in(file, rova::make_status(rova::Fault::read_error, rova::Form::exiting,
                                      "Could not open data file"));
    Analysis run;
    SampleRead got;
    const Status started = start_analysis_narrow(s, in, &run, &got);
    char notice[200];
    if (reading_notice(got, notice, sizeof notice))
      std::fprintf(stderr, "%s: %s: %s\n", prog, file, notice);
    if (!started.ok()) fail_in(file, started);
    const long nused = static_cast<long>(s.JACK) * run.binw;
    if (run.width == SampleWidth::f64)
      for (long j = 1; j <= nused; ++j)
        if (!std::isfinite(run.edat[j]))
          fail_in(file, rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                          "the energy of pair %ld is not finite", j));
    set.g[r] = 1.0;
    if (weigh) {
      const tau::Sample smp{run.edat, run.odat, nused, run.width};
      tau::Study study;
      const Status analysed = tau::analyse(s, smp, 1.5, &study);
      if (!analysed.ok()) fail(analysed);
      const double g = 2.0 * study.r[0].tau;
      if (study.r[0].finite && std::isfinite(g) && g > 0.0) set.g[r] = g;
      tau::release(&study);
    }
    EnergyTable &table = set.tables[static_cast<std::size_t>(r)];
    bool counted = false;
    st = build_table_narrow(run.edat, run.odat, run.width, s.JACK, run.binw, &table, &counted);
    if (st.ok() && !counted) {
      widen_sample(run.edat, run.odat, run.ndat, run.width);
      run.width = SampleWidth::f64;
      st = build_table(run.edat, run.odat, s.JACK, run.binw, &table);
    }
    if (!st.ok()) fail_in(file, st);
    // The pool reads the entries' levels, counts and sums alone: the
    // energies per entry go at once.
    table.e = Array<double>();
    set.binw[r] = run.binw;
    set.binw_sum += run.binw;
    if (nused > set.largest) set.largest = nused;
    free_analysis(&run);
    std::fclose(in);
  }
}

void combine(RunSet &set, int jack) {
  multi::RunInput *in = rova::allocate_array<multi::RunInput>(static_cast<std::size_t>(set.R));
  if (in == nullptr) fail(rova::no_memory());
  for (int r = 0; r < set.R; ++r)
    in[r] = {set.spec[r].beta, set.g[r], &set.tables[static_cast<std::size_t>(r)], set.binw[r]};
  Status st = multi::build_pool(in, set.R, jack, &set.pool);
  rova::release(in);
  if (!st.ok()) fail(st);
  set.tables = Array<EnergyTable>();
  st = multi::solve_all(set.pool, &set.sol);
  if (!st.ok()) fail(st);
}

// The run lines and the overlap line of a set ("# run 1: ..." or
// "# set A run 1: ..."); the overlap warning on standard error.
int print_runs(const RunSet &set, const char *label, double *scratch, double *buf) {
  int bad = 0;
  const int R = set.R, jack = set.pool.jack;
  for (int r = 0; r < R; ++r) {
    char b[beta_text_size];
    beta_text(set.spec[r].beta, b, sizeof b);
    const double df = r == 0 ? 0.0 : multi::slot_error(set.sol.f, jack, R, r, buf);
    if (std::fprintf(stdout, "# %srun %d: beta= %s N= %ld data. f= %.11g df= %.3g g= %.4g file= %s\n",
                     label, r + 1, b, set.pool.nused[r], set.sol.f[r], df, set.g[r],
                     set.spec[r].file) < 0)
      bad = -1;
  }
  if (R == 1) return std::fprintf(stdout, "# %soverlap: none\n", label) < 0 ? -1 : bad;
  // Neighbours in order of beta (a stable order for equal betas).
  int *order = rova::allocate_array<int>(static_cast<std::size_t>(R));
  if (order == nullptr) fail(rova::no_memory());
  for (int r = 0; r < R; ++r) order[r] = r;
  for (int i = 1; i < R; ++i)
    for (int j = i; j > 0 && set.spec[order[j]].beta < set.spec[order[j - 1]].beta; --j) {
      const int t = order[j];
      order[j] = order[j - 1];
      order[j - 1] = t;
    }
  double smallest = INFINITY;
  int at = 0;
  for (int i = 0; i + 1 < R; ++i) {
    const int r = order[i], s = order[i + 1];
    const double o = std::fmin(multi::overlap(set.pool, set.sol, r, s, scratch),
                               multi::overlap(set.pool, set.sol, s, r, scratch));
    if (o < smallest || i == 0) {
      smallest = o;
      at = i;
    }
  }
  char a[beta_text_size], b[beta_text_size];
  beta_text(set.spec[order[at]].beta, a, sizeof a);
  beta_text(set.spec[order[at + 1]].beta, b, sizeof b);
  rova::release(order);
  if (std::fprintf(stdout, "# %soverlap: smallest %.3g between beta= %s and beta= %s\n", label,
                   smallest, a, b) < 0)
    bad = -1;
  if (!(smallest >= 0.03))
    std::fprintf(stderr,
                 "%s: %soverlap %.3g between beta= %s and beta= %s, below 0.03: the curve "
                 "between them is unreliable\n",
                 prog, label, smallest, a, b);
  return bad;
}

// The moment and estimator arrays of the jackknife, handles over [1..jack].
struct GroupArrays {
  double *p[18];
  Moments mom;
  Estimators est;
  double *wsum;
};

void group_arrays(int jack, GroupArrays *a) {
  for (double *&x : a->p) {
    x = rova::one_based(jack, true);
    if (x == nullptr) fail(rova::no_memory());
  }
  double **p = a->p;
  a->mom = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
  a->est = {p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16]};
  a->wsum = p[17];
}

struct Curves {
  const multi::Pool *pool;
  const multi::Solution *sol;
  double *room;
};

void curve_items(void *ctx, int slot, CurveItems *out) {
  const Curves &c = *static_cast<Curves *>(ctx);
  multi::slot_items(*c.pool, *c.sol, slot, c.room, out);
}

void reweight_or_fail(const RunSet &set, double b, double *scratch, Reweighted &rw) {
  const Status st = guard_memory([&] {
    multi::reweight_multi(set.pool, set.sol, b, scratch, rw);
    return rova::ok_status();
  });
  if (!st.ok()) fail(st);
}

void warn_thin(const char *label, double b, const Reweighted &rw, long largest) {
  if (rw.ess < 0.01 * static_cast<double>(largest)) {
    char t[beta_text_size];
    beta_text(b, t, sizeof t);
    std::fprintf(stderr,
                 "%s: %sbeta'= %s: effective sample %.3g of %ld points used, below 1%%\n", prog,
                 label, t, rw.ess, largest);
  }
}

double *scratch_for(const RunSet &a, const RunSet *b) {
  long L = a.pool.nlevel;
  if (b != nullptr && b->pool.nlevel > L) L = b->pool.nlevel;
  double *s = rova::allocate_array<double>(2 * static_cast<std::size_t>(L) + 2);
  if (s == nullptr) fail(rova::no_memory());
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  set_prog(argc > 0 ? argv[0] : nullptr, "jackmulti");
  set_defaults();
  const int marks = mark_sets(argc, argv);
  MultiOptions opt;
  const MoreOptions more{"B:PgJ:", take, jackmulti_usage, &opt};
  get_the_options(argc, argv, &more);
  apply_fixups();
  const Settings s = settings_from_options();
  if (marks > 1) locerr("Give -X only once");
  // jackstat's parser takes -b; here every run brings its own beta.
  if (beta != 1.0) locerr("-b does not apply: give each run's beta before its file");
  const bool crossing = marks == 1;
  if (crossing && opt.peaks_wanted) locerr("-P does not go with -X");
  if (crossing && opt.complements != nullptr) locerr("-J does not go with -X");
  if (opt.list_text == nullptr) locerr("Give the beta' values with -B LIST");
  static Array<double> values;
  const char *bad = opt.list_text;
  const ListError le = parse_beta_list(opt.list_text, values, &bad);
  if (le == ListError::no_memory) fail(rova::no_memory());
  if (le != ListError::none) {
    char message[200];
    list_message(le, bad, message, sizeof message);
    locerr(message);
  }
  if (s.JACK < 1) locerr("JACK must be at least 1");

  // The runs: BETA FILE pairs, the mark between the two sets.
  // The blocks of the run live until the process ends, as jackstat's do.
  static RunSet sets[2];
  const int operands = argc - optind;
  for (RunSet &set : sets) {
    set.spec = rova::allocate_array<RunSpec>(static_cast<std::size_t>(operands) + 1);
    if (set.spec == nullptr) fail(rova::no_memory());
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
    sets[which].spec[sets[which].R++] = {b, argv[i + 1]};
    ++i;
  }
  if (crossing && sets[0].R == 0) locerr("Set A (before -X) holds no run");
  if (crossing && sets[1].R == 0) locerr("Set B (after -X) holds no run");
  if (sets[0].R == 0) locerr("Give the runs as BETA FILE [BETA FILE ...]");

  std::FILE *jfile = nullptr;
  if (opt.complements != nullptr) {
    jfile = std::fopen(opt.complements, "w");
    if (jfile == nullptr) refuse("Could not open the -J file %.200s", opt.complements);
  }
  const int nsets = crossing ? 2 : 1;
  for (int k = 0; k < nsets; ++k) {
    read_runs(s, opt.weigh, sets[k]);
    combine(sets[k], s.JACK);
  }
  static double *scratch;
  scratch = scratch_for(sets[0], crossing ? &sets[1] : nullptr);
  static double *buf;
  buf = rova::one_based(s.JACK, true);
  static GroupArrays arrays;
  group_arrays(s.JACK, &arrays);
  const std::size_t nv = values.size();
  static unsigned char *thin;
  thin = rova::allocate_array<unsigned char>(nv, true);
  if (buf == nullptr || thin == nullptr) fail(rova::no_memory());
  static Reweighted rw;
  int bad_write = 0;
  bool bad_j = false;  // a write to the -J file failed

  if (!crossing) {
    RunSet &set = sets[0];
    static PeakTrack track[2];
    Status st;
    if (opt.peaks_wanted && !(st = start_peaks(track, s.JACK)).ok()) fail(st);
    auto put = [&](int r) {
      if (r < 0) bad_write = -1;
    };
    auto print_top = [&] {
      put(std::fprintf(stdout, "# jackmulti: multi-histogram reweighting of %d runs\n", set.R));
      put(print_runs(set, "", scratch, buf));
      put(print_header_lines(s, stdout, set.binw_sum, 1, 1));
      put(std::fprintf(stdout, "# Normalizations: NE= %lg NM= %lg M= %lg\n", s.NE, s.N, s.M));
      put(print_header_lines(s, stdout, set.binw_sum, 3, 15));
    };
    auto print_line = [&](std::size_t i, const JackEstimates &r) {
      char label[beta_text_size];
      beta_text(values[i], label, sizeof label);
      put(print_result_line(s, stdout, set.binw_sum, label, r));
    };
    // With -P the lines are kept until the peaks are found, so that a
    // failure there leaves standard output empty.
    static JackEstimates *kept;
    if (opt.peaks_wanted) {
      kept = rova::allocate_array<JackEstimates>(nv);
      if (kept == nullptr) fail(rova::no_memory());
    } else {
      print_top();
    }
    if (jfile != nullptr && print_complement_title(jfile) != 0) bad_j = true;
    // The list in blocks: every slot's denominators once per block.
    constexpr std::size_t block = 64;
    const std::size_t nslot = static_cast<std::size_t>(s.JACK) + 1;
    static WeightedSums *sums;
    sums = rova::allocate_array<WeightedSums>(block * nslot);
    if (sums == nullptr) fail(rova::no_memory());
    st = guard_memory([&] {
      rw.comp.resize(nslot);
      return rova::ok_status();
    });
    if (!st.ok()) fail(st);
    for (std::size_t i = 0; i < nv; ++i) {
      const double b = values[i];
      if (i % block == 0) {
        const int count = static_cast<int>(nv - i < block ? nv - i : block);
        for (std::size_t k = 0; k < nslot; ++k)
          multi::slot_sums_at(set.pool, set.sol, static_cast<int>(k), &values[i], count, scratch,
                              sums + k * block);
      }
      for (std::size_t k = 1; k < nslot; ++k) rw.comp[k] = sums[k * block + i % block];
      rw.full = sums[i % block];
      rw.ess = (rw.full.W * rw.full.W) / rw.full.W2;
      warn_thin("", b, rw, set.largest);
      thin[i] = rw.ess < static_cast<double>(set.largest) / 3.0;
      JackEstimates r = reweighted_estimates(s, rw, b, arrays.mom, arrays.est, arrays.wsum);
      plain_nans(r);
      if (opt.peaks_wanted) {
        kept[i] = r;
        track_peaks(s, track, static_cast<long>(i), rw, b);
      } else {
        print_line(i, r);
      }
      if (jfile != nullptr && print_complement_values(jfile, s, b, rw) != 0) bad_j = true;
    }
    if (opt.peaks_wanted) {
      Peak peaks[2];
      static PeakSlots slots;
      static double *room;
      room = rova::allocate_array<double>(4 * static_cast<std::size_t>(set.pool.nlevel));
      if (room == nullptr) fail(rova::no_memory());
      Curves curves{&set.pool, &set.sol, room};
      st = find_peaks_of(s, s.JACK, 0.0, multi::reference_energy(set.pool), curve_items, &curves,
                         values, track, peaks, jfile != nullptr ? &slots : nullptr);
      if (!st.ok()) fail(st);
      print_top();
      for (std::size_t i = 0; i < nv; ++i) print_line(i, kept[i]);
      put(print_peak(stdout, "CV ", peaks[0]));
      put(print_peak(stdout, "CHI", peaks[1]));
      if (jfile != nullptr && print_complement_peaks(jfile, slots) != 0) bad_j = true;
    }
    print_thin_ranges(stderr, prog, set.largest, values, thin);
  } else {
    RunSet &A = sets[0], &B = sets[1];
    auto put = [&](int r) {
      if (r < 0) bad_write = -1;
    };
    put(std::fprintf(stdout, "# jackmulti: crossings of BC between set A (%d runs) and set B (%d runs)\n",
                     A.R, B.R));
    put(print_runs(A, "set A ", scratch, buf));
    put(print_runs(B, "set B ", scratch, buf));
    put(std::fprintf(stdout, "# N = %ld + %ld data. JACK = % d groups\n",
                     static_cast<long>(s.JACK) * A.binw_sum, static_cast<long>(s.JACK) * B.binw_sum,
                     s.JACK));
    put(std::fprintf(stdout, "#  beta'  BC_A dBC_A  BC_B dBC_B  diff ddiff\n"));
    const long largest = A.largest > B.largest ? A.largest : B.largest;
    static double *bcA, *full;
    bcA = rova::one_based(s.JACK, true);
    full = rova::allocate_array<double>(nv + 1);
    if (bcA == nullptr || full == nullptr) fail(rova::no_memory());
    for (std::size_t i = 0; i < nv; ++i) {
      const double b = values[i];
      double vA[10], vB[10];
      reweight_or_fail(A, b, scratch, rw);
      values_of_sums(s, rw.full, b, vA);
      bool thin_here = rw.ess < static_cast<double>(largest) / 3.0;
      warn_thin("set A ", b, rw, largest);
      JackEstimates ra = reweighted_estimates(s, rw, b, arrays.mom, arrays.est, arrays.wsum);
      for (int k = 1; k <= s.JACK; ++k) bcA[k] = arrays.est.bcJ[k];
      reweight_or_fail(B, b, scratch, rw);
      values_of_sums(s, rw.full, b, vB);
      thin_here = thin_here || rw.ess < static_cast<double>(largest) / 3.0;
      warn_thin("set B ", b, rw, largest);
      thin[i] = thin_here;
      JackEstimates rb = reweighted_estimates(s, rw, b, arrays.mom, arrays.est, arrays.wsum);
      for (int k = 1; k <= s.JACK; ++k) buf[k] = bcA[k] - arrays.est.bcJ[k];
      plain_nans(ra);
      plain_nans(rb);
      double diff = ra.BC - rb.BC;
      double ddiff = rova::jack_error(buf, s.JACK, rova::jack_mean(buf, s.JACK));
      if (std::isnan(diff)) diff = NAN;
      if (std::isnan(ddiff)) ddiff = NAN;
      full[i] = vA[4] - vB[4];
      char t[beta_text_size];
      beta_text(b, t, sizeof t);
      put(std::fprintf(stdout, "%s  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg\n", t, ra.BC,
                       ra.dBC, rb.BC, rb.dBC, diff, ddiff));
    }
    // The crossings: a sign change of the full-sample difference between
    // neighbouring list values, refined in every slot.
    double lo = values[0], hi = values[0];
    for (const double u : values) {
      lo = std::fmin(lo, u);
      hi = std::fmax(hi, u);
    }
    bool any = false;
    static double *at, *val;
    at = rova::one_based(s.JACK, true);
    val = rova::one_based(s.JACK, true);
    if (at == nullptr || val == nullptr) fail(rova::no_memory());
    for (std::size_t i = 0; i + 1 < nv; ++i) {
      if (!(full[i] * full[i + 1] < 0.0 || (full[i] == 0.0 && i > 0))) continue;
      const double a = std::fmin(values[i], values[i + 1]);
      const double b = std::fmax(values[i], values[i + 1]);
      const double x0 = multi::refine_crossing(s, A.pool, A.sol, B.pool, B.sol, 0, a, b, 1e-9,
                                               scratch);
      const double u0 = multi::bc_at(s, A.pool, A.sol, 0, x0, scratch);
      for (int k = 1; k <= s.JACK; ++k) {
        // A complement's zero may lie a little outside the bracket of the
        // whole sample: the bracket widens by its width up to four times.
        double x = NAN;
        for (int widen = 0; widen <= 4 && std::isnan(x); ++widen) {
          const double w = (b - a) * widen;
          x = multi::refine_crossing(s, A.pool, A.sol, B.pool, B.sol, k, a - w, b + w, 1e-9,
                                     scratch);
        }
        at[k] = x;
        val[k] = std::isnan(x) ? NAN : multi::bc_at(s, A.pool, A.sol, k, x, scratch);
      }
      double dx = rova::jack_error(at, s.JACK, rova::jack_mean(at, s.JACK));
      double du = rova::jack_error(val, s.JACK, rova::jack_mean(val, s.JACK));
      if (std::isnan(dx)) dx = NAN;
      if (std::isnan(du)) du = NAN;
      put(std::fprintf(stdout, "# crossing BC beta= %.12g %.3g  value= %.12g %.3g\n", x0, dx, u0,
                       du));
      any = true;
    }
    if (!any) put(std::fprintf(stdout, "# crossing BC none inside [%.12g, %.12g]\n", lo, hi));
    print_thin_ranges(stderr, prog, largest, values, thin);
  }
  if (jfile != nullptr && (bad_j || std::fclose(jfile) != 0))
    refuse("Could not write the -J file %.200s", opt.complements);
  if (bad_write != 0 || std::fflush(stdout) != 0 || std::ferror(stdout))
    locerr("Could not write the report");
  return 0;
}
