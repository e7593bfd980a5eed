// Program name, option conversion and the two fix-ups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli.h"
#include "rova-rar.h"

namespace {

TEST(SetProg, BaseNameWithFallbackAndCut) {
  struct {
    const char *argv0;
    std::string want;
  } const table[] = {
      {nullptr, "jackstat"},
      {"", "jackstat"},
      {"jackstat", "jackstat"},
      {"/usr/local/bin/jackstat", "jackstat"},
      {"./build/bin/js", "js"},
      {"tools/", ""},  // the GNU form: the part after the last "/"
  };
  for (const auto &row : table) {
    set_prog(row.argv0);
    // The null row needs its own label, since streaming a null char pointer is undefined.
    EXPECT_EQ(std::string(prog), row.want) << (row.argv0 ? row.argv0 : "(null)");
  }

  // The limit is tested from both sides: 250 letters are cut to 199, and a name of exactly 199
  // stays whole. The folder "/opt/" does not count towards the limit, so it has to be dropped
  // before the cut.
  const std::string longname(250, 'q');
  set_prog(("/opt/" + longname).c_str());
  EXPECT_EQ(std::string(prog), std::string(199, 'q'));
  const std::string exact(199, 'z');
  set_prog(exact.c_str());
  EXPECT_EQ(std::string(prog), exact);
}

// A copy of the global settings, so that a later start_up cannot change a result already taken.
// The tables and the return in start_up fill it by position, so the order of the fields matters.
struct Parsed {
  int jack;
  double n, m, ne, beta;
  int maxdat, verbose;
};

// Runs start-up on a command line (without the program name) and returns
// the settings after the fix-ups, and the operands left behind optind.
Parsed start_up(std::initializer_list<const char *> args, std::vector<std::string> *operands) {
  std::vector<std::string> store{"jackstat"};
  for (const char *a : args) store.emplace_back(a);
  std::vector<char *> argv;
  // The pointers are taken only once store is complete: growth of the vector moves its strings,
  // and data() of a short string would then dangle. The strings are copies because the parser
  // takes writable char pointers.
  for (std::string &s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(store.size());

  optind = 0;  // glibc: start the parser afresh
  // The settings are globals, so without fresh defaults one row's options would leak into the
  // next. The fix-ups come last because M can depend on the final N: "-m 0 -n 3" must give M = 3.
  set_defaults();
  get_the_options(argc, argv.data());
  apply_fixups();
  operands->clear();
  // Operands are read from argv and not from args, because the GNU parser moves them behind the
  // options: "a b -n 2" leaves a and b from optind on.
  for (int i = optind; i < argc; ++i) operands->emplace_back(argv[static_cast<std::size_t>(i)]);
  return {JACK, N, M, NE, beta, maxdat, VERBOSE};
}

// args only refers to its array of pointers, which lives as long as the local table that was
// initialised with it; a Row copied out of that scope would dangle.
struct Row {
  std::initializer_list<const char *> args;
  Parsed want;
  std::vector<std::string> operands;
};

TEST(Options, ConversionsFixupsAndParserBehaviour) {
  // Numbers convert as far as they can be read: "3.5junk" is 3.5, "x" is 0, and the integer option
  // -d takes "1e6" as 1. Integers out of range stop at INT_MAX or INT_MIN. A -d of zero or less
  // returns to 100000, and an M that is missing, zero or negative takes N, even when N is -2. An
  // option that needs a value takes the next word whatever it is, so "-j -v" gives JACK 0 and
  // leaves VERBOSE at 0.
  const Row table[] = {
      {{}, {10, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-n", "4"}, {10, 4.0, 4.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-n", "4", "-m", "2"}, {10, 4.0, 2.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-m", "2", "-n", "4"}, {10, 4.0, 2.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-m", "0", "-n", "3"}, {10, 3.0, 3.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-m", "-3"}, {10, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-n", "-2"}, {10, -2.0, -2.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-n", "x"}, {10, 0.0, 0.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-N", "2", "-M", "5", "-e", "0x1p-2", "-b", " 1e-1"}, {10, 2.0, 5.0, 0.25, 0.1, 100000, 0}, {}},
      {{"-e", "-inf", "-b", "3.5junk"}, {10, 1.0, 1.0, -INFINITY, 3.5, 100000, 0}, {}},
      {{"-d", "0"}, {10, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-d", "-7"}, {10, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-d", "500"}, {10, 1.0, 1.0, 1.0, 1.0, 500, 0}, {}},
      {{"-d", "1e6"}, {10, 1.0, 1.0, 1.0, 1.0, 1, 0}, {}},
      {{"-d", "2147483648"}, {10, 1.0, 1.0, 1.0, 1.0, INT_MAX, 0}, {}},
      {{"-d", "99999999999999999999999"}, {10, 1.0, 1.0, 1.0, 1.0, INT_MAX, 0}, {}},
      {{"-j", "2.5"}, {2, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-j", "x"}, {0, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-j", " +12"}, {12, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-j", "-5"}, {-5, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-j", "99999999999"}, {INT_MAX, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-j", "-99999999999"}, {INT_MIN, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-j", "-v"}, {0, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-j", "3", "-j", "4"}, {4, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {}},
      {{"-vj20"}, {20, 1.0, 1.0, 1.0, 1.0, 100000, 1}, {}},
      {{"-j20", "-v", "-v"}, {20, 1.0, 1.0, 1.0, 1.0, 100000, 1}, {}},
      {{"data", "-j", "20"}, {20, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {"data"}},
      {{"-", "-v"}, {10, 1.0, 1.0, 1.0, 1.0, 100000, 1}, {"-"}},
      {{"--", "-j", "3"}, {10, 1.0, 1.0, 1.0, 1.0, 100000, 0}, {"-j", "3"}},
      {{"a", "b", "-n", "2"}, {10, 2.0, 2.0, 1.0, 1.0, 100000, 0}, {"a", "b"}},
  };
  for (const Row &row : table) {
    std::string line;
    for (const char *a : row.args) line += std::string(" ") + a;
    SCOPED_TRACE("jackstat" + line);
    std::vector<std::string> operands;
    const Parsed got = start_up(row.args, &operands);
    EXPECT_EQ(got.jack, row.want.jack);
    // Exact comparison works here for -INFINITY too, but a NaN never equals itself, which is why
    // the NaN settings have a test of their own.
    EXPECT_EQ(got.n, row.want.n);
    EXPECT_EQ(got.m, row.want.m);
    EXPECT_EQ(got.ne, row.want.ne);
    EXPECT_EQ(got.beta, row.want.beta);
    EXPECT_EQ(got.maxdat, row.want.maxdat);
    EXPECT_EQ(got.verbose, row.want.verbose);
    EXPECT_EQ(operands, row.operands);
  }
}

// Only a zero or negative M is replaced; a NaN compares false and stays.
TEST(Options, NanMStays) {
  std::vector<std::string> operands;
  const Parsed got = start_up({"-m", "nan", "-n", "3"}, &operands);
  EXPECT_TRUE(std::isnan(got.m));
  // Here M is not given and so takes N, which carries the NaN over. In the case above, M's own NaN
  // survives although N is 3.
  const Parsed neg = start_up({"-n", "nan"}, &operands);
  EXPECT_TRUE(std::isnan(neg.n));
  EXPECT_TRUE(std::isnan(neg.m));
}

}  // namespace
