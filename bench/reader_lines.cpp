// reader_lines FILE [ROUNDS]: the pair reader (what jackstat reads with)
// against the line reader (jacktau, jackrew, jackmulti) on the same file,
// narrow as the programs keep the sample, rounds interleaved; prints the
// best time of each in milliseconds.  Built with ROVA_BENCH into
// build/bench/.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "memory.h"
#include "narrow.h"
#include "rova-rar.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reader_lines FILE [ROUNDS]\n");
    return 1;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const int max_pairs = 50000000;
  double *e = rova::one_based(max_pairs, false), *o = rova::one_based(max_pairs, false);
  if (e == nullptr || o == nullptr) return 1;
  double best[2] = {1e300, 1e300};
  int n[2] = {0, 0};
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 2; ++k) {
      std::FILE *in = std::fopen(argv[1], "r");
      if (in == nullptr) return 1;
      SampleWidth w;
      const auto t0 = std::chrono::steady_clock::now();
      const SampleRead got = k == 0 ? read_sample_narrow(in, e, o, max_pairs, &w)
                                    : read_sample_lines(in, e, o, max_pairs, Columns{}, &w);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::fclose(in);
      n[k] = got.ndat;
      if (ms < best[k]) best[k] = ms;
    }
  std::printf("pairs %d / %d  pair reader %.1f ms  line reader %.1f ms  (%+.1f%%)\n", n[0], n[1],
              best[0], best[1], 100.0 * (best[1] / best[0] - 1.0));
  return 0;
}
