// The program against independent oracles: the exact averages of the 4x4
// Ising lattice, Kaufman's partition function of the 16x16 lattice, a run
// reweighted by jackrew, and two synthetic curves whose crossings are known.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exact-ising.h"
#include "shell-output.h"

namespace {

using exact_ising::LD;

// A scratch folder for the runs of one test, removed at its end.
struct Scratch {
  std::string path;
  Scratch() {
    char name[] = "/tmp/jackmulti-test.XXXXXX";
    const char *d = mkdtemp(name);
    EXPECT_NE(d, nullptr);
    path = d != nullptr ? d : "";
  }
  ~Scratch() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
};

std::vector<std::vector<double>> result_lines(const std::string &out, int columns) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::vector<double> v(static_cast<std::size_t>(columns));
    for (double &x : v) f >> x;
    EXPECT_TRUE(f) << line;
    rows.push_back(v);
  }
  return rows;
}

std::string line_starting(const std::string &out, const std::string &head) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(head, 0) == 0) return line;
  return "";
}

using Exact4 = exact_ising::Averages4;
Exact4 exact4_at(const std::map<std::pair<int, int>, long> &g, LD b) {
  return exact_ising::averages4x4(g, b);
}

TEST(ExactIsing, KaufmansPartitionFunctionIsTheEnumerationOfTheFourByFourLattice) {
  const auto g = exact_ising::dos4x4();
  for (const LD K : {0.1L, 0.3L, 0.4406868L, 0.6L, 1.2L}) {
    LD z = 0;
    for (const auto &[em, n] : g) z += n * std::exp(-K * em.first);
    EXPECT_NEAR(static_cast<double>(exact_ising::log_z_kaufman(4, K)),
                static_cast<double>(std::log(z)), 1e-13)
        << "K " << static_cast<double>(K);
  }
}

TEST(Ising4x4, ThreeRunsCombinedAgreeWithTheExactAverages) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  std::string runs;
  for (const char *b : {"0.3", "0.4", "0.5"}) {
    const std::string file = dir + "/run" + b + ".txt";
    shell_output(std::string(ISING_BIN) + " -L 4 -b " + b + " -n 100000 -a wolff -r 11 > " + file);
    runs += std::string(" ") + b + " " + file;
  }
  const std::string out = shell_output(std::string(JACKMULTI_BIN) +
                                       " -d 1000000 -j 20 -e 16 -n 16 -m 16 -P -B 0.28:0.52:0.02" +
                                       runs + " 2>/dev/null");
  const auto rows = result_lines(out, 21);
  ASSERT_EQ(rows.size(), 13u);
  const auto g = exact_ising::dos4x4();
  const char *name[5] = {"E", "CV", "O", "CHI", "BC"};
  for (const auto &v : rows) {
    const Exact4 x = exact4_at(g, v[0]);
    const LD want[5] = {x.E, x.CV, x.O, x.CHI, x.BC};
    for (int i = 0; i < 5; ++i) {
      const double err = v[static_cast<std::size_t>(2 + 2 * i)];
      EXPECT_GT(err, 0.0) << name[i] << " at " << v[0];
      EXPECT_NEAR(v[static_cast<std::size_t>(1 + 2 * i)], static_cast<double>(want[i]), 4 * err)
          << name[i] << " at " << v[0];
    }
  }
  // The exact maximum of CV, by golden sections on the exact curve.
  LD a = 0.3L, c = 0.6L;
  for (int i = 0; i < 200; ++i) {
    const LD m1 = a + (c - a) * 0.381966L, m2 = c - (c - a) * 0.381966L;
    if (exact4_at(g, m1).CV < exact4_at(g, m2).CV)
      a = m1;
    else
      c = m2;
  }
  const LD peak = (a + c) / 2;
  const std::string line = line_starting(out, "# peak CV  beta=");
  double at, dat, mx, dmx;
  ASSERT_EQ(std::sscanf(line.c_str(), "# peak CV  beta= %lf %lf max= %lf %lf", &at, &dat, &mx, &dmx),
            4)
      << out;
  EXPECT_NEAR(at, static_cast<double>(peak), 4 * dat);
  EXPECT_NEAR(mx, static_cast<double>(exact4_at(g, peak).CV), 4 * dmx);
  EXPECT_LT(dat, 0.01);
}

