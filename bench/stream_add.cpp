// The cost of rova::Stream::add per pair, with and without the binning
// levels, and of result() with 2*JACK*16 - 1 full bins, for
// bench/jackstream.sh.
//
//   stream_add [pairs] [jack]      (defaults 10^8 and 20)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rova_stream.h"

int main(int argc, char **argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 100000000;
  const int jack = argc > 2 ? std::atoi(argv[2]) : 20;
  // Pairs of a small linear congruential generator, made before the clock
  // starts, added in blocks of 4096 as jackstream adds them.
  const long block = 4096;
  std::vector<double> e(block), o(block);
  unsigned long x = 12345;
  for (long i = 0; i < block; ++i) {
    x = (1103515245 * x + 12345) % 2147483648;
    e[static_cast<std::size_t>(i)] = static_cast<double>(x % 10000);
    o[static_cast<std::size_t>(i)] = static_cast<double>((x >> 7) % 10000);
  }
  using clock = std::chrono::steady_clock;
  for (bool levels : {true, false})
  for (const char *mode : {"arrays", "one pair"}) {
    rova::Stream s;
    if (!rova::Stream::create({.JACK = jack, .levels = levels}, &s).ok()) return 1;
    const auto t0 = clock::now();
    for (long done = 0; done < n; done += block) {
      const long k = n - done < block ? n - done : block;
      if (mode[0] == 'a') {
        s.add(e.data(), o.data(), k);
      } else {
        for (long i = 0; i < k; ++i) s.add(e[static_cast<std::size_t>(i)], o[static_cast<std::size_t>(i)]);
      }
    }
    const double secs = std::chrono::duration<double>(clock::now() - t0).count();
    std::printf("add (%s, %s): %.2f ns per pair over %ld pairs (state %zu bytes)\n", mode,
                levels ? "levels" : "no levels", 1e9 * secs / static_cast<double>(n), n, s.saved_size());
  }
  // result() with the most full bins an automatic width keeps.
  rova::Stream s;
  if (!rova::Stream::create({.JACK = jack}, &s).ok()) return 1;
  const long most = 2L * jack * 16 - 1;
  for (long i = 0; i < most; ++i) s.add(e[static_cast<std::size_t>(i % block)], o[static_cast<std::size_t>(i % block)]);
  rova::StreamResult r;
  for (bool levels : {false, true}) {
    const int reps = 2000;
    const auto t0 = clock::now();
    for (int i = 0; i < reps; ++i)
      if (!s.result(&r, levels).ok()) return 1;
    const double secs = std::chrono::duration<double>(clock::now() - t0).count();
    std::printf("result(%s) with %ld bins: %.2f us\n", levels ? "levels" : "estimates", r.bins,
                1e6 * secs / reps);
  }
  return 0;
}
