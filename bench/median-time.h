// median-time.h - the time of one call of a benchmark: batches doubled
// until a batch takes 50 ms, then the median over nine batches, in
// microseconds a call.
#ifndef ROVA_BENCH_MEDIAN_TIME_H
#define ROVA_BENCH_MEDIAN_TIME_H

#include <algorithm>
#include <chrono>
#include <vector>

template <class F>
double median_us(F call) {
  using clock = std::chrono::steady_clock;
  long batch = 1;
  for (;;) {
    const auto t0 = clock::now();
    for (long i = 0; i < batch; ++i) call();
    if (clock::now() - t0 > std::chrono::milliseconds(50)) break;
    batch *= 2;
  }
  std::vector<double> per_call;
  for (int rep = 0; rep < 9; ++rep) {
    const auto t0 = clock::now();
    for (long i = 0; i < batch; ++i) call();
    const std::chrono::duration<double, std::micro> d = clock::now() - t0;
    per_call.push_back(d.count() / static_cast<double>(batch));
  }
  std::sort(per_call.begin(), per_call.end());
  return per_call[per_call.size() / 2];
}

#endif  // ROVA_BENCH_MEDIAN_TIME_H
