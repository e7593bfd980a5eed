// The cost of one call of the C++ interface on a small sample, the floor
// under which no binding can go: bench/python_speed.py compares the
// module's calls on the same pairs with these.
//
//   python_core_calls FILE   (pairs "E O", as rova::read_pairs reads them)
//
// Prints one line per analysis: its name and the median time of a call in
// microseconds, over batches of calls that take some 50 ms each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "median-time.h"
#include "rova.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: python_core_calls FILE\n");
    return 2;
  }
  rova::Pairs p{};
  if (!rova::read_pairs(argv[1], 1000000, &p).ok()) {
    std::fprintf(stderr, "python_core_calls: cannot read %s\n", argv[1]);
    return 1;
  }
  rova::Settings s;
  s.JACK = 10;
  const double betas[3] = {0.99, 1.0, 1.01};
  std::vector<double> value(30), error(30), ess(3);
  rova::RewPeak peaks[2];
  int bad = 0;
  const double js = median_us([&] {
    rova::JackstatResult r;
    bad |= !rova::jackstat(s, p.e, p.o, p.n, &r).ok();
  });
  const double jt = median_us([&] {
    rova::TauResult r{};
    const rova::TauOptions opt;
    bad |= !rova::jacktau(s, p.e, p.o, p.n, opt, &r).ok();
    rova::release(&r);
  });
  const double jr = median_us([&] {
    const rova::RewOutput out{value.data(), error.data(), ess.data(), peaks};
    bad |= !rova::jackrew(s, p.e, p.o, p.n, betas, 3, out).ok();
  });
  std::printf("jackstat %.3f\njacktau %.3f\njackrew %.3f\n", js, jt, jr);
  rova::release(&p);
  return bad;
}
