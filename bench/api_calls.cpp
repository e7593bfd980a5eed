// The cost of a call of rova.h on a small sample, and what the call does
// to the heap: whether it grows the heap and gives it back every time
// (glibc trims the top of the heap once more than M_TRIM_THRESHOLD is
// free there, and serves blocks above M_MMAP_THRESHOLD with mmap), which
// a C++ caller with a small heap pays for in page faults on every call.
//
//   api_calls FILE   (pairs "E O", as rova::read_pairs reads them)
//
// For each analysis, one line: the median time of a call in microseconds
// (over batches of some 50 ms), and over 1000 calls how many ended with a
// smaller heap than they started with (trims) and how many mapped blocks
// of their own (mmaps).  bench/run.sh does not call this: run it by hand.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "median-time.h"
#include "rova.h"

namespace {

template <class F>
void measure(const char *name, F call) {
  long trims = 0, mmaps = 0;
  for (int i = 0; i < 1000; ++i) {
    const struct mallinfo2 before = mallinfo2();
    call();
    const struct mallinfo2 after = mallinfo2();
    trims += after.arena < before.arena;
    mmaps += after.hblks > before.hblks || after.hblkhd != before.hblkhd;
  }
  std::printf("%-9s %9.3f us  trims %4ld  mmaps %4ld  (of 1000 calls)\n", name, median_us(call),
              trims, mmaps);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: api_calls FILE\n");
    return 2;
  }
  rova::Pairs p;
  if (!rova::read_pairs(argv[1], 1000000, &p).ok()) {
    std::fprintf(stderr, "api_calls: cannot read %s\n", argv[1]);
    return 1;
  }
  const rova::Span<const double> e(p.e, static_cast<std::size_t>(p.n)), o(p.o, e.size());
  rova::Settings s;
  const double betas[3] = {0.99, 1.0, 1.01};
  std::vector<double> value(30), error(30), ess(3);
  rova::RewPeak peaks[2];
  int bad = 0;
  measure("jackstat", [&] {
    rova::JackstatResult r;
    bad |= !rova::jackstat(s, e, o, &r).ok();
  });
  measure("jacktau", [&] {
    rova::TauResult r;
    bad |= !rova::jacktau(s, e, o, rova::TauOptions{}, &r).ok();
  });
  measure("jacktau+", [&] {  // with the curves and the binning table
    rova::TauOptions opt;
    opt.curves = opt.binning = true;
    rova::TauResult r;
    bad |= !rova::jacktau(s, e, o, opt, &r).ok();
  });
  measure("jackrew", [&] {
    bad |= !rova::jackrew(s, e, o, betas, rova::RewBuffers{value, error, ess, peaks, {}, {}}).ok();
  });
  const std::size_t half = e.size() / 2;
  const rova::MultiRun runs[2] = {{0.995, p.e, p.o, static_cast<long>(half)},
                                  {1.005, p.e + half, p.o + half, static_cast<long>(half)}};
  measure("jackmulti", [&] {
    rova::MultiBuffers out;
    out.value = value;
    out.error = error;
    bad |= !rova::jackmulti(s, runs, betas, rova::MultiOptions{}, out).ok();
  });
  return bad;
}
