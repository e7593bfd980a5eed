// The interface's multi-histogram reweighting and crossings against
// jackmulti's output for the same runs: the program's golden fixtures and
// small Ising runs, formatted from the interface's numbers with the
// program's formats and compared byte for byte; every refusal a status
// with the program's message; refused allocations; two threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "memory.h"
#include "rova-rar.h"
#include "rova.h"
#include "shell-output.h"

namespace {

// A run as the program's command line names it: its beta as written and
// its file, relative to dir.
struct RunArg {
  const char *beta, *file;
};

// pairs owns the arrays and runs points into them, so a Loaded must outlive the calls that use its
// runs. It must not be copied: two destructors would then release the same arrays.
struct Loaded {
  std::vector<rova::Pairs> pairs;
  std::vector<rova::MultiRun> runs;
  ~Loaded() {
    for (rova::Pairs &p : pairs) rova::release(&p);
  }
};

void load(const std::string &dir, const std::vector<RunArg> &args, Loaded *l) {
  // The entries are value-initialised, so the destructor can release those that a failed read
  // leaves unfilled. runs gets one entry for each file read, in the order of args.
  l->pairs.resize(args.size());
  for (std::size_t r = 0; r < args.size(); ++r) {
    const std::string path = dir + "/" + args[r].file;
    const rova::Status st = rova::read_pairs(path.c_str(), 0, &l->pairs[r]);
    // A fatal assertion leaves load and not the calling test, which goes on with the runs read so
    // far.
    ASSERT_TRUE(st.ok()) << path << ": " << st.text;
    const rova::Pairs &p = l->pairs[r];
    l->runs.push_back({std::strtod(args[r].beta, nullptr), p.e, p.o, p.n});
  }
}

std::vector<double> betas_of(const char *list) {
  rova::BetaList b;
  // NaN as the snap value, because runs at several betas leave no single one for a grid point to
  // be matched to.
  const rova::Status st = rova::parse_betas(list, std::nan(""), &b);
  EXPECT_TRUE(st.ok()) << st.text;
  std::vector<double> v(b.values, b.values + b.count);
  rova::release(&b);
  return v;
}

std::string beta_label(double b) {
  char t[40];
  rova::format_beta(b, t, sizeof t);
  return t;
}

// The room for what a set's run lines print.
struct RunLines {
  // One slot for each run. room() hands out pointers to these vectors and to overlap inside the
  // object, so it is called right before the analysis and its result isn't kept after the object
  // moves.
  std::vector<double> f, df, g;
  std::vector<long> nused;
  rova::MultiOverlap overlap{};
  explicit RunLines(std::size_t R) : f(R), df(R), g(R), nused(R) {}
  rova::MultiRunsOutput room() { return {f.data(), df.data(), g.data(), nused.data(), &overlap}; }
};

// label is empty for a single set and "set A " or "set B " for crossings. Runs are numbered from 1
// in the text and from 0 in the arrays, and lo and hi of the overlap are such array indices.
void put_runs(std::FILE *f, const char *label, const std::vector<RunArg> &args,
              const std::vector<rova::MultiRun> &runs, const RunLines &l) {
  for (std::size_t r = 0; r < args.size(); ++r)
    std::fprintf(f, "# %srun %zu: beta= %s N= %ld data. f= %.11g df= %.3g g= %.4g file= %s\n",
                 label, r + 1, beta_label(runs[r].beta).c_str(), l.nused[r], l.f[r], l.df[r],
                 l.g[r], args[r].file);
  // A single run has no partner to overlap with, so the overlap values aren't read and the line
  // says none.
  if (args.size() == 1) {
    std::fprintf(f, "# %soverlap: none\n", label);
    return;
  }
  std::fprintf(f, "# %soverlap: smallest %.3g between beta= %s and beta= %s\n", label,
               l.overlap.value, beta_label(runs[static_cast<std::size_t>(l.overlap.lo)].beta).c_str(),
               beta_label(runs[static_cast<std::size_t>(l.overlap.hi)].beta).c_str());
}

struct Text {
  char *text = nullptr;
  std::size_t len = 0;
  // f has to be declared after text and len: members are initialised in that order, and their null
  // defaults would otherwise overwrite what the stream had set. done() closes the stream and frees
  // the buffer, so it is called once.
  std::FILE *f = open_memstream(&text, &len);
  std::string done() {
    std::fclose(f);
    std::string out(text, len);
    std::free(text);
    return out;
  }
};

// Ten values and errors for each beta', one effective sample for each beta', and the run lines
// sized by the number of runs R. A size of 0 makes a placeholder to be assigned over.
struct MultiResult {
  std::vector<double> value, error, ess;
  rova::RewPeak peaks[2]{};
  rova::MultiCounts counts{};
  RunLines lines;
  rova::Status st;
  explicit MultiResult(std::size_t R) : lines(R) {}
};

MultiResult multi(const rova::Settings &s, const std::vector<rova::MultiRun> &runs,
               const std::vector<double> &betas, const rova::MultiOptions &opt) {
  MultiResult m(runs.size());
  m.value.resize(10 * betas.size());
  m.error.resize(10 * betas.size());
  m.ess.resize(betas.size());
  // The vectors have their final size before their addresses are taken. The peaks are passed as
  // null unless they were asked for, so the options and the output room agree.
  const rova::MultiOutput out{m.value.data(), m.error.data(), m.ess.data(),
                              opt.peaks ? m.peaks : nullptr, m.lines.room()};
  m.st = rova::jackmulti(s, runs.data(), static_cast<int>(runs.size()), betas.data(),
                         static_cast<long>(betas.size()), opt, out, &m.counts);
  return m;
}

// jackmulti's standard output from the interface's numbers.
std::string multi_output_of(const rova::Settings &s, const std::vector<RunArg> &args,
                            const std::vector<rova::MultiRun> &runs,
                            const std::vector<double> &betas, const MultiResult &m, bool peaks) {
  Text t;
  const int binw = static_cast<int>(m.counts.total.binw);
  std::fprintf(t.f, "# jackmulti: multi-histogram reweighting of %zu runs\n", runs.size());
  put_runs(t.f, "", args, runs, m.lines);
  // The header is printed in two stretches, 1 to 1 and 3 to 15, and the Normalizations line stands
  // where 2 is left out. It prints N under the name NM: for -e 2 -n 2 -m 3 it reads NE= 2 NM= 2 M=
  // 3.
  print_header_lines(s, t.f, binw, 1, 1);
  std::fprintf(t.f, "# Normalizations: NE= %lg NM= %lg M= %lg\n", s.NE, s.N, s.M);
  print_header_lines(s, t.f, binw, 3, 15);
  for (std::size_t i = 0; i < betas.size(); ++i)
    print_result_line(s, t.f, binw, beta_label(betas[i]).c_str(),
                      rova::joined(&m.value[10 * i], &m.error[10 * i]));
  // The condition on peaks ends the loop at once when none were asked for. "CV " carries a blank
  // to be as wide as "CHI".
  for (int k = 0; peaks && k < 2; ++k) {
    const char *name = k == 0 ? "CV " : "CHI";
    const rova::RewPeak &p = m.peaks[k];
    // Without a peak inside the range just lo and hi are printed; at, dat, max and dmax are used
    // in the other branch.
    if (!p.inside)
      std::fprintf(t.f, "# peak %s none inside [%.12g, %.12g]\n", name, p.lo, p.hi);
    else
      std::fprintf(t.f, "# peak %s beta= %.12g %.3g  max= %.12g %.3g\n", name, p.at, p.dat,
                   p.max, p.dmax);
  }
  return t.done();
}

struct CrossRun {
  std::vector<double> table, ess_a, ess_b;
  std::vector<rova::BCCrossing> found;
  // Starts at -1, which no finished search returns, so a count that was left unset can't be taken
  // for zero crossings.
  long count = -1;
  rova::MultiCounts counts[2]{};
  RunLines a, b;
  rova::Status st;
  CrossRun(std::size_t na, std::size_t nb) : a(na), b(nb) {}
};

CrossRun cross(const rova::Settings &s, const std::vector<rova::MultiRun> &A,
               const std::vector<rova::MultiRun> &B, const std::vector<double> &betas,
               const rova::MultiOptions &opt) {
  CrossRun c(A.size(), B.size());
  // Six numbers for each beta': BC and its error for set A, the same for set B, then the
  // difference and its error. found has a slot for each beta', one more than the intervals between
  // neighbours.
  c.table.resize(6 * betas.size());
  c.ess_a.resize(betas.size());
  c.ess_b.resize(betas.size());
  c.found.resize(betas.size());
  const rova::CrossOutput out{c.table.data(), c.ess_a.data(), c.ess_b.data(), c.found.data(),
                              &c.count,        c.a.room(),     c.b.room()};
  c.st = rova::crossings(s, A.data(), static_cast<int>(A.size()), B.data(),
                         static_cast<int>(B.size()), betas.data(), static_cast<long>(betas.size()),
                         opt, out, c.counts);
  return c;
}

std::string cross_output_of(const rova::Settings &s, const std::vector<RunArg> &args_a,
                            const std::vector<RunArg> &args_b, const std::vector<rova::MultiRun> &A,
                            const std::vector<rova::MultiRun> &B, const std::vector<double> &betas,
                            const CrossRun &c) {
  Text t;
  std::fprintf(t.f, "# jackmulti: crossings of BC between set A (%zu runs) and set B (%zu runs)\n",
               A.size(), B.size());
  put_runs(t.f, "set A ", args_a, A, c.a);
  put_runs(t.f, "set B ", args_b, B, c.b);
  // The blank in "% d" takes the place of a plus sign, so 4 groups print as "JACK =  4" with two
  // blanks; the byte comparison depends on it.
  std::fprintf(t.f, "# N = %ld + %ld data. JACK = % d groups\n", c.counts[0].total.nused,
               c.counts[1].total.nused, s.JACK);
  std::fprintf(t.f, "#  beta'  BC_A dBC_A  BC_B dBC_B  diff ddiff\n");
  // The range is searched for and not taken from the ends of the list, since a list may descend:
  // 0.5:0.36:-0.02 has to be reported as [0.36, 0.5].
  double lo = betas[0], hi = betas[0];
  for (std::size_t i = 0; i < betas.size(); ++i) {
    const double *r = &c.table[6 * i];
    std::fprintf(t.f, "%s  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg\n",
                 beta_label(betas[i]).c_str(), r[0], r[1], r[2], r[3], r[4], r[5]);
    lo = std::fmin(lo, betas[i]);
    hi = std::fmax(hi, betas[i]);
  }
  for (long k = 0; k < c.count; ++k) {
    const rova::BCCrossing &x = c.found[static_cast<std::size_t>(k)];
    std::fprintf(t.f, "# crossing BC beta= %.12g %.3g  value= %.12g %.3g\n", x.at, x.dat,
                 x.value, x.dvalue);
  }
  if (c.count == 0) std::fprintf(t.f, "# crossing BC none inside [%.12g, %.12g]\n", lo, hi);
  return t.done();
}

std::string command_line(const std::vector<RunArg> &args) {
  std::string line;
  for (const RunArg &a : args) line += std::string(" ") + a.beta + " " + a.file;
  return line;
}

// Changes into dir first, so that the program is given, and prints, the bare file names that
// RunArg holds and put_runs writes.
std::string program(const std::string &dir, const std::string &options) {
  return shell_output("cd " + dir + " && " + JACKMULTI_BIN + " " + options + " 2>/dev/null");
}

const std::string golden = GOLDEN_DIR;

// Small Ising runs, made once: L = 4 and L = 8 at three betas each.
const std::string &ising_dir() {
  // The lambda runs on the first call alone, and the commands are joined by && so that a failure
  // stops the rest. The six files are then read by load, whose assertion reports one that is
  // missing.
  static const std::string dir = [] {
    const std::string d = "api-multi-ising";
    std::string cmd = "mkdir -p " + d;
    for (const char *L : {"4", "8"})
      for (const char *b : {"0.40", "0.44", "0.48"})
        cmd += std::string(" && ") + ISING_BIN + " -L " + L + " -b " + b + " -n 3000 -t 200 -r " +
               L + " > " + d + "/L" + L + "-" + b + ".txt";
    shell_output(cmd);
    return d;
  }();
  return dir;
}
const std::vector<RunArg> ising4 = {
    {"0.40", "L4-0.40.txt"}, {"0.44", "L4-0.44.txt"}, {"0.48", "L4-0.48.txt"}};
const std::vector<RunArg> ising8 = {
    {"0.40", "L8-0.40.txt"}, {"0.44", "L8-0.44.txt"}, {"0.48", "L8-0.48.txt"}};

struct Case {
  const char *options;  // besides -B and the runs
  rova::Settings s;
  // The first member asks for the peaks, as -P does; the second goes with -g. Both must match the
  // option string by hand, like the settings.
  rova::MultiOptions opt;
  const char *list;
  bool ising;
  std::vector<RunArg> runs;
};

// Takes no beta, unlike its namesake for single samples, because each run brings its own.
rova::Settings settings(int jack, double n, double m, double ne, int verbose) {
  return {.JACK = jack, .N = n, .M = m, .NE = ne, .VERBOSE = verbose};
}

const std::vector<RunArg> two = {{"0", "a1"}, {"1.0986122886681098", "a2"}};

TEST(Multi, LinesAreTheProgramsBytes) {
  // Beside the usual sets there is a single run, which has no overlap, the same run given twice,
  // one group instead of several, and a list that mixes a lone value with a range.
  const Case cases[] = {
      {"-j 4 -P", settings(4, 1, 1, 1, 0), {true, false}, "0:2:0.25", false, two},
      {"-v -j 4 -e 2 -n 2 -m 3", settings(4, 2, 3, 2, 1), {}, "0.5,1", false, two},
      {"-g -j 4", settings(4, 1, 1, 1, 0), {false, true}, "0.5", false, two},
      {"-j 1", settings(1, 1, 1, 1, 0), {}, "0.5,1", false, two},
      {"-j 4 -P", settings(4, 1, 1, 1, 0), {true, false}, "0.5:1.5:0.25", false, {{"1", "a2"}}},
      {"-j 4", settings(4, 1, 1, 1, 0), {}, "0.5", false, {{"0", "a1"}, {"0", "a1"}}},
      {"-j 10 -P -n 64 -e 64", settings(10, 64, 64, 64, 0), {true, false}, "0.38:0.5:0.005", true,
       ising8},
      {"-j 20 -g -v -P", settings(20, 1, 1, 1, 1), {true, true}, "0.36,0.4:0.5:0.02", true,
       ising4},
  };
  for (const Case &c : cases) {
    const std::string dir = c.ising ? ising_dir() : golden + "/two-runs";
    const std::string options = std::string(c.options) + " -B " + c.list + command_line(c.runs);
    SCOPED_TRACE(options);
    Loaded l;
    load(dir, c.runs, &l);
    // The runs and the list go to the interface as numbers and to the program as the same text, so
    // the two sides parse identical strings.
    const std::vector<double> betas = betas_of(c.list);
    const MultiResult m = multi(c.s, l.runs, betas, c.opt);
    ASSERT_TRUE(m.st.ok()) << m.st.text;
    EXPECT_EQ(multi_output_of(c.s, c.runs, l.runs, betas, m, c.opt.peaks), program(dir, options));
  }
}

TEST(Multi, CrossingsAreTheProgramsBytes) {
  struct CrossCase {
    const char *options;
    rova::Settings s;
    rova::MultiOptions opt;
    const char *list;
    bool ising;
    std::vector<RunArg> a, b;
  };
  const std::vector<RunArg> twoB = {{"0", "b1"}, {"1.0986122886681098", "b2"}};
  // The first two rows use the same runs over different ranges, and the last has the sets
  // exchanged and a descending list.
  const CrossCase cases[] = {
      {"-j 4", settings(4, 1, 1, 1, 0), {}, "0:5:0.5", false, two, twoB},
      {"-j 4", settings(4, 1, 1, 1, 0), {}, "1.5:3:0.5", false, two, twoB},
      {"-j 10", settings(10, 1, 1, 1, 0), {}, "0.38:0.5:0.01", true, ising4, ising8},
      {"-j 8 -g", settings(8, 1, 1, 1, 0), {false, true}, "0.5:0.36:-0.02", true, ising8, ising4},
  };
  for (const CrossCase &c : cases) {
    const std::string dir = c.ising ? ising_dir() : golden + "/crossing";
    // -X separates the sets on the command line: the runs before it form set A and those after it
    // set B.
    const std::string options = std::string(c.options) + " -B " + c.list + command_line(c.a) +
                                " -X" + command_line(c.b);
    SCOPED_TRACE(options);
    Loaded la, lb;
    load(dir, c.a, &la);
    load(dir, c.b, &lb);
    const std::vector<double> betas = betas_of(c.list);
    const CrossRun r = cross(c.s, la.runs, lb.runs, betas, c.opt);
    ASSERT_TRUE(r.st.ok()) << r.st.text;
    EXPECT_EQ(cross_output_of(c.s, c.a, c.b, la.runs, lb.runs, betas, r), program(dir, options));
  }
}

// The crossings of every complement (group k left out of every run of
// both sets): their jackknife errors are the crossings' errors bit for
// bit, and the crossings are those of the unsized form.
TEST(Multi, CrossingComplementsGiveTheErrors) {
  const std::vector<RunArg> twoB = {{"0", "b1"}, {"1.0986122886681098", "b2"}};
  struct CrossCase {
    rova::Settings s;
    const char *list;
    bool ising;
    std::vector<RunArg> a, b;
  } cases[] = {{settings(4, 1, 1, 1, 0), "0:5:0.5", false, two, twoB},
               {settings(10, 1, 1, 1, 0), "0.38:0.5:0.01", true, ising4, ising8}};
  int checked = 0;
  for (const CrossCase &c : cases) {
    Loaded la, lb;
    const std::string dir = c.ising ? ising_dir() : golden + "/crossing";
    load(dir, c.a, &la);
    load(dir, c.b, &lb);
    const std::vector<double> betas = betas_of(c.list);
    // Crossings lie between neighbouring beta', so n values give at most n - 1 of them. For
    // 0:5:0.5 that is 11 values and room for 10; with 4 groups comp holds 4 * 10 * 2 = 80 doubles.
    const std::size_t room = betas.size() - 1, jack = static_cast<std::size_t>(c.s.JACK);
    std::vector<double> table(6 * betas.size()), comp(jack * room * 2);
    std::vector<rova::BCCrossing> found(room);
    long count = -1;
    rova::CrossBuffers out;
    out.table = table;
    out.crossings = found;
    out.count = &count;
    out.complements = comp;
    const rova::Status st = rova::crossings(c.s, la.runs, lb.runs, betas, {}, out);
    ASSERT_TRUE(st.ok()) << st.text;
    const CrossRun plain = cross(c.s, la.runs, lb.runs, betas, {});
    ASSERT_EQ(count, plain.count);
    for (long x = 0; x < count; ++x) {
      const rova::BCCrossing &f = found[static_cast<std::size_t>(x)];
      EXPECT_EQ(std::memcmp(&f, &plain.found[static_cast<std::size_t>(x)], sizeof f), 0);
      // comp has one row of 2 * room doubles for each group, and in it a pair of position and
      // value for each crossing. Group k of crossing x starts at k * 2 * room + 2 * x: with room
      // 10, group 2 of crossing 1 is at 42. Hence the stride passed below.
      const double *at = comp.data() + 2 * x, *bc = at + 1;
      const double dat = rova::complement_error(at, jack, rova::complement_mean(at, jack, 2 * room),
                                                2 * room);
      const double dbc = rova::complement_error(bc, jack, rova::complement_mean(bc, jack, 2 * room),
                                                2 * room);
      // The position and the value each get their error from their own column. hexfloat shows a
      // mismatch in the last bit, which rounded decimals could hide.
      EXPECT_EQ(std::memcmp(&dat, &f.dat, sizeof dat), 0) << std::hexfloat << dat << " " << f.dat;
      EXPECT_EQ(std::memcmp(&dbc, &f.dvalue, sizeof dbc), 0) << std::hexfloat << dbc << " "
                                                             << f.dvalue;
      ++checked;
    }
  }
  // Were no crossing found in either case, the loops above would pass without comparing anything.
  EXPECT_GT(checked, 0);
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  // The sizes are compared first, so the byte count, 8 for each double, holds for both vectors.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), 8 * a.size()) == 0;
}

TEST(Multi, TwoThreadsGiveTheResultsOfOne) {
  Loaded l4, l8;
  load(ising_dir(), ising4, &l4);
  load(ising_dir(), ising8, &l8);
  const std::vector<double> betas = betas_of("0.38:0.5:0.004");
  const rova::Settings s = settings(10, 1, 1, 1, 0);
  const rova::MultiOptions opt{true, true};
  // The references are computed one after the other before a thread starts, with peaks and the
  // second option both switched on.
  const MultiResult a = multi(s, l4.runs, betas, opt), b = multi(s, l8.runs, betas, opt);
  ASSERT_TRUE(a.st.ok() && b.st.ok());
  for (int round = 0; round < 3; ++round) {
    // Each thread assigns to its own result and shares just the constant runs, list and settings
    // with the other. The placeholders of size 0 are replaced by full results before the joins
    // return.
    MultiResult ta(0), tb(0);
    std::thread x([&] { ta = multi(s, l4.runs, betas, opt); });
    std::thread y([&] { tb = multi(s, l8.runs, betas, opt); });
    x.join();
    y.join();
    EXPECT_TRUE(same_bits(ta.value, a.value) && same_bits(ta.error, a.error));
    EXPECT_TRUE(same_bits(tb.value, b.value) && same_bits(tb.error, b.error));
    EXPECT_TRUE(same_bits(ta.lines.f, a.lines.f) && same_bits(tb.lines.df, b.lines.df));
  }
}

// ---- Failures ----

TEST(MultiFailures, RunFaultsCarryTheProgramsMessages) {
  struct FaultCase {
    const char *dir, *options;
    int jack;
    std::vector<RunArg> runs;
    int run;  // the run at fault, from 1
  };
  const FaultCase cases[] = {
      {"too-few-pairs", "-j 40 -B 0.4", 40, {{"0", "a1"}, {"1", "a2"}}, 2},
      {"energy-not-finite", "-j 2 -B 0.4", 2, {{"0", "nan.txt"}}, 1},
  };
  for (const FaultCase &c : cases) {
    const std::string dir = golden + "/" + c.dir;
    Loaded l;
    load(dir, c.runs, &l);
    rova::Settings s;
    s.JACK = c.jack;
    const MultiResult m = multi(s, l.runs, {0.4}, {});
    ASSERT_FALSE(m.st.ok());
    const std::string file = c.runs[static_cast<std::size_t>(c.run - 1)].file;
    const std::string text = m.st.text;
    // The interface knows runs by number and the program names them by file. The prefix "run 2: "
    // is therefore checked at position 0, cut off, and replaced by "a2: " before the texts are
    // compared.
    const std::string named = "run " + std::to_string(c.run) + ": ";
    ASSERT_EQ(text.rfind(named, 0), 0u) << text;
    const std::string said = shell_output("cd " + dir + " && { " + JACKMULTI_BIN + " " +
                                          c.options + command_line(c.runs) + "; } 2>&1 >/dev/null; true");
    EXPECT_EQ("jackmulti: " + file + ": " + text.substr(named.size()) + "\n", said);
    // The same run in set B of the crossings.
    const CrossRun y = cross(s, l.runs, l.runs, {0.4}, {});
    EXPECT_EQ(std::string(y.st.text), "set A " + text);
  }
}

TEST(MultiFailures, BadArgumentsAreRefused) {
  Loaded l;
  load(golden + "/two-runs", two, &l);
  const rova::Settings s = settings(4, 1, 1, 1, 0);
  const std::vector<double> betas = {0.5};
  double v[10], e[10];
  // The effective samples, the peaks and the run lines are left null; value and error are the
  // outputs supplied for the one beta'.
  const rova::MultiOutput out{v, e, nullptr, nullptr, {}};
  auto refused = [](const rova::Status &st, rova::Fault f) { return st.fault == f; };
  const rova::MultiRun *runs = l.runs.data();
  using rova::Fault;
  EXPECT_TRUE(refused(rova::jackmulti(s, runs, 0, betas.data(), 1, {}, out), Fault::bad_input));
  EXPECT_TRUE(refused(rova::jackmulti(s, nullptr, 2, betas.data(), 1, {}, out), Fault::bad_input));
  EXPECT_TRUE(refused(rova::jackmulti(s, runs, 2, betas.data(), 0, {}, out), Fault::bad_input));
  EXPECT_TRUE(refused(rova::jackmulti(s, runs, 2, nullptr, 1, {}, out), Fault::bad_input));
  const double inf = INFINITY;
  EXPECT_TRUE(refused(rova::jackmulti(s, runs, 2, &inf, 1, {}, out), Fault::bad_input));
  EXPECT_TRUE(refused(rova::jackmulti(s, runs, 2, betas.data(), 1, {},
                                      rova::MultiOutput{nullptr, e, nullptr, nullptr, {}}),
                      Fault::bad_input));
  // A copy of the run descriptions, so that one can be spoiled and restored. The copied pointers
  // still refer to arrays that l owns and releases.
  std::vector<rova::MultiRun> bad = l.runs;
  bad[1].beta = NAN;
  const rova::Status nan_beta = rova::jackmulti(s, bad.data(), 2, betas.data(), 1, {}, out);
  EXPECT_TRUE(refused(nan_beta, Fault::bad_input));
  // Runs count from 1 in the messages, so the entry at index 1 is named run 2.
  EXPECT_STREQ(nan_beta.text, "run 2: Not a finite beta: nan");
  bad = l.runs;
  bad[0].n = -1;
  EXPECT_TRUE(refused(rova::jackmulti(s, bad.data(), 2, betas.data(), 1, {}, out), Fault::bad_input));
  bad[0] = {0.0, nullptr, nullptr, 10};
  EXPECT_TRUE(refused(rova::jackmulti(s, bad.data(), 2, betas.data(), 1, {}, out), Fault::bad_input));
  rova::Settings s0 = s;
  s0.JACK = 0;
  const rova::Status jack = rova::jackmulti(s0, runs, 2, betas.data(), 1, {}, out);
  EXPECT_TRUE(refused(jack, Fault::settings));
  EXPECT_STREQ(jack.text, "JACK must be at least 1");
  // The crossings: an empty set, no room.
  double table[6];
  rova::BCCrossing found[1];
  // A value other than 0, so that the check below shows that a refused call sets the count back to
  // 0.
  long count = 7;
  const rova::CrossOutput cout{table, nullptr, nullptr, found, &count, {}, {}};
  const rova::Status empty = rova::crossings(s, runs, 2, runs, 0, betas.data(), 1, {}, cout);
  EXPECT_TRUE(refused(empty, Fault::bad_input));
  EXPECT_STREQ(empty.text, "set B: No runs");
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(refused(rova::crossings(s, runs, 2, runs, 2, betas.data(), 1, {},
                                      rova::CrossOutput{nullptr, nullptr, nullptr, found, &count,
                                                        {}, {}}),
                      Fault::bad_input));
  // The same output room with valid arguments is accepted, even for a single beta', which leaves
  // no interval for a crossing. The refusals above thus come from the arguments that were changed.
  EXPECT_TRUE(rova::crossings(s, runs, 2, runs, 2, betas.data(), 1, {}, cout).ok());
}

TEST(MultiFailures, RefusedAllocationsAreStatuses) {
  Loaded l;
  load(golden + "/two-runs", two, &l);
  const rova::Settings s = settings(4, 1, 1, 1, 0);
  const std::vector<double> betas = betas_of("0:2:0.25");
  const rova::MultiOptions opt{true, true};
  // The reference results are made before refusals are switched on, one for each kind of the loop
  // below.
  const MultiResult want = multi(s, l.runs, betas, opt);
  const CrossRun want_x = cross(s, l.runs, l.runs, betas, opt);
  ASSERT_TRUE(want.st.ok() && want_x.st.ok());
  for (int kind = 0; kind < 2; ++kind) {
    long after = 0;
    // The refusals start one allocation later in each round, until a call succeeds and must give
    // the reference numbers. The bound of 2000 ends a loop that would not get there.
    for (;; ++after) {
      ASSERT_LT(after, 2000);
      rova::refuse_allocations(after);
      MultiResult m(0);
      CrossRun x(0, 0);
      if (kind == 0) m = multi(s, l.runs, betas, opt);
      if (kind == 1) x = cross(s, l.runs, l.runs, betas, opt);
      // Switched off before the status is looked at, so the checks and the next round's setup run
      // with normal allocation.
      rova::refuse_allocations(-1);
      const rova::Status &st = kind == 0 ? m.st : x.st;
      if (!st.ok()) {
        EXPECT_EQ(st.fault, rova::Fault::no_memory) << kind << " " << after << ": " << st.text;
        continue;
      }
      if (kind == 0) {
        EXPECT_TRUE(same_bits(m.value, want.value) && same_bits(m.error, want.error));
      } else {
        EXPECT_TRUE(same_bits(x.table, want_x.table));
      }
      break;
    }
    EXPECT_GT(after, 0) << kind;
  }
}

// The Ising runs are left for no one.
class RemoveRuns : public ::testing::Environment {
 public:
  void TearDown() override {
    // With an error code remove_all reports trouble without throwing, and a directory that was not
    // made isn't an error.
    std::error_code ignored;
    std::filesystem::remove_all("api-multi-ising", ignored);
  }
};
[[maybe_unused]] ::testing::Environment *const remove_runs =
    ::testing::AddGlobalTestEnvironment(new RemoveRuns);

}  // namespace
