// The interface of rova.h against the programs: for the same pairs and
// the same settings, the jackstat report, the jacktau table and the
// jackrew lines formatted from its values must be the bytes the programs
// print; analyses of different samples, one after the other and in two
// threads, must give what separate runs give; every failure must come
// back as a status with the programs' message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jackrew.h"
#include "jacktau.h"
#include "memory.h"
#include "narrow.h"
#include "rova-rar.h"
#include "rova.h"
#include "shell-output.h"

namespace {

// One series in two forms: the doubles handed to the interface, and the text file at path handed
// to the programs. e and o have equal length, and pair i is e[i] with o[i].
struct Sample {
  std::vector<double> e, o;
  std::string path;
};

// An AR(1) energy with autocorrelation time about 1/(1-a) and an
// observable that follows it with a lag, from a fixed LCG; integer
// energies (counted by jackrew) or fractional ones (sorted).  Written with
// %.17g, so that the file holds the very doubles.
Sample make_sample(const char *name, long n, double a, bool integer, unsigned seed) {
  Sample s;
  s.path = std::string("api-test-") + name + ".txt";
  std::uint64_t x = seed;
  // The state x is captured by reference, so a draw moves it on for the next one. The unsigned
  // product wraps modulo 2^64, which the language defines, so a seed gives the same series on each
  // run.
  auto uniform = [&x] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves the top 53 bits, as many as a double holds, and the divisor is 2^53. The
    // conversion is therefore exact and the largest draw is 1 - 2^-53, so the result lies in [0,
    // 1).
    return static_cast<double>(x >> 11) / 9007199254740992.0;
  };
  double y = 0.0, z = 0.0;
  std::FILE *f = std::fopen(s.path.c_str(), "w");
  // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. Without a file
  // the series is still built and returned; the null checks below skip the writing and the
  // closing.
  EXPECT_NE(f, nullptr);
  for (long i = 0; i < n; ++i) {
    // The noise lies in [-4, 4), which bounds |y| by 4/(1-a): about 13.3 for a = 0.7 and 133.3 for
    // a = 0.97. Floored energies with a = 0.97 thus fall between -334 and -67, few distinct values
    // for 70000 pairs. The draws for y and z stand in separate statements, which fixes their
    // order.
    y = a * y + (uniform() - 0.5) * 8.0;
    z = 0.8 * z + 0.5 * y + (uniform() - 0.5);
    double e = -200.0 + y, o = z;
    if (integer) {
      e = std::floor(e);
      o = std::floor(o);
    }
    s.e.push_back(e);
    s.o.push_back(o);
    if (f != nullptr) std::fprintf(f, "%.17g %.17g\n", e, o);
  }
  if (f != nullptr) std::fclose(f);
  return s;
}

// Built on the first call and kept to the end of the process, so references to it stay valid
// across tests. The call also writes the file, so it has to come before a program runs on that
// path. 5003 is not a multiple of 3, 7, 10 or 20, so those group counts leave pairs over.
const Sample &short_sample() {
  static const Sample s = make_sample("short", 5003, 0.7, false, 1);
  return s;
}
// Integer energies, with a slower decay than the short sample. 70000 divides evenly by 7, 10 and
// 20, while 3 groups of 23333 use 69999 pairs and leave one over.
const Sample &long_sample() {
  static const Sample s = make_sample("long", 70000, 0.97, true, 2);
  return s;
}

// Option sets with the settings they stand for (M as jackstat fixes it up).
struct Case {
  // The string goes to the program and s to the interface. Nothing derives one from the other, so
  // a change to either needs the same change in its partner.
  const char *options;
  rova::Settings s;
};
rova::Settings settings(int jack, double n, double m, double ne, double beta, int verbose) {
  // Designators have to follow the order in which Settings declares its fields; a field not named
  // here keeps its default.
  return {.JACK = jack, .N = n, .M = m, .NE = ne, .beta = beta, .VERBOSE = verbose};
}
// In the third row M is 16 without a -m, following -n 16, whereas in the fourth -m 2 holds M at 2
// beside N = -1. The last row has a single group, so the complement of that group is empty: ncomp
// = (1 - 1) * binw = 0.
const Case cases[] = {
    {"", settings(10, 1, 1, 1, 1, 0)},
    {"-j 20 -v", settings(20, 1, 1, 1, 1, 1)},
    {"-j 7 -n 16 -e 16 -b 0.44", settings(7, 16, 16, 16, 0.44, 0)},
    {"-j 3 -m 2 -n -1 -b 0.5 -v", settings(3, -1, 2, 1, 0.5, 1)},
    {"-j 1 -e -2", settings(1, 1, 1, -2, 1, 0)},
};

// Gives the program's standard output alone; warnings go to /dev/null, so a notice on standard
// error can't disturb a comparison of bytes. Options and path are pasted unquoted and must hold
// nothing that the shell would expand. Empty options leave two spaces, which the shell takes as
// one separator.
std::string run(const char *program, const std::string &options, const std::string &path) {
  return shell_output(std::string(program) + " " + options + " " + path + " 2>/dev/null");
}

// Formats twice: a null buffer of size 0 yields the length, then a string of length + 1 takes the
// text with its closing null, which the last resize drops. The length must be below report_size,
// so that a buffer of that size has room for the null as well.
std::string report_of(const rova::JackstatResult &r) {
  std::size_t length = 0;
  const rova::Status st = rova::format_report(r, nullptr, 0, &length);
  EXPECT_TRUE(st.ok()) << st.text;
  EXPECT_LT(length, rova::report_size);
  std::string text(length + 1, '\0');
  EXPECT_TRUE(rova::format_report(r, text.data(), text.size(), &length).ok());
  text.resize(length);
  return text;
}

