// The full-sample free-energy solve of jackmulti on synthetic sets with
// known free energies (jackmulti/tests/solve-fixtures.h): prints for each
// set the runs, the distinct energies, the time of solve_free_energies
// (best of REPS), its Newton and plain steps, the residual and the
// largest |f - exact|.
//
//   jackmulti_solve_bench [REPS] [DIR]
//
// With DIR the Gaussian sets are also written there as DIR/gauss-K-r.txt
// (one energy per line, "E 0" pairs) with DIR/gauss-K.runs ("beta file"
// per run), for bench/jackmulti_solve.sh to give the same data to pymbar.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "multi.h"
#include "solve-fixtures.h"

namespace {

void run(const char *name, const fixtures::Histogram &h, int reps) {
  const int R = static_cast<int>(h.beta.size());
  std::vector<double> f(h.beta.size());
  multi::SolveInfo info{};
  double best = INFINITY;
  Status st = rova::ok_status();
  for (int i = 0; i < reps; ++i) {
    std::fill(f.begin(), f.end(), 0.0);
    const auto t0 = std::chrono::steady_clock::now();
    st = multi::solve_free_energies(R, h.beta.data(), h.n.data(), static_cast<long>(h.E.size()),
                                    h.E.data(), h.c.data(), f.data(), multi::solve_tolerance,
                                    &info);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  double err = 0.0;
  for (int t = 0; t < R; ++t)
    err = std::max(err, std::fabs(f[static_cast<std::size_t>(t)] -
                                  static_cast<double>(h.exact[static_cast<std::size_t>(t)])));
  std::printf("%-28s runs %4d levels %7zu  %9.4f s  newton %2d plain %4d residual %.2e  "
              "max|f-exact| %.3g%s%s\n",
              name, R, h.E.size(), best, info.newton_steps, info.plain_steps, info.residual, err,
              st.ok() ? "" : "  FAILED: ", st.ok() ? "" : st.text);
}

// K runs of `pairs` Gaussian energies as in the tests, with their files.
fixtures::Histogram gaussian_set(int K, double pairs, const char *dir) {
  const double s = 20.0;
  const std::vector<double> betas = fixtures::spaced(0.2, 0.2 + 0.05 * (K - 1), K);
  const fixtures::Histogram h = fixtures::gaussian(s, betas, pairs, 1000 + static_cast<unsigned>(K));
  if (dir != nullptr) {
    // The same draws again, run by run (gaussian() draws run after run).
    std::mt19937_64 rng(1000 + static_cast<unsigned>(K));
    const std::string runs = std::string(dir) + "/gauss-" + std::to_string(K) + ".runs";
    std::FILE *list = std::fopen(runs.c_str(), "w");
    for (int r = 0; r < K; ++r) {
      const std::string file =
          std::string(dir) + "/gauss-" + std::to_string(K) + "-" + std::to_string(r) + ".txt";
      std::FILE *out = std::fopen(file.c_str(), "w");
      const double b = betas[static_cast<std::size_t>(r)];
      std::normal_distribution<double> draw(-b * s * s, s);
      for (long i = 0; i < static_cast<long>(pairs); ++i) std::fprintf(out, "%.17g 0\n", draw(rng));
      std::fclose(out);
      std::fprintf(list, "%.17g %s\n", b, file.c_str());
    }
    std::fclose(list);
  }
  return h;
}

}  // namespace

int main(int argc, char **argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 3;
  const char *dir = argc > 2 ? argv[2] : nullptr;
  // 96x96 sites of free spins, closely spaced as the parallel-tempering
  // study of 309 runs and every fourth of it, 3*10^4 pairs a run.
  run("spins-9216 309 close", fixtures::drawn_spins(9216, fixtures::spaced(0.40, 0.48, 309), 3e4, 7), reps);
  run("spins-9216 78 close", fixtures::drawn_spins(9216, fixtures::spaced(0.40, 0.48, 78), 3e4, 8), reps);
  run("ising4x4 1000 runs", fixtures::drawn(fixtures::ising4(), fixtures::spaced(0.05, 1.0, 1000), 2000, 9), reps);
  for (const int K : {12, 25, 50, 100}) {
    const std::string name = "gauss " + std::to_string(K) + "x2000";
    run(name.c_str(), gaussian_set(K, 2000, dir), reps);
  }
  return 0;
}