TEST(Ising16, FourRunsCombinedAgreeWithKaufmansEnergyAndSpecificHeat) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  std::string runs;
  int seed = 3;
  for (const char *b : {"0.40", "0.42", "0.44", "0.46"}) {
    const std::string file = dir + "/run" + b + ".txt";
    shell_output(std::string(ISING_BIN) + " -L 16 -b " + b + " -n 50000 -a wolff -r " +
                 std::to_string(seed++) + " > " + file);
    runs += std::string(" ") + b + " " + file;
  }
  const std::string out = shell_output(std::string(JACKMULTI_BIN) +
                                       " -d 1000000 -j 20 -e 256 -n 256 -m 256 -B 0.40:0.46:0.005" +
                                       runs + " 2>/dev/null");
  const auto rows = result_lines(out, 21);
  ASSERT_EQ(rows.size(), 13u);
  double z2 = 0.0;
  for (const auto &v : rows) {
    const exact_ising::EnergyAndCv x = exact_ising::kaufman_e_cv(16, v[0]);
    EXPECT_NEAR(v[1], static_cast<double>(x.E), 4 * v[2]) << "E at " << v[0];
    EXPECT_NEAR(v[3], static_cast<double>(x.CV), 4 * v[4]) << "CV at " << v[0];
    z2 += std::pow((v[1] - static_cast<double>(x.E)) / v[2], 2) +
          std::pow((v[3] - static_cast<double>(x.CV)) / v[4], 2);
  }
  // Errors that are honest: neither far too small nor far too large.
  const double rms = std::sqrt(z2 / (2.0 * static_cast<double>(rows.size())));
  EXPECT_LT(rms, 2.0);
  EXPECT_GT(rms, 0.2);
}

// With one run the equations are solved by f = 0 and the weights are
// jackrew's: every number of every result line agrees with jackrew's to
// 1e-9 relative or 1e-6 of its error, and so do the peaks.
TEST(OneRun, AgreesWithJackrew) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  const std::string file = dir + "/run.txt";
  shell_output(std::string(ISING_BIN) + " -L 8 -b 0.42 -n 20000 -a wolff -r 5 > " + file);
  const std::string opts = " -v -d 1000000 -j 20 -e 64 -n 64 -m 64 -P -B 0.38:0.47:0.01,0.42 ";
  const std::string multi =
      shell_output(std::string(JACKMULTI_BIN) + opts + "0.42 " + file + " 2>/dev/null");
  const std::string rew =
      shell_output(std::string(JACKREW_BIN) + opts + "-b 0.42 " + file + " 2>/dev/null");
  const auto a = result_lines(multi, 25), b = result_lines(rew, 25);
  ASSERT_EQ(a.size(), 11u);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t c = 0; c < 25; ++c) {
      const double err = c >= 1 && c <= 20 ? b[i][c % 2 == 1 ? c + 1 : c] : 0.0;
      const double tol = std::fmax(1e-9 * std::fabs(b[i][c]), 1e-6 * err);
      EXPECT_NEAR(a[i][c], b[i][c], tol) << "line " << i << " column " << c;
    }
  for (const char *peak : {"# peak CV  beta=", "# peak CHI beta="}) {
    double x[4], y[4];
    const std::string fmt = std::string(peak) + " %lf %lf max= %lf %lf";
    ASSERT_EQ(std::sscanf(line_starting(multi, peak).c_str(), fmt.c_str(), &x[0], &x[1], &x[2], &x[3]), 4);
    ASSERT_EQ(std::sscanf(line_starting(rew, peak).c_str(), fmt.c_str(), &y[0], &y[1], &y[2], &y[3]), 4);
    EXPECT_NEAR(x[0], y[0], std::fmax(1e-9 * y[0], 1e-6 * y[1])) << peak;
    EXPECT_NEAR(x[1], y[1], 1e-6 * y[1]) << peak;
    EXPECT_NEAR(x[2], y[2], std::fmax(1e-9 * y[2], 1e-6 * y[3])) << peak;
    EXPECT_NEAR(x[3], y[3], 1e-6 * y[3]) << peak;
  }
}