// jacktau's table by the interface's writer.
std::string table_of(const rova::TauResult &t) {
  char *text = nullptr;
  std::size_t len = 0;
  // open_memstream sets text and len when the stream is flushed or closed, so both are read after
  // fclose. The buffer is malloc's and belongs to the caller, hence the free once the bytes are
  // copied.
  std::FILE *f = open_memstream(&text, &len);
  EXPECT_TRUE(rova::write_jacktau(f, t).ok());
  std::fclose(f);
  std::string out(text, len);
  std::free(text);
  return out;
}

// jackrew's output from the interface's values, by the interface's writer.
std::string rew_output_of(const rova::Settings &s, const std::vector<double> &betas,
                          const std::vector<double> &value, const std::vector<double> &error,
                          const rova::Counts &counts, const rova::RewPeak *peaks) {
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *f = open_memstream(&text, &len);
  // Null peaks become a span of length 0, matching a program run without -P; otherwise the span
  // covers the two entries of RewPeak that jackrew fills.
  const rova::Status st = rova::write_jackrew(
      f, s, counts, betas, value, error, rova::Span<const rova::RewPeak>(peaks, peaks ? 2 : 0));
  EXPECT_TRUE(st.ok()) << st.text;
  std::fclose(f);
  std::string out(text, len);
  std::free(text);
  return out;
}

// value and error hold ten numbers for each beta', one block after another, so beta' number i
// starts at 10 * i; ess holds one number for each beta'. peaks is left unset unless rew was asked
// for them.
struct RewRun {
  std::vector<double> value, error, ess;
  rova::RewPeak peaks[2];
  rova::Counts counts;
  rova::Status st;
};
RewRun rew(const rova::Settings &s, const Sample &smp, const std::vector<double> &betas,
           bool peaks) {
  RewRun r;
  r.value.resize(10 * betas.size());
  r.error.resize(10 * betas.size());
  r.ess.resize(betas.size());
  // The output struct borrows pointers into r, so the vectors get their final size first: a later
  // resize could move their storage and leave these pointers dangling. For 3 beta' the two tables
  // hold 30 doubles each and ess holds 3.
  const rova::RewOutput out{r.value.data(), r.error.data(), r.ess.data(),
                            peaks ? r.peaks : nullptr};
  r.st = rova::jackrew(s, smp.e, smp.o, betas, out, &r.counts);
  return r;
}

// Parses a list as jackrew's -B does and copies the values out before the release frees them. snap
// is the beta of the sample: a grid point that should equal it becomes that very double, not a sum
// that is off in the last bit.
std::vector<double> betas_of(const char *list, double snap) {
  rova::BetaList b;
  const rova::Status st = rova::parse_betas(list, snap, &b);
  EXPECT_TRUE(st.ok()) << st.text;
  std::vector<double> v(b.values, b.values + b.count);
  rova::release(&b);
  return v;
}

// Compares bytes and not values: a NaN matches a NaN with the same bits, which == would deny, and
// 0.0 differs from -0.0, which == would accept.
bool same_bits(const void *a, const void *b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

TEST(Interface, ReaderGivesTheWrittenPairs) {
  for (const Sample *smp : {&short_sample(), &long_sample()}) {
    rova::Pairs p;
    // A limit of 0 reads the default number of pairs, which has to reach at least 70000 for the
    // long sample; the empty notice below confirms that nothing was cut off.
    const rova::Status st = rova::read_pairs(smp->path.c_str(), 0, &p);
    ASSERT_TRUE(st.ok()) << st.text;
    ASSERT_EQ(p.n, static_cast<long>(smp->e.size()));
    EXPECT_TRUE(same_bits(p.e, smp->e.data(), smp->e.size() * sizeof(double)));
    EXPECT_TRUE(same_bits(p.o, smp->o.data(), smp->o.size() * sizeof(double)));
    EXPECT_STREQ(p.notice, "");
    rova::release(&p);
  }
  // The notice of a reading cut short is jackstat's warning.
  rova::Pairs p;
  ASSERT_TRUE(rova::read_pairs(short_sample().path.c_str(), 4000, &p).ok());
  EXPECT_EQ(p.n, 4000);
  // The redirections work from left to right: standard error first goes to the pipe, then standard
  // output to /dev/null. In the opposite order both would vanish. The limit of 4000 lies below the
  // 5003 pairs in the file, which is what calls forth the warning.
  const std::string warning = shell_output(std::string(JACKSTAT_BIN) + " -d 4000 " +
                                           short_sample().path + " 2>&1 >/dev/null");
  EXPECT_EQ("jackstat: " + std::string(p.notice) + "\n", warning);
  rova::release(&p);
}

TEST(Interface, JackstatReportIsTheProgramsBytes) {
  for (const Sample *smp : {&short_sample(), &long_sample()})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.options) + " " + smp->path);
      rova::JackstatResult r;
      const rova::Status st = rova::jackstat(c.s, smp->e, smp->o, &r);
      ASSERT_TRUE(st.ok()) << st.text;
      const std::string program = run(JACKSTAT_BIN, c.options, smp->path);
      EXPECT_EQ(report_of(r), program);
      // The stream writer is checked beside the buffer writer. The rewind is needed between
      // writing and reading, both to reach the start and because a stream can't switch from output
      // to input without repositioning.
      std::FILE *f = std::tmpfile();
      ASSERT_TRUE(rova::write_report(f, r).ok());
      std::rewind(f);
      // The buffer is 16 bytes longer than the expected text, so extra output shows up as a longer
      // string instead of being cut to a match.
      std::string written(program.size() + 16, '\0');
      written.resize(std::fread(written.data(), 1, written.size(), f));
      std::fclose(f);
      EXPECT_EQ(written, program);
      // The arrays and counts are those of the report.
      EXPECT_EQ(r.counts.ndat, static_cast<long>(smp->e.size()));
      // Integer division drops the remainder. For 5003 pairs in 10 groups binw is 500, nused 5000
      // and ncomp 4500, with 3 pairs unused; for 7 groups they are 714, 4998 and 4284.
      EXPECT_EQ(r.counts.binw, r.counts.ndat / c.s.JACK);
      EXPECT_EQ(r.counts.nused, c.s.JACK * r.counts.binw);
      EXPECT_EQ(r.counts.ncomp, (c.s.JACK - 1) * r.counts.binw);
      // Spot checks that the flat arrays and the named estimates hold the same numbers: CV sits at
      // index 1 of value, and dCOV at index 9, the last, of error.
      EXPECT_TRUE(same_bits(&r.value[1], &r.estimates.CV, sizeof(double)));
      EXPECT_TRUE(same_bits(&r.error[9], &r.estimates.dCOV, sizeof(double)));
    }
}

