// jackmulti on the scale of real studies: the same bytes for every -t,
// the overlap of neighbours on dense sets, the pair whose weight has lost
// its digits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell-output.h"

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    char name[] = "/tmp/jackmulti-scale.XXXXXX";
    const char *d = mkdtemp(name);
    EXPECT_NE(d, nullptr);
    path = d != nullptr ? d : "";
  }
  ~Scratch() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
};

std::string slurp(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs of the Ising example: "BETA FILE" for each beta, the files in dir.
std::string ising_runs(const std::string &dir, int L, const std::vector<const char *> &betas,
                       int n, int seed) {
  std::string runs;
  for (const char *b : betas) {
    const std::string file = dir + "/L" + std::to_string(L) + "-" + b + ".txt";
    shell_output(std::string(ISING_BIN) + " -L " + std::to_string(L) + " -b " + b + " -n " +
                 std::to_string(n) + " -a wolff -r " + std::to_string(seed++) + " > " + file);
    runs += std::string(" ") + b + " " + file;
  }
  return runs;
}

// Standard output then standard error of a jackmulti command line that
// succeeds (or, with may_fail, may fail).
std::string both(const std::string &dir, const std::string &args, bool may_fail = false) {
  const std::string err = dir + "/stderr";
  std::string out = shell_output(std::string(JACKMULTI_BIN) + " " + args + " 2> " + err +
                                 (may_fail ? " || true" : ""));
  return out + "--- stderr\n" + slurp(err);
}

TEST(Threads, GiveTheSameBytesForEveryCount) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  const std::string a = ising_runs(dir, 8, {"0.38", "0.41", "0.44", "0.47"}, 3000, 1);
  const std::string b = ising_runs(dir, 16, {"0.41", "0.43", "0.45"}, 3000, 11);
  // -P and -J on one set; -X on two, the list out of order.
  const std::string curve = "-j 13 -e 64 -n 64 -m 64 -P -B 0.37:0.48:0.0025,0.4 ";
  const std::string cross = "-j 13 -B 0.45,0.41:0.45:0.002 " + a + " -X " + b;
  std::string first, first_j, first_x;
  for (const char *t : {"1", "2", "3", "8", "0"}) {
    const std::string j = dir + "/c" + t + ".txt";
    const std::string out = both(dir, std::string("-t ") + t + " " + curve + "-J " + j + a);
    const std::string x = both(dir, std::string("-t ") + t + " " + cross);
    if (first.empty()) {
      first = out;
      first_j = slurp(j);
      first_x = x;
      // Both peaks inside, so that every complement's two searches ran.
      EXPECT_NE(first.find("# peak CV  beta="), std::string::npos) << first;
      EXPECT_NE(first.find("# peak CHI beta="), std::string::npos) << first;
      EXPECT_NE(first_x.find("# crossing BC beta="), std::string::npos) << first_x;
      continue;
    }
    EXPECT_EQ(out, first) << "-t " << t;
    EXPECT_EQ(slurp(j), first_j) << "-t " << t;
    EXPECT_EQ(x, first_x) << "-t " << t;
  }
}

TEST(Threads, AreRefusedOutsideTheirRange) {
  for (const char *t : {"-1", "1025", "x", ""}) {
    const std::string cmd = std::string(JACKMULTI_BIN) + " -t '" + t + "' -B 0.4 0.4 x 2>&1";
    std::FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[400] = "";
    if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
    EXPECT_NE(pclose(p), 0) << t;
    EXPECT_NE(std::string(line).find("-t takes a number of threads"), std::string::npos)
        << t << ": " << line;
  }
}

// The overlap warning looks at neighbours as if they were the only two
// runs: copies of one run overlap by 1/2 however many there are.
TEST(Overlap, OfNeighboursDoesNotShrinkWithTheNumberOfRuns) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  const std::string one = ising_runs(dir, 8, {"0.44"}, 2000, 3);
  std::string copies;
  for (int i = 0; i < 40; ++i) copies += one;
  std::string out = both(dir, "-j 10 -B 0.44" + copies);
  EXPECT_NE(out.find("# overlap: smallest 0.5 between beta= 0.44 and beta= 0.44"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("unreliable"), std::string::npos) << out;

  // 200 runs 0.0004 apart.
  std::string dense;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    char b[32];
    std::snprintf(b, sizeof b, "%.4f", 0.40 + 0.0004 * i);
    names.emplace_back(b);
  }
  std::vector<const char *> betas;
  for (const std::string &n : names) betas.push_back(n.c_str());
  dense = ising_runs(dir, 8, betas, 300, 100);
  out = both(dir, "-j 10 -B 0.44" + dense);
  EXPECT_EQ(out.find("unreliable"), std::string::npos) << out;
  const std::size_t at = out.find("# overlap: smallest ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GT(std::atof(out.c_str() + at + 20), 0.4) << out.substr(at, 80);

  // Two runs whose histograms barely meet, with a third close to one of
  // them: the warning names the two that barely overlap.
  const std::string far = ising_runs(dir, 16, {"0.40", "0.41", "0.55"}, 2000, 7);
  out = both(dir, "-j 10 -B 0.44" + far);
  EXPECT_NE(out.find("jackmulti: overlap 0.0"), std::string::npos) << out;
  EXPECT_NE(out.find("between beta= 0.41 and beta= 0.55, below 0.03: the curve between them is "
                     "unreliable"),
            std::string::npos)
      << out;
}

// One pair far from every other energy: its weight at the beta where it
// belongs cannot be formed in double precision, and the warning names it,
// before the solve's failure where the solve fails.
TEST(HeavyPair, IsNamedWithItsFileItsPairItsShareAndTheBeta) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  ising_runs(dir, 8, {"0.40", "0.44"}, 550, 1);
  const std::string a = dir + "/L8-0.40.txt", b = dir + "/L8-0.44.txt";
  struct Case {
    const char *energy;
    const char *beta;  // where it is named, "" for no warning
  };
  for (const Case &c : {Case{"1e20", "0.4"}, Case{"1e200", "0.4"}, Case{"-1e20", "0.44"},
                        Case{"1e5", ""}, Case{"-24", ""}}) {
    const std::string odd = dir + "/odd.txt";
    shell_output("(head -100 " + b + "; echo '" + c.energy + " 1'; tail -n +101 " + b +
                 " | head -449) > " + odd);
    // The pair is named whether the solve then holds or fails.
    const std::string out =
        both(dir, "-j 10 -e 64 -n 64 -B 0.42 0.40 " + a + " 0.44 " + odd, true);
    const std::string named = "jackmulti: " + odd + ": pair 101 (E= ";
    if (*c.beta == '\0') {
      EXPECT_EQ(out.find("pair 101"), std::string::npos) << c.energy << "\n" << out;
      continue;
    }
    const std::size_t at = out.find(named);
    ASSERT_NE(at, std::string::npos) << c.energy << "\n" << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find(std::string(" of the weight at beta= ") + c.beta + ", where one pair can "
                        "carry at most 0.00182: the free energies are unreliable"),
              std::string::npos)
        << line;
  }
}

}  // namespace