// Two levels E = 0, 1 of density of states 1 : 3, sampled exactly: a run
// at beta = 0 holds them 1 : 3, a run at ln 3 holds them 1 : 1.  Their
// combination then gives P(E = 1) = 3 e^-b / (1 + 3 e^-b) exactly, at
// every beta' and in every complement.  In set A the observable is 1 at
// E = 0 and 2 at E = 1, so BC_A = (1 + 15p)/(1 + 3p)^2; in set B it is 1
// and 2 equally often at either energy, so BC_B = 34/25.  The curves cross
// where p = 1/17 and p = 1/2: at beta' = ln 48 and ln 3, BC = 1.36 there.
TEST(Crossings, OfTwoSyntheticCurvesAreWhereTheyAreKnownToBe) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  auto write = [&](const std::string &name, int blocks, int zeros, int ones, bool mixed) {
    std::ofstream f(dir + "/" + name);
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < zeros; ++i) f << 0 << ' ' << (mixed ? 1 + i % 2 : 1) << '\n';
      for (int i = 0; i < ones; ++i) f << 1 << ' ' << (mixed ? 1 + i % 2 : 2) << '\n';
    }
  };
  write("a1", 8, 2, 6, false);
  write("a2", 8, 2, 2, false);
  write("b1", 8, 2, 6, true);
  write("b2", 8, 2, 2, true);
  const std::string out = shell_output("cd " + dir + " && " + JACKMULTI_BIN +
                                       " -j 4 -B 0:5:0.25 0 a1 1.0986122886681098 a2 -X 0 b1 "
                                       "1.0986122886681098 b2");
  std::vector<double> at, value, dat, dvalue;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    double x[4];
    if (std::sscanf(line.c_str(), "# crossing BC beta= %lf %lf value= %lf %lf", &x[0], &x[1], &x[2],
                    &x[3]) == 4) {
      at.push_back(x[0]);
      dat.push_back(x[1]);
      value.push_back(x[2]);
      dvalue.push_back(x[3]);
    }
  }
  ASSERT_EQ(at.size(), 2u) << out;
  const double want[2] = {std::log(3.0), std::log(48.0)};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(at[i], want[i], 2e-9);
    EXPECT_NEAR(value[i], 1.36, 1e-8);
    EXPECT_LT(dat[i], 1e-8);
    EXPECT_LT(dvalue[i], 1e-8);
  }
  // The free energy of the second run: -ln(Z(ln 3)/Z(0)) = ln 2.
  double f;
  ASSERT_EQ(std::sscanf(line_starting(out, "# set A run 2:").c_str(),
                        "# set A run 2: beta= %*s N= %*d data. f= %lf", &f), 1);
  EXPECT_NEAR(f, std::log(2.0), 1e-10);
}

// -g: the weight of each run is 2 tau_int of its E, as jacktau finds it.
TEST(Weights, AreTwiceTheIntegratedAutocorrelationTimeOfTheEnergy) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  std::string runs;
  std::vector<double> want;
  for (const char *b : {"0.40", "0.44"}) {
    const std::string file = dir + "/run" + b + ".txt";
    shell_output(std::string(ISING_BIN) + " -L 8 -b " + b + " -n 20000 -a metropolis > " + file);
    runs += std::string(" ") + b + " " + file;
    const std::string tau = shell_output(std::string(JACKTAU_BIN) + " -j 20 " + file + " 2>/dev/null");
    double t;
    ASSERT_EQ(std::sscanf(line_starting(tau, "E ").c_str(), "E %*f %*f %*f %lf", &t), 1) << tau;
    want.push_back(2 * t);
  }
  const std::string out =
      shell_output(std::string(JACKMULTI_BIN) + " -g -j 20 -B 0.42" + runs + " 2>/dev/null");
  for (int r = 0; r < 2; ++r) {
    double g;
    const std::string head = "# run " + std::to_string(r + 1) + ":";
    ASSERT_EQ(std::sscanf(line_starting(out, head).c_str() + head.size(),
                          " beta= %*s N= %*d data. f= %*f df= %*f g= %lf", &g), 1) << out;
    EXPECT_NEAR(g, want[static_cast<std::size_t>(r)], 5e-4 * want[static_cast<std::size_t>(r)]);
    EXPECT_GT(g, 1.5);  // Metropolis at these betas remembers
  }
}