TEST(Interface, FormatReportTruncatesAsSnprintf) {
  rova::JackstatResult r;
  ASSERT_TRUE(rova::jackstat(rova::Settings{}, short_sample().e, short_sample().o, &r).ok());
  const std::string whole = report_of(r);
  char small[40];
  // Filled with x so that a zero byte left over from the stack can't pass for the terminator. Of
  // the 40 bytes, 39 hold text and the last the null, while length still reports the size of the
  // whole report.
  std::memset(small, 'x', sizeof small);
  std::size_t length = 0;
  ASSERT_TRUE(rova::format_report(r, small, sizeof small, &length).ok());
  EXPECT_EQ(length, whole.size());
  EXPECT_EQ(std::string(small), whole.substr(0, sizeof small - 1));
}

TEST(Interface, JacktauTableIsTheProgramsBytes) {
  const char *extra[] = {"", "-S 2.5", "-S 0.75"};
  for (const Sample *smp : {&short_sample(), &long_sample()})
    for (const Case &c : cases)
      for (const char *sopt : extra) {
        const std::string options = std::string(c.options) + " " + sopt;
        SCOPED_TRACE(options + " " + smp->path);
        rova::TauOptions opt;
        // Skips the three characters of "-S " to reach the number. The empty string leaves S at
        // its default, as the program does without the option.
        if (*sopt != '\0') opt.S = std::strtod(sopt + 3, nullptr);
        // -v adds the binning part to the table, so binning follows VERBOSE. The curves are
        // requested in each case although the table must stay the same with them.
        opt.binning = c.s.VERBOSE != 0;
        opt.curves = true;
        rova::TauResult t;
        const rova::Status st = rova::jacktau(c.s, smp->e, smp->o, opt, &t);
        ASSERT_TRUE(st.ok()) << st.text;
        EXPECT_EQ(table_of(t), run(JACKTAU_BIN, options, smp->path));
        // The curves start where every normalised autocorrelation does,
        // and reach the window the table reports.
        for (int k = 0; k < rova::nestimators; ++k) {
          const rova::TauCurve &cv = t.curve[k];
          // A row that isn't finite, or whose window is 0, has no curve to check. The others must
          // have more points than their window, since index W itself is used: a window of 3 needs
          // at least 4 points.
          if (!t.row[k].finite || t.row[k].window == 0) {
            EXPECT_EQ(cv.count, 0);
            continue;
          }
          ASSERT_GT(cv.count, t.row[k].window) << rova::estimator_names[k];
          // Exact comparison is meant here: rho at lag 0 is a number divided by itself, and the
          // integrated time starts from one half before a lag is added.
          EXPECT_EQ(cv.rho[0], 1.0);
          EXPECT_EQ(cv.tau_int[0], 0.5);
        }
        rova::release(&t);
      }
}

TEST(Interface, JackrewLinesAreTheProgramsBytes) {
  struct RewCase {
    const char *options, *list;
    bool peaks;
  };
  const RewCase rcases[] = {
      {"-b 0.44", "0.43:0.45:0.002", true},
      {"-j 20 -v -b 0.4", "0.5,0.4,0.3:0.45:0.05", false},
      {"-j 7 -n 16 -e 16 -b 0.44", "0.3:0.6:0.01", true},
      {"-j 1 -b 1", "1,1.01", false},
  };
  for (const Sample *smp : {&short_sample(), &long_sample()})
    for (const RewCase &c : rcases) {
      SCOPED_TRACE(std::string(c.options) + " " + c.list + " " + smp->path);
      rova::Settings s;
      // The settings of the option string, by hand.
      s.beta = std::strtod(std::strstr(c.options, "-b ") + 3, nullptr);
      if (std::strstr(c.options, "-j 20")) s.JACK = 20;
      if (std::strstr(c.options, "-j 7")) s.JACK = 7;
      // The space after the 1 keeps this from matching a longer number such as 10. -n 16 below
      // stands for N, M and NE together because the row that has it also gives -e 16.
      if (std::strstr(c.options, "-j 1 ")) s.JACK = 1;
      if (std::strstr(c.options, "-n 16")) s.N = s.M = s.NE = 16;
      if (std::strstr(c.options, "-v")) s.VERBOSE = 1;
      // The sampling beta is passed as the snap value. In 0.43:0.45:0.002 the sixth point is 0.43
      // + 5 * 0.002, which has to be the same double as 0.44 for both sides to treat it alike.
      const std::vector<double> betas = betas_of(c.list, s.beta);
      const RewRun r = rew(s, *smp, betas, c.peaks);
      ASSERT_TRUE(r.st.ok()) << r.st.text;
      const std::string options =
          std::string(c.options) + " -B " + c.list + (c.peaks ? " -P" : "");
      EXPECT_EQ(rew_output_of(s, betas, r.value, r.error, r.counts, c.peaks ? r.peaks : nullptr),
                run(JACKREW_BIN, options, smp->path));
    }
}

