// Binning analysis: the classic cross-check of the Gamma method.  With J
// bins of b pairs, the jackknife value X_j of an estimator leaves out bin
// j; the textbook error sqrt((J-1)/J sum_j (X_j - mean X)^2) grows with b
// while the bins are shorter than the memory of the run and levels off at
// the true error once they are much longer.
#include <cmath>

#include "jacktau.h"
#include "memory.h"

namespace tau {

namespace {

constexpr long block_pairs = 2048;

void add_terms(double e, double o, double sum[nprim]) {
  double t[nprim];
  terms(e, o, t);
  for (int a = 0; a < nprim; ++a) sum[a] += t[a];
}

}  // namespace

// Per bin width two passes over the pairs: the totals of the J*b pairs
// used, then bin by bin the complement (total minus the bin) and the
// running mean and squared deviation of its values (B. P. Welford,
// Technometrics 4 (1962) 419), so no bin is stored.
rova::Status binning(const Settings &st, const Sample &smp, Binning *b) {
  const long n = smp.n;
  b->levels = 0;
  Scratch sc;
  if (!scratch(block_pairs, &sc)) return rova::no_memory();
  // The sums of the terms of pairs from .. to, block by block.
  auto add_range = [&](long from, long to, double sum[nprim]) {
    for (long s = from; s <= to; s += block_pairs) {
      const long count = to - s + 1 < block_pairs ? to - s + 1 : block_pairs;
      const PairBlock pb = fetch(smp, s, count, sc);
      for (long j = 0; j < count; ++j) add_terms(pb.e[j], pb.o[j], sum);
    }
  };
  b->levels = 0;
  for (long w = 1; n / w >= 20 && b->levels < 64; w *= 2) {
    const long J = n / w;
    const long used = J * w;
    double total[nprim] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    add_range(1, used, total);
    const double cnt = static_cast<double>((J - 1) * w);
    double mean[nest] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    double m2[nest] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (long j = 0; j < J; ++j) {
      double bin[nprim] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
      add_range(j * w + 1, (j + 1) * w, bin);
      double comp[nprim];
      for (int a = 0; a < nprim; ++a) comp[a] = total[a] - bin[a];
      double v[nest];
      values(st, rova::normalised_means(comp, cnt, st.N, st.NE), v);
      const double seen = static_cast<double>(j + 1);
      for (int k = 0; k < nest; ++k) {
        const double d = v[k] - mean[k];
        mean[k] = mean[k] + d / seen;
        m2[k] = m2[k] + d * (v[k] - mean[k]);
      }
    }
    const double dJ = static_cast<double>(J);
    b->width[b->levels] = w;
    for (int k = 0; k < nest; ++k) b->error[b->levels][k] = std::sqrt((dJ - 1.0) / dJ * m2[k]);
    ++b->levels;
  }
  release(sc);
  return rova::ok_status();
}

}  // namespace tau