// -J: the complement values give back the printed means and errors by
// jackstat's formula, in both programs.
TEST(ComplementValues, GiveThePrintedValuesAndErrors) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  const std::string file = dir + "/run.txt";
  shell_output(std::string(ISING_BIN) + " -L 8 -b 0.42 -n 20000 -a wolff -r 2 > " + file);
  const std::string opts = " -j 10 -e 64 -n 64 -m 64 -B 0.40,0.42,0.43 -J " + dir + "/c.txt ";
  for (const std::string &cmd :
       {std::string(JACKMULTI_BIN) + opts + "0.42 " + file,
        std::string(JACKREW_BIN) + opts + "-b 0.42 " + file}) {
    SCOPED_TRACE(cmd);
    const auto rows = result_lines(shell_output(cmd + " 2>/dev/null"), 21);
    ASSERT_EQ(rows.size(), 3u);
    std::ifstream in(dir + "/c.txt");
    std::string line;
    std::map<double, std::vector<std::vector<double>>> comp;
    while (std::getline(in, line)) {
      if (line[0] == '#') continue;
      std::istringstream f(line);
      std::vector<double> v(12);
      for (double &x : v) f >> x;
      ASSERT_TRUE(f) << line;
      comp[v[0]].push_back(v);
    }
    for (const auto &row : rows) {
      const auto &c = comp[row[0]];
      ASSERT_EQ(c.size(), 11u) << row[0];
      EXPECT_EQ(c[0][1], 0.0);
      for (int e = 0; e < 10; ++e) {
        double mean = 0.0, sq = 0.0;
        for (int k = 1; k <= 10; ++k) mean += c[static_cast<std::size_t>(k)][static_cast<std::size_t>(2 + e)];
        mean /= 10.0;
        for (int k = 1; k <= 10; ++k) {
          const double d = c[static_cast<std::size_t>(k)][static_cast<std::size_t>(2 + e)] - mean;
          sq += d * d;
        }
        const double value = row[static_cast<std::size_t>(1 + 2 * e)];
        const double error = row[static_cast<std::size_t>(2 + 2 * e)];
        EXPECT_NEAR(mean, value, 1e-12 * std::fabs(value) + 1e-6 * error) << "estimator " << e;
        EXPECT_NEAR(std::sqrt(sq), error, 1e-6 * error + 1e-15) << "estimator " << e;
      }
    }
  }
}

// -J with -X: the crossing lines give back the printed crossing and its
// errors by jackstat's formula, and the slope there is the derivative of
// set A's curve (a central difference of BC from a run of set A alone).
TEST(ComplementValues, OfCrossingsGiveThePrintedCrossingAndTheSlopeOfTheCurve) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  std::string runs;
  for (const int L : {8, 16}) {
    const std::string file = dir + "/L" + std::to_string(L) + ".txt";
    shell_output(std::string(ISING_BIN) + " -L " + std::to_string(L) +
                 " -b 0.44 -n 20000 -a wolff -r 3 > " + file);
    runs += (L == 16 ? " -X 0.44 " : " 0.44 ") + file;
  }
  const std::string opts = " -j 10 -e 64 -n 64 -m 64 ";
  const std::string out = shell_output(std::string(JACKMULTI_BIN) + opts + "-B 0.42:0.46:0.01 -J " +
                                       dir + "/c.txt" + runs + " 2>/dev/null");
  double at, dat, value, dvalue;
  ASSERT_EQ(std::sscanf(line_starting(out, "# crossing BC beta=").c_str(),
                        "# crossing BC beta= %lf %lf value= %lf %lf", &at, &dat, &value, &dvalue),
            4)
      << out;
  std::ifstream in(dir + "/c.txt");
  std::string line;
  std::vector<std::vector<double>> slot;
  int titles = 0;
  while (std::getline(in, line)) {
    if (line.rfind("# beta' k", 0) == 0) ++titles;
    double v[4];
    int k;
    if (std::sscanf(line.c_str(), "# crossing BC %d %lf %lf %lf", &k, v, v + 1, v + 2) == 4) {
      EXPECT_EQ(k, static_cast<int>(slot.size()));
      slot.push_back({v[0], v[1], v[2]});
    }
  }
  EXPECT_EQ(titles, 2);  // the lines of set A, then those of set B
  ASSERT_EQ(slot.size(), 11u);
  EXPECT_NEAR(slot[0][0], at, 1e-11);
  EXPECT_NEAR(slot[0][1], value, 1e-11);
  for (std::size_t q = 0; q < 2; ++q) {
    double mean = 0.0, sq = 0.0;
    for (std::size_t k = 1; k <= 10; ++k) mean += slot[k][q];
    mean /= 10.0;
    for (std::size_t k = 1; k <= 10; ++k) sq += (slot[k][q] - mean) * (slot[k][q] - mean);
    EXPECT_NEAR(std::sqrt(sq), q == 0 ? dat : dvalue, 2e-3 * (q == 0 ? dat : dvalue));
  }
  const double h = 1e-4;
  char list[100];
  std::snprintf(list, sizeof list, "%.17g,%.17g", slot[0][0] - h, slot[0][0] + h);
  const auto rows = result_lines(
      shell_output(std::string(JACKMULTI_BIN) + opts + "-B " + list + " 0.44 " + dir +
                   "/L8.txt 2>/dev/null"),
      21);
  ASSERT_EQ(rows.size(), 2u);
  const double difference = (rows[1][9] - rows[0][9]) / (2 * h);
  EXPECT_LT(slot[0][2], 0.0);
  EXPECT_NEAR(slot[0][2], difference, 1e-5 * std::fabs(difference));
}

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The f of every "# run" line (after a "# set A " when it is set A's).
std::vector<double> free_energies(const std::string &out, const std::string &head) {
  std::vector<double> f;
  for (const std::string &line : lines_of(out)) {
    if (line.rfind(head, 0) != 0) continue;
    const std::size_t at = line.find(" f= ");
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) f.push_back(std::strtod(line.c_str() + at + 4, nullptr));
  }
  return f;
}