// The notices the interface returns are jackrew's standard error, line
// for line, and their numbers are the effective samples it returned.
TEST(Interface, JackrewNoticesAreTheProgramsStandardError) {
  rova::Settings s;
  s.beta = 0.44;
  s.JACK = 7;
  for (const Sample *smp : {&short_sample(), &long_sample()}) {
    SCOPED_TRACE(smp->path);
    // The list runs far to both sides of 0.44 in 29 steps of the grid, so that reweighting leaves
    // few effective samples at its ends and the notices have something to report.
    const std::vector<double> betas = betas_of("-3:4:0.25", s.beta);
    const RewRun r = rew(s, *smp, betas, false);
    ASSERT_TRUE(r.st.ok()) << r.st.text;
    rova::Notices n;
    ASSERT_TRUE(rova::jackrew_notices(betas, r.ess, r.counts.nused, &n).ok());
    ASSERT_FALSE(n.list.empty());
    char *text = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&text, &len);
    for (std::size_t i = 0; i < n.list.size(); ++i) {
      EXPECT_EQ(rova::write_notice(f, "jackrew", n, i), 0);
      const rova::Notice &x = n.list[i];
      if (x.kind == rova::NoticeKind::thin_sample) {
        // A thin_sample notice carries its beta' in lo. Exact equality finds it, since the value
        // is one of those passed in, and the index then leads to the effective sample. The ASSERT
        // keeps a failed search, where at equals betas.size(), from indexing past the end.
        const auto at = static_cast<std::size_t>(
            std::find(betas.begin(), betas.end(), x.lo) - betas.begin());
        ASSERT_LT(at, betas.size());
        EXPECT_EQ(x.value, r.ess[at]);
        EXPECT_EQ(x.used, r.counts.nused);
      }
    }
    std::fclose(f);
    const std::string got(text, len);
    std::free(text);
    EXPECT_EQ(n.list.back().kind, rova::NoticeKind::understated);
    EXPECT_EQ(got, shell_output(std::string(JACKREW_BIN) + " -j 7 -b 0.44 -B -3:4:0.25 " +
                                smp->path + " 2>&1 >/dev/null"));
    // The text interface gives the same lines without the program's name.
    std::size_t length = 0;
    // The first call has no buffer and just reports the length, the second fills a string of that
    // length and its null. This form takes pointers and counts, where the one above takes vectors
    // and fills Notices.
    ASSERT_TRUE(rova::jackrew_notices(betas.data(), r.ess.data(), static_cast<long>(betas.size()),
                                      r.counts.nused, nullptr, 0, &length)
                    .ok());
    std::string plain(length + 1, '\0');
    ASSERT_TRUE(rova::jackrew_notices(betas.data(), r.ess.data(), static_cast<long>(betas.size()),
                                      r.counts.nused, plain.data(), plain.size(), &length)
                    .ok());
    plain.resize(length);
    std::string named;
    // Puts the program's name before each line; the text must end in a newline for the walk to
    // finish. For "a\nb\n", at = 0 finds end = 1 and takes "a\n", then at = 2 takes "b\n" and at =
    // 4 stops the loop.
    for (std::size_t at = 0; at < plain.size();) {
      const std::size_t end = plain.find('\n', at);
      named += "jackrew: " + plain.substr(at, end + 1 - at);
      at = end + 1;
    }
    EXPECT_EQ(named, got);
  }
}

// jacktau's notices on a series too short for its errors.
TEST(Interface, JacktauNoticesNameTheWorstEstimator) {
  rova::Settings s;
  rova::TauResult r;
  const Sample &smp = short_sample();
  ASSERT_TRUE(rova::jacktau(s, smp.e, smp.o, rova::TauOptions{}, &r).ok());
  rova::Notices n;
  ASSERT_TRUE(rova::jacktau_notices(r, &n).ok());
  const std::string err =
      shell_output(std::string(JACKTAU_BIN) + " " + smp.path + " 2>&1 >/dev/null");
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *f = open_memstream(&text, &len);
  // With no notices the loop writes nothing, and closing the stream still yields an empty string,
  // which must then equal an empty standard error.
  for (std::size_t i = 0; i < n.list.size(); ++i) EXPECT_EQ(rova::write_notice(f, "jacktau", n, i), 0);
  std::fclose(f);
  EXPECT_EQ(std::string(text, len), err);
  std::free(text);
  // Whether the run counts as too short depends on the sample, so the last notice is checked under
  // the same condition and must name the estimator that r.worst gives.
  if (r.suggested_jack < 10) {
    ASSERT_FALSE(n.list.empty());
    EXPECT_EQ(n.list.back().kind, rova::NoticeKind::short_run);
    EXPECT_EQ(n.list.back().estimator, r.worst);
  }
}

