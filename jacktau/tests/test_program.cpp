// The program as a user runs it: its jackknife column against jackstat's
// own report for the same options and input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shell-output.h"

namespace {

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// The last line of jackstat's report holds beta and ten estimate-error
// pairs; each error, read back and printed with 15 digits, is what
// jacktau prints in its last column (the %.20g columns of jackstat read
// back to the very double, the %.15g ones to a double that prints the same).
TEST(Program, JackknifeColumnIsJackstatsError) {
  const char *path = "jacktau-program-test.txt";
  std::mt19937_64 g(42);
  std::FILE *f = std::fopen(path, "w");
  ASSERT_NE(f, nullptr);
  double x = 0;
  for (int i = 0; i < 5003; ++i) {
    x = 0.7 * x + static_cast<double>(g() % 1000) / 100.0 - 5.0;
    std::fprintf(f, "%.6f %d\n", -100.0 + x, static_cast<int>(g() % 64) - 20);
  }
  std::fclose(f);
  const char *options[] = {"", "-j 20", "-j 7 -n 16 -e 16 -b 0.44", "-j 3 -m 2 -n -1 -d 4000",
                           "-j 5003 -e -2", "-j 1"};
  for (const char *opt : options) {
    SCOPED_TRACE(opt);
    const std::string js = shell_output(std::string(JACKSTAT_BIN) + " " + opt + " " + path + " 2>/dev/null");
    const std::string jt = shell_output(std::string(JACKTAU_BIN) + " " + opt + " " + path + " 2>/dev/null");
    const std::string last = js.substr(js.rfind('\n', js.size() - 2) + 1);
    const std::vector<std::string> r = words(last);
    ASSERT_EQ(r.size(), 21u);
    std::istringstream lines(jt);
    int k = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> w = words(line);
      ASSERT_EQ(w.size(), 8u) << line;
      char want[64];
      std::snprintf(want, sizeof want, "%.15g", std::strtod(r[static_cast<std::size_t>(2 + 2 * k)].c_str(), nullptr));
      EXPECT_EQ(w[7], want) << w[0];
      ++k;
    }
    EXPECT_EQ(k, 10);
  }
  std::remove(path);
}

// The rows of jacktau's report by name: value, error, tau_int, d_tau_int.
struct Row {
  double value, error, tau, dtau;
};
Row row_of(const std::string &report, const std::string &name) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> w = words(line);
    if (w.size() == 8 && w[0] == name)
      return {std::strtod(w[1].c_str(), nullptr), std::strtod(w[2].c_str(), nullptr),
              std::strtod(w[4].c_str(), nullptr), std::strtod(w[5].c_str(), nullptr)};
  }
  ADD_FAILURE() << "no row " << name;
  return {0, 0, 0, 0};
}

// The Ising example near the critical point: Metropolis and Wolff sample
// the same distribution, so their mean energies agree within the errors,
// while the local updates remember far longer than the cluster updates.
TEST(Program, MetropolisAndWolffAgreeOnEButNotOnTau) {
  const std::string tau = std::string(JACKTAU_BIN) + " -d 1000000 -j 20 2>/dev/null";
  const std::string ising = std::string(ISING_BIN) + " -L 16 -b 0.44 -n 40000 -r 5 -a ";
  const std::string metropolis = shell_output(ising + "metropolis | " + tau);
  const std::string wolff = shell_output(ising + "wolff | " + tau);
  const Row em = row_of(metropolis, "E"), ew = row_of(wolff, "E");
  const Row om = row_of(metropolis, "O"), ow = row_of(wolff, "O");
  EXPECT_LT(std::fabs(em.value - ew.value), 4 * std::sqrt(em.error * em.error + ew.error * ew.error));
  EXPECT_LT(std::fabs(om.value - ow.value), 4 * std::sqrt(om.error * om.error + ow.error * ow.error));
  EXPECT_GT(em.tau - 4 * em.dtau, 2 * (ew.tau + 4 * ew.dtau));
  EXPECT_GT(om.tau - 4 * om.dtau, 4 * (ow.tau + 4 * ow.dtau));
  // A cluster update decorrelates within a few sweeps.
  EXPECT_LT(ow.tau, 3.0);
}

}  // namespace