// An offset added to every energy of the runs (exact in doubles for
// these lattice energies): the weights are formed about a reference
// energy of the pool, so every column of O alone (O, CHI, BC and their
// errors), the peaks, the crossing and every -J value of O alone come out
// byte for byte as without it, E moves by offset/NE to its printed
// digits and f_r by (beta_r - beta_1) offset.  The columns of the energy
// moments (CV, BCD, LO, LOD, EC, COV) are formed from <E^k> about 0 and
// lose digits to an offset: they are not compared.
TEST(EnergyOffset, LeavesTheCurveOfOAndThePeaksAndCrossingsByteForByte) {
  const Scratch scratch;
  const std::string &dir = scratch.path;
  const char *betas[3] = {"0.40", "0.42", "0.44"};
  for (const char *b : betas) {
    shell_output(std::string(ISING_BIN) + " -L 8 -b " + b + " -n 20000 -a wolff -r 7 > " + dir +
                 "/a" + b);
    shell_output(std::string(ISING_BIN) + " -L 6 -b " + b + " -n 20000 -a wolff -r 9 > " + dir +
                 "/b" + b);
  }
  struct Out {
    std::string curve, curve_j, cross, cross_j;
  };
  auto run_at = [&](const std::string &offset) {
    std::string a, b;
    for (const char *beta : betas)
      for (const char *set : {"a", "b"}) {
        const std::string from = dir + "/" + set + beta, to = from + "." + offset;
        shell_output("awk -v o=" + offset + " '{printf \"%.17g %s\\n\", $1 + o, $2}' " + from +
                     " > " + to);
        (set[0] == 'a' ? a : b) += std::string(" ") + beta + " " + to;
      }
    const std::string opts = " -j 20 -e 64 -n 64 -m 64 -B 0.39:0.45:0.005 ";
    const std::string j1 = dir + "/J1." + offset, j2 = dir + "/J2." + offset;
    Out o;
    o.curve = shell_output(std::string(JACKMULTI_BIN) + " -v -P" + opts + "-J " + j1 + a +
                           " 2>/dev/null");
    o.cross = shell_output(std::string(JACKMULTI_BIN) + opts + "-J " + j2 + a + " -X" + b +
                           " 2>/dev/null");
    o.curve_j = shell_output("cat " + j1);
    o.cross_j = shell_output("cat " + j2);
    return o;
  };
  const Out base = run_at("0");
  const double beta[3] = {0.40, 0.42, 0.44};
  for (const char *offset : {"1e6", "1e8", "-1e8"}) {
    const double off = std::strtod(offset, nullptr);
    const Out o = run_at(offset);
    // The run lines: f shifted, to its printed digits (11 significant).
    for (const char *head : {"# run ", "# set A run ", "# set B run "}) {
      const std::vector<double> f0 = free_energies(head[2] == 'r' ? base.curve : base.cross, head);
      const std::vector<double> f = free_energies(head[2] == 'r' ? o.curve : o.cross, head);
      ASSERT_EQ(f.size(), 3u) << head;
      ASSERT_EQ(f0.size(), 3u) << head;
      for (std::size_t r = 0; r < 3; ++r) {
        const double want = f0[r] + (beta[r] - beta[0]) * off;
        EXPECT_NEAR(f[r], want, 1e-10 * std::fabs(want) + 1e-10)
            << "offset " << offset << " " << head << r + 1;
      }
    }
    // The curve: every line but the run lines; result lines word by word.
    const auto l0 = lines_of(base.curve), l = lines_of(o.curve);
    ASSERT_EQ(l.size(), l0.size()) << offset;
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l0[i].rfind("# run ", 0) == 0) continue;
      if (l0[i].empty() || l0[i][0] == '#') {
        EXPECT_EQ(l[i], l0[i]) << "offset " << offset;
        continue;
      }
      const auto w0 = words(l0[i]), w = words(l[i]);
      ASSERT_EQ(w.size(), 25u) << l[i];
      ASSERT_EQ(w0.size(), 25u) << l0[i];
      for (const std::size_t c : {0, 5, 6, 7, 8, 9, 10, 21, 22, 23, 24})
        EXPECT_EQ(w[c], w0[c]) << "offset " << offset << " line " << i << " word " << c;
      const double e = std::strtod(w[1].c_str(), nullptr);
      const double want = std::strtod(w0[1].c_str(), nullptr) + off / 64;
      EXPECT_NEAR(e, want, 1e-14 * std::fabs(want)) << "offset " << offset << " E, line " << i;
    }
    // The -J values: beta', k, O, CHI, BC, and the peak lines whole.
    const auto j0 = lines_of(base.curve_j), j = lines_of(o.curve_j);
    ASSERT_EQ(j.size(), j0.size()) << offset;
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (j0[i][0] == '#') {
        EXPECT_EQ(j[i], j0[i]) << "offset " << offset;
        continue;
      }
      const auto w0 = words(j0[i]), w = words(j[i]);
      ASSERT_EQ(w.size(), 12u) << j[i];
      for (const std::size_t c : {0, 1, 4, 5, 6})
        EXPECT_EQ(w[c], w0[c]) << "offset " << offset << " -J line " << i << " word " << c;
    }
    // The crossings: every line but the run lines, byte for byte; the -J
    // crossing lines' beta' and BC (the slope is of the energy moments).
    const auto c0 = lines_of(base.cross), c = lines_of(o.cross);
    ASSERT_EQ(c.size(), c0.size()) << offset;
    int crossings = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (c0[i].rfind("# set A run ", 0) == 0 || c0[i].rfind("# set B run ", 0) == 0) continue;
      crossings += c0[i].rfind("# crossing BC beta=", 0) == 0;
      EXPECT_EQ(c[i], c0[i]) << "offset " << offset;
    }
    EXPECT_EQ(crossings, 1);
    const auto x0 = lines_of(base.cross_j), x = lines_of(o.cross_j);
    ASSERT_EQ(x.size(), x0.size()) << offset;
    int crossing_lines = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const auto w0 = words(x0[i]), w = words(x[i]);
      ASSERT_EQ(w.size(), w0.size()) << x[i];
      if (x0[i].rfind("# crossing BC ", 0) == 0) {
        ++crossing_lines;
        ASSERT_EQ(w.size(), 7u) << x[i];
        for (std::size_t k = 0; k < 6; ++k)
          EXPECT_EQ(w[k], w0[k]) << "offset " << offset << " -J line " << i << " word " << k;
      } else if (x0[i][0] == '#') {
        EXPECT_EQ(x[i], x0[i]) << "offset " << offset;
      } else {
        ASSERT_EQ(w.size(), 12u) << x[i];
        for (const std::size_t k : {0, 1, 4, 5, 6})
          EXPECT_EQ(w[k], w0[k]) << "offset " << offset << " -J line " << i << " word " << k;
      }
    }
    EXPECT_EQ(crossing_lines, 21);
  }
}

}  // namespace