// The printed columns hide the last bits of some numbers; here the
// interface's doubles are compared with those of the programs' own
// sequence (the sample read from the file and kept narrow, as the
// programs keep it), bit for bit.
TEST(Interface, ResultsHaveTheBitsOfTheProgramsSequence) {
  for (const Sample *smp : {&short_sample(), &long_sample()})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.options) + " " + smp->path);
      const rova::Settings &s = c.s;
      std::FILE *in = std::fopen(smp->path.c_str(), "r");
      ASSERT_NE(in, nullptr);
      Analysis run;
      SampleRead got;
      // Reads the pairs into run in their narrow form, so the stream can be closed straight away.
      // run owns the arrays that the steps below share, and is freed last.
      ASSERT_TRUE(start_analysis_narrow(s, in, &run, &got).ok());
      std::fclose(in);
      // jacktau: the Gamma method on the narrow sample.
      const tau::Sample narrow{run.edat, run.odat, run.ndat, run.width};
      tau::Study study{};
      // The window factor 1.5 stands against the default options {} handed to rova::jacktau below;
      // the two have to agree, or the windows and errors would differ.
      tau::analyse(s, narrow, 1.5, &study);
      rova::TauResult t;
      ASSERT_TRUE(rova::jacktau(s, smp->e, smp->o, {}, &t).ok());
      for (int k = 0; k < rova::nestimators; ++k) {
        const tau::Result &r = study.r[k];
        const rova::TauRow &q = t.row[k];
        // The fields are gathered into plain arrays in the same order on both sides, so the
        // comparison covers 40 bytes of doubles and doesn't depend on how either struct is laid
        // out.
        const double want[5] = {r.value, r.error, r.derror, r.tau, r.dtau};
        const double have[5] = {q.value, q.error, q.derror, q.tau_int, q.dtau_int};
        EXPECT_TRUE(same_bits(want, have, sizeof want)) << rova::estimator_names[k];
        EXPECT_EQ(r.W, q.window);
      }
      tau::release(&study);
      rova::release(&t);
      // jackrew: the table counted from the narrow sample, the reweighted
      // estimates at two beta'.
      EnergyTable table;
      bool counted = false;
      ASSERT_TRUE(
          build_table_narrow(run.edat, run.odat, run.width, s.JACK, run.binw, &table, &counted)
              .ok());
      // The counting table suits energies with few distinct values. When it can't be used, counted
      // stays false without an error status, and the sorted table takes its place.
      if (!counted) {
        ASSERT_TRUE(build_table_sorted(run.edat, run.odat, s.JACK, run.binw, &table).ok());
      }
      const std::vector<double> betas = {s.beta - 0.01, s.beta + 0.02};
      const RewRun w = rew(s, *smp, betas, false);
      ASSERT_TRUE(w.st.ok());
      // Eighteen columns of JACK + 1 doubles in one block; column i starts at i * (JACK + 1). With
      // JACK = 10 that makes 198 doubles, and a[9], the first estimator column, starts at 99. Nine
      // columns serve the moments, eight the estimators, and the last is passed on its own.
      std::vector<double> mom(18 * (static_cast<std::size_t>(s.JACK) + 1), 0.0);
      double *a[18];
      for (std::size_t i = 0; i < 18; ++i) a[i] = mom.data() + i * (static_cast<std::size_t>(s.JACK) + 1);
      Reweighted rw;
      Array<double> scratch;
      for (std::size_t i = 0; i < betas.size(); ++i) {
        // The table is reweighted by the distance from the sampling beta, here -0.01 and then
        // 0.02, while the estimates take beta' itself. rw and scratch are used again for the
        // second value.
        ASSERT_TRUE(reweight(table, betas[i] - s.beta, rw, scratch).ok());
        JackEstimates r = reweighted_estimates(
            s, rw, betas[i], Moments{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]},
            Estimators{a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16]}, a[17]);
        // NaNs can differ in sign or payload, which the byte comparison below would count as a
        // difference, so they are put in one form first.
        plain_nans(r);
        const JackEstimates have = rova::joined(&w.value[10 * i], &w.error[10 * i]);
        EXPECT_TRUE(same_bits(&r, &have, sizeof r)) << betas[i];
      }
      // jackstat: the narrow accumulation.
      accumulate_narrow(run.edat, run.odat, run.width, s.JACK, run.binw, run.mom);
      const JackEstimates want = compute_estimates(s, run.binw, run.mom, run.est);
      rova::JackstatResult r;
      ASSERT_TRUE(rova::jackstat(s, smp->e, smp->o, &r).ok());
      EXPECT_TRUE(same_bits(&want, &r.estimates, sizeof want));
      free_analysis(&run);
    }
}

// Samples at the edges: one pair, a constant series (no fluctuations, W =
// 0), a NaN and an infinity among the pairs (rows that are not finite).
TEST(Interface, EdgeSamplesAreTheProgramsBytes) {
  struct Edge {
    const char *name;
    std::vector<double> e, o;
  };
  // printf writes the NaN and the infinity as words, which the programs must read back as the same
  // kind of number.
  const Edge edges[] = {
      {"one", {3.5}, {-2}},
      {"constant", {2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1}},
      {"nan", {1, 2, NAN, 4, 5, 6, 7, 8}, {1, -1, 1, -1, 2, -2, 3, 3}},
      {"inf", {1, 2, 3, 4, 5, 6}, {1, HUGE_VAL, 1, 2, 1, 2}},
  };
  for (const Edge &x : edges) {
    SCOPED_TRACE(x.name);
    const std::string path = std::string("api-test-") + x.name + ".txt";
    std::FILE *f = std::fopen(path.c_str(), "w");
    for (std::size_t i = 0; i < x.e.size(); ++i) std::fprintf(f, "%.17g %.17g\n", x.e[i], x.o[i]);
    std::fclose(f);
    rova::Settings s;
    // One group, because the default would refuse these short series: a single pair in 10 groups
    // gives binw = 1 / 10 = 0. No -b is passed below, so beta stays at its default on both sides.
    s.JACK = 1;
    s.VERBOSE = 1;
    rova::JackstatResult r;
    ASSERT_TRUE(rova::jackstat(s, x.e, x.o, &r).ok());
    EXPECT_EQ(report_of(r), run(JACKSTAT_BIN, "-j 1 -v", path));
    rova::TauOptions opt;
    opt.binning = opt.curves = true;
    rova::TauResult t;
    ASSERT_TRUE(rova::jacktau(s, x.e, x.o, opt, &t).ok());
    EXPECT_EQ(table_of(t), run(JACKTAU_BIN, "-j 1 -v", path));
    rova::release(&t);
    const std::vector<double> betas = {0.9, 1, 1.1};
    const RewRun w = rew(s, Sample{x.e, x.o, path}, betas, true);
    ASSERT_TRUE(w.st.ok()) << w.st.text;
    EXPECT_EQ(rew_output_of(s, betas, w.value, w.error, w.counts, w.peaks),
              run(JACKREW_BIN, "-j 1 -v -P -B 0.9,1,1.1", path));
    // These files are removed here, as the teardown at the end knows just the two shared samples.
    std::remove(path.c_str());
  }
}

