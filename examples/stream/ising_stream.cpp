// A simulation that reports its errors as it runs: Metropolis sweeps of a
// 16x16 Ising lattice at beta = 0.44, every measurement added to a
// rova::Stream (constant memory, however long the run), and every 2^16
// sweeps the energy and magnetization per site with their jackknife
// errors, the bin width the stream has reached and the tau_int of E from
// its binning levels.
//
//   ising-stream [sweeps]       (default 262144)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <rova_stream.h>

#include "ising.h"

int main(int argc, char **argv) {
  const long sweeps = argc > 1 ? std::atol(argv[1]) : 262144;
  const int L = 16;
  const double V = L * L, beta = 0.44;
  std::vector<std::int8_t> spins(L * L);
  ising::cold_start(spins);
  ising::Engine g(1);
  const ising::Thresholds t = ising::make_thresholds(beta);
  for (int i = 0; i < 2000; ++i) ising::metropolis_sweep(spins, L, t, g);

  rova::Stream stream;
  rova::Status st = rova::Stream::create({.JACK = 20, .N = V, .M = V, .NE = V, .beta = beta, .binw = 0}, &stream);
  if (!st.ok()) {
    std::fprintf(stderr, "ising-stream: %s\n", st.text);
    return 1;
  }
  std::printf("# sweeps   E/site     dE        |M|/site   dM        binw  tau_E\n");
  for (long s = 1; s <= sweeps; ++s) {
    ising::metropolis_sweep(spins, L, t, g);
    long E = 0, M = 0;
    for (int y = 0; y < L; ++y)
      for (int x = 0; x < L; ++x) {
        const int si = spins[y * L + x];
        M += si;
        E -= si * (spins[y * L + (x + 1) % L] + spins[((y + 1) % L) * L + x]);
      }
    stream.add(static_cast<double>(E), static_cast<double>(M < 0 ? -M : M));
    if (s % 65536 == 0) {
      rova::StreamResult r;
      st = stream.result(&r, true);
      if (!st.ok()) {
        std::fprintf(stderr, "ising-stream: %s\n", st.text);
        return 1;
      }
      std::printf("%8ld  %.6f  %.6f  %.6f  %.6f  %4ld  %.3g\n", s, r.estimates.E, r.estimates.dE,
                  r.estimates.O, r.estimates.dO, r.binw, r.tau[0]);
    }
  }
  return 0;
}