// Every result of one sample, for the comparisons of several analyses.
struct Everything {
  rova::JackstatResult js;
  std::string report, table;
  RewRun rw;
};
// The settings stand for "-j 20 -b 0.44 -v", the string that TwoAnalysesInOneProcessAreTwoRuns
// gives the programs; binning is on because of the -v. EXPECT is used throughout, so a failed step
// still returns a result for the caller to compare.
Everything everything(const Sample &smp) {
  Everything a;
  rova::Settings s;
  s.JACK = 20;
  s.beta = 0.44;
  s.VERBOSE = 1;
  EXPECT_TRUE(rova::jackstat(s, smp.e, smp.o, &a.js).ok());
  a.report = report_of(a.js);
  rova::TauOptions opt;
  opt.binning = true;
  rova::TauResult t;
  EXPECT_TRUE(rova::jacktau(s, smp.e, smp.o, opt, &t).ok());
  a.table = table_of(t);
  rova::release(&t);
  a.rw = rew(s, smp, {0.42, 0.44, 0.46}, true);
  return a;
}
void expect_same(const Everything &a, const Everything &b) {
  EXPECT_TRUE(same_bits(&a.js.estimates, &b.js.estimates, sizeof a.js.estimates));
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.table, b.table);
  // The sizes are asserted first, since the byte comparisons below take their length from a and
  // would read past the end of a shorter b.
  ASSERT_EQ(a.rw.value.size(), b.rw.value.size());
  EXPECT_TRUE(same_bits(a.rw.value.data(), b.rw.value.data(), a.rw.value.size() * sizeof(double)));
  EXPECT_TRUE(same_bits(a.rw.error.data(), b.rw.error.data(), a.rw.error.size() * sizeof(double)));
  EXPECT_TRUE(same_bits(a.rw.ess.data(), b.rw.ess.data(), a.rw.ess.size() * sizeof(double)));
  for (int k = 0; k < 2; ++k) {
    const rova::RewPeak &p = a.rw.peaks[k], &q = b.rw.peaks[k];
    EXPECT_EQ(p.inside, q.inside);
    // A RewPeak also holds the flag inside, so comparing whole structs could trip over padding
    // bytes; the six doubles are copied out and compared instead.
    const double x[6] = {p.lo, p.hi, p.at, p.dat, p.max, p.dmax};
    const double y[6] = {q.lo, q.hi, q.at, q.dat, q.max, q.dmax};
    EXPECT_TRUE(same_bits(x, y, sizeof x));
  }
}

TEST(Interface, TwoAnalysesInOneProcessAreTwoRuns) {
  const Sample &a = short_sample(), &b = long_sample();
  const Everything first = everything(a), second = everything(b);
  const std::string opts = "-j 20 -b 0.44 -v";
  EXPECT_EQ(first.report, run(JACKSTAT_BIN, opts, a.path));
  EXPECT_EQ(second.report, run(JACKSTAT_BIN, opts, b.path));
  EXPECT_EQ(first.table, run(JACKTAU_BIN, opts, a.path));
  EXPECT_EQ(second.table, run(JACKTAU_BIN, opts, b.path));
  EXPECT_NE(first.report, second.report);
  // Again, in the other order, and side by side in two threads.
  expect_same(everything(b), second);
  expect_same(everything(a), first);
  Everything ta[3], tb[3];
  // The two samples already exist, so the threads just read them, and each thread writes to its
  // own array of three. The comparisons wait until both have joined.
  std::thread one([&] {
    for (Everything &x : ta) x = everything(a);
  });
  std::thread two([&] {
    for (Everything &x : tb) x = everything(b);
  });
  one.join();
  two.join();
  for (const Everything &x : ta) expect_same(x, first);
  for (const Everything &x : tb) expect_same(x, second);
}

// ---- Failures ----

// What a program prints on standard error for a failed status.
std::string message(const char *prog, const rova::Status &st) {
  switch (st.form) {
    case rova::Form::line: return std::string(prog) + ": " + st.text + "\n";
    case rova::Form::exiting: return std::string(prog) + ": " + st.text + " Exiting....\n";
    case rova::Form::array_library: break;
  }
  return std::string("Kalvo run-time error...\n") + st.text + "\n...now exiting to system...\n";
}

// The three analyses on a sample, their statuses.
struct Three {
  rova::Status js, tau, rew;
};
// Uses the overloads with pointers and a count, which can express null arrays and negative
// lengths. Two beta' need 2 * 10 doubles in v and er; the effective samples are declined with a
// null pointer. The TauResult is released whatever the status.
Three three(const rova::Settings &s, const double *e, const double *o, long n,
            const rova::TauOptions &opt = {}) {
  Three t;
  rova::JackstatResult r;
  t.js = rova::jackstat(s, e, o, n, &r);
  rova::TauResult tr;
  t.tau = rova::jacktau(s, e, o, n, opt, &tr);
  rova::release(&tr);
  double v[20], er[20], beta[2] = {s.beta, s.beta + 0.01};
  rova::RewPeak peaks[2];
  t.rew = rova::jackrew(s, e, o, n, beta, 2, rova::RewOutput{v, er, nullptr, peaks});
  return t;
}

TEST(Failures, TheCoresRefusalsCarryTheProgramsMessages) {
  const Sample &smp = short_sample();
  struct Refusal {
    const char *options;  // of jackstat on the first `pairs` pairs
    long pairs;
    int jack;
    rova::Fault fault;
  };
  const Refusal refusals[] = {
      {"-j 10", 5, 10, rova::Fault::too_few_pairs},
      {"-j 0", 100, 0, rova::Fault::settings},
      {"-j -3", 100, -3, rova::Fault::settings},
      {"-j 10", 0, 10, rova::Fault::too_few_pairs},
  };
  // A count below JACK is refused before the group arrays are asked for,
  // however many groups.
  {
    rova::Settings s;
    // The largest 32-bit int: 5 / 2147483647 is 0, so the count alone settles the refusal, and
    // arrays with a slot for each group would take many gigabytes.
    s.JACK = 2147483647;
    const Three t = three(s, smp.e.data(), smp.o.data(), 5);
    for (const rova::Status *st : {&t.js, &t.tau, &t.rew}) {
      EXPECT_EQ(st->fault, rova::Fault::too_few_pairs);
      EXPECT_STREQ(st->text, "Only ndat= 5 data read. JACK= 2147483647, binw=ndat/JACK= 0");
    }
  }
  for (const Refusal &f : refusals) {
    SCOPED_TRACE(f.options);
    std::FILE *part = std::fopen("api-test-part.txt", "w");
    for (long i = 0; i < f.pairs; ++i) std::fprintf(part, "%.17g %.17g\n", smp.e[i], smp.o[i]);
    std::fclose(part);
    // Both streams are captured, so the program must print its message and nothing else. The
    // closing true makes the command end with status 0 although the program fails.
    const std::string want =
        shell_output(std::string(JACKSTAT_BIN) + " " + f.options + " api-test-part.txt 2>&1; true");
    rova::Settings s;
    s.JACK = f.jack;
    const Three t = three(s, smp.e.data(), smp.o.data(), f.pairs);
    for (const rova::Status *st : {&t.js, &t.tau, &t.rew}) {
      EXPECT_EQ(st->fault, f.fault);
      // The three analyses carry the same text for a refusal in the part they share, so jackstat's
      // output serves as the reference for each of them.
      EXPECT_EQ(message("jackstat", *st), want);
    }
  }
  std::remove("api-test-part.txt");
}

TEST(Failures, BadArgumentsAreRefused) {
  const Sample &smp = short_sample();
  const rova::Settings s;
  // Null arrays, a negative count.
  for (const Three &t : {three(s, nullptr, smp.o.data(), 100), three(s, smp.e.data(), nullptr, 100),
                         three(s, smp.e.data(), smp.o.data(), -1)})
    for (const rova::Status *st : {&t.js, &t.tau, &t.rew}) {
      EXPECT_EQ(st->fault, rova::Fault::bad_input);
      EXPECT_NE(st->text[0], '\0');
    }
  // Arrays of different lengths.
  const std::span<const double> e(smp.e), o = std::span<const double>(smp.o).first(100);
  rova::JackstatResult r;
  EXPECT_EQ(rova::jackstat(s, e, o, &r).fault, rova::Fault::bad_input);
  rova::TauResult t;
  EXPECT_EQ(rova::jacktau(s, e, o, {}, &t).fault, rova::Fault::bad_input);
  rova::release(&t);
  double v[10], er[10];
  const double one = 1.0, inf = HUGE_VAL;
  const rova::RewOutput out{v, er, nullptr, nullptr};
  EXPECT_EQ(rova::jackrew(s, e, o, {&one, 1}, out).fault, rova::Fault::bad_input);
  // jackrew without values, without room, with a beta' that is not finite.
  EXPECT_EQ(rova::jackrew(s, smp.e, smp.o, {}, out).fault, rova::Fault::bad_input);
  EXPECT_EQ(rova::jackrew(s, smp.e, smp.o, {&one, 1}, rova::RewOutput{}).fault,
            rova::Fault::bad_input);
  EXPECT_EQ(rova::jackrew(s, smp.e, smp.o, {&inf, 1}, out).fault, rova::Fault::bad_input);
  // jacktau's window factor, with jacktau's message.
  for (const double S : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    rova::TauOptions opt;
    opt.S = S;
    const rova::Status st = rova::jacktau(s, smp.e, smp.o, opt, &t);
    EXPECT_EQ(st.fault, rova::Fault::settings);
    // The program is run with -S 0 for each of the four factors, as the message doesn't repeat the
    // value that was refused.
    EXPECT_EQ(message("jacktau", st),
              shell_output(std::string(JACKTAU_BIN) + " -S 0 " + smp.path + " 2>&1; true"));
  }
}

TEST(Failures, BetaListsCarryJackrewsMessages) {
  // In order: an item that isn't a number, a step of zero, a step that leads away from the end, a
  // list without values, and a range of about a million values.
  const char *lists[] = {"0.4,x", "0.4:0.5:0", "0.4:0.3:0.01,1", ",", "0:1000:0.001"};
  for (const char *list : lists) {
    SCOPED_TRACE(list);
    rova::BetaList b;
    const rova::Status st = rova::parse_betas(list, 1.0, &b);
    EXPECT_EQ(st.fault, rova::Fault::bad_input);
    // A refused list leaves no array behind, so there is nothing to release on this path.
    EXPECT_EQ(b.values, nullptr);
    EXPECT_EQ(message("jackrew", st),
              shell_output(std::string(JACKREW_BIN) + " -B '" + list + "' " +
                           short_sample().path + " 2>&1; true"));
  }
  rova::BetaList b;
  ASSERT_TRUE(rova::parse_betas("0.4:0.46:0.005", 0.43, &b).ok());
  // 0.06 / 0.005 is 12 steps, and with both ends 13 values. Index 6 is 0.4 + 6 * 0.005, which must
  // come out as the very double 0.43 given as the snap value.
  ASSERT_EQ(b.count, 13);
  EXPECT_EQ(b.values[6], 0.43);
  rova::release(&b);
}

TEST(Failures, ReadErrorsCarryTheProgramsMessages) {
  ::mkdir("api-test-dir", 0755);
  rova::Pairs p;
  rova::Status st = rova::read_pairs("api-test-dir", 0, &p);
  EXPECT_EQ(st.fault, rova::Fault::read_error);
  // Opening a directory for reading succeeds and the first read fails, so this error arises later
  // than ENOENT below, yet both come back as read_error with the errno kept.
  EXPECT_EQ(st.os_error, EISDIR);
  EXPECT_EQ(p.e, nullptr);
  EXPECT_EQ(message("jackstat", st),
            shell_output(std::string(JACKSTAT_BIN) + " api-test-dir 2>&1; true"));
  st = rova::read_pairs("api-test-missing.txt", 0, &p);
  EXPECT_EQ(st.fault, rova::Fault::read_error);
  EXPECT_EQ(st.os_error, ENOENT);
  EXPECT_EQ(message("jackstat", st),
            shell_output(std::string(JACKSTAT_BIN) + " api-test-missing.txt 2>&1; true"));
  ::rmdir("api-test-dir");
}

// The reader of jacktau, jackrew and jackmulti: lines of two numbers or
// the columns asked for, the whole file, a line refused named.
TEST(Reading, LinesAndColumns) {
  {
    std::FILE *f = std::fopen("api-test-three.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "# step E M\n");
    for (int k = 1; k <= 120000; ++k) std::fprintf(f, "%d %d.5 %d\n", k, -k, k % 7);
    std::fclose(f);
  }
  rova::Pairs p;
  rova::Status st = rova::read_pairs("api-test-three.txt", 0, &p, rova::Columns{});
  EXPECT_EQ(st.fault, rova::Fault::bad_input);
  EXPECT_STREQ(st.text,
               "line 2 holds 3 items, not two numbers (give the columns of E and O with -c I,J)");
  EXPECT_EQ(p.e, nullptr);
  // Columns count from 1. The last row gives E = -120000.5 from the second and O = 120000 % 7 = 6
  // from the third.
  st = rova::read_pairs("api-test-three.txt", 0, &p, rova::Columns{2, 3});
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(p.n, 120000);  // the whole file, beyond the -d default
  EXPECT_EQ(p.e[119999], -120000.5);
  EXPECT_EQ(p.o[119999], 120000 % 7);
  EXPECT_STREQ(p.notice, "");
  rova::release(&p);
  // The columns may come in either order: here E is the third and O the first, so row 10 gives 10
  // % 7 = 3 and 10. A limit below the number of rows brings the notice back.
  st = rova::read_pairs("api-test-three.txt", 10, &p, rova::Columns{3, 1});
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(p.n, 10);
  EXPECT_EQ(p.e[9], 10 % 7);
  EXPECT_EQ(p.o[9], 10.0);
  EXPECT_STREQ(p.notice, "Only 10 data read. Use -d option for more.");
  rova::release(&p);
  st = rova::read_pairs("api-test-three.txt", 0, &p, rova::Columns{2, 4});
  EXPECT_STREQ(st.text, "line 2 holds 3 items, fewer than -c 2,4 asks for");
  ::mkdir("api-test-dir", 0755);
  st = rova::read_pairs("api-test-dir", 0, &p, rova::Columns{});
  EXPECT_EQ(st.fault, rova::Fault::read_error);
  EXPECT_EQ(st.os_error, EISDIR);
  ::rmdir("api-test-dir");
  std::remove("api-test-three.txt");
}

// Each analysis with its allocations refused from the k-th on, for every
// k until one succeeds: each refusal is the allocation failure, and the
// analysis that succeeds gives the results of one without refusals.
TEST(Failures, RefusedAllocationsAreStatuses) {
  const Sample &smp = short_sample();
  const Everything want = everything(smp);
  rova::Settings s;
  s.JACK = 20;
  s.beta = 0.44;
  s.VERBOSE = 1;
  auto refused = [](const rova::Status &st) {
    return st.fault == rova::Fault::no_memory && st.form == rova::Form::array_library &&
           std::strcmp(st.text, "allocation failure in dvector()") == 0;
  };
  for (int kind = 0; kind < 4; ++kind) {
    long after = 0;
    // after is the number of allocations let through before the refusals start. It grows by one
    // until the analysis gets all it asks for; the bound of 1000 ends the loop if that doesn't
    // happen.
    for (;; ++after) {
      ASSERT_LT(after, 1000);
      rova::refuse_allocations(after);
      rova::Status st;
      rova::JackstatResult r;
      // t and p start zeroed because both are released at the end of each successful round, also
      // when kind is one that fills neither.
      rova::TauResult t{};
      rova::TauOptions opt;
      opt.binning = opt.curves = true;
      RewRun rw;
      rova::Pairs p{};
      switch (kind) {
        case 0: st = rova::jackstat(s, smp.e, smp.o, &r); break;
        case 1: st = rova::jacktau(s, smp.e, smp.o, opt, &t); break;
        case 2:
          rw = rew(s, smp, {0.42, 0.44, 0.46}, true);
          st = rw.st;
          break;
        case 3: st = rova::read_pairs(smp.path.c_str(), 0, &p); break;
      }
      // Refusals are switched off before the checks, since report_of and table_of call the
      // interface again and must not be refused themselves.
      rova::refuse_allocations(-1);
      if (!st.ok()) {
        EXPECT_TRUE(refused(st)) << kind << " " << after << ": " << st.text;
        continue;
      }
      switch (kind) {
        case 0: EXPECT_EQ(report_of(r), want.report); break;
        case 1: EXPECT_EQ(table_of(t), want.table); break;
        case 2:
          EXPECT_TRUE(same_bits(rw.value.data(), want.rw.value.data(), rw.value.size() * 8));
          break;
        case 3: EXPECT_EQ(p.n, static_cast<long>(smp.e.size())); break;
      }
      rova::release(&t);
      rova::release(&p);
      break;
    }
    // At least one round must have been refused, or the loop would have shown nothing about
    // failures.
    EXPECT_GT(after, 0) << kind;
  }
}

}  // namespace

namespace {

// The sample files are left for no one.
class RemoveSamples : public ::testing::Environment {
 public:
  // Runs once after the last test, since the samples are shared and their files must outlast the
  // test that made them. If a filter left a sample unmade, remove fails without consequence.
  void TearDown() override {
    std::remove("api-test-short.txt");
    std::remove("api-test-long.txt");
  }
};
// Initialising a variable at namespace scope registers the environment before main runs the tests.
// googletest takes ownership of the object, so it isn't deleted here.
[[maybe_unused]] ::testing::Environment *const remove_samples =
    ::testing::AddGlobalTestEnvironment(new RemoveSamples);

}  // namespace
