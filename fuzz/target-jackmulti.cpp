// Fuzz target: jackmulti's combination of several runs and its crossings
// of the Binder ratio, through rova.h, on arbitrary runs.
//
//   byte 0      bits 0-2: JACK - 1; bit 3: the pairs are 16-bit integers
//               (else doubles); bit 4: search the peaks; bit 5: weigh the
//               runs by 1/g (jackmulti -g); bit 6: also the crossings of
//               the first half of the runs against the second
//   byte 1      bits 0-1: the runs R - 1; bits 2-7: where the runs' betas
//               start in a small table
//   byte 2      bits 0-3: the beta' values - 1; bits 4-7: their spread
//   the rest    the pairs: two int16_t or two doubles each, little-endian,
//               cut into R runs of equal length (the last takes the rest)
// Every call must end with a status the header documents, give the same
// bits when made again and with more threads, and keep its numbers in
// their ranges (errors not negative, crossings inside the list's range).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz-common.h"
#include "rova.h"

namespace {

const double beta_table[8] = {0.30, 0.35, 0.40, 0.42, 0.44, 0.50, 1.0, 0.0};

bool documented(rova::Fault f) {
  return f == rova::Fault::none || f == rova::Fault::settings ||
         f == rova::Fault::too_few_pairs || f == rova::Fault::no_memory ||
         f == rova::Fault::bad_input;
}

void same_array(const char *what, const std::vector<double> &a, const std::vector<double> &b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    fuzz_check_bits(what, static_cast<int>(i), a[i], b[i]);
  }
}

struct Curve {
  std::vector<double> value, error, ess, f, df;
  rova::RewPeak peaks[2] = {};
  rova::Status st;
};

Curve combine(const rova::Settings &s, const std::vector<rova::MultiRun> &runs,
              const std::vector<double> &betas, const rova::MultiOptions &opt, int threads) {
  Curve c;
  const std::size_t nb = betas.size();
  c.value.assign(nb * 10, 0.0);
  c.error.assign(nb * 10, 0.0);
  c.ess.assign(nb, 0.0);
  c.f.assign(runs.size(), 0.0);
  c.df.assign(runs.size(), 0.0);
  rova::MultiBuffers out;
  out.value = c.value;
  out.error = c.error;
  out.ess = c.ess;
  if (opt.peaks) out.peaks = c.peaks;
  out.runs.f = c.f;
  out.runs.df = c.df;
  rova::Execution x;
  x.threads = threads;
  c.st = rova::jackmulti(s, runs, betas, opt, out, nullptr, x);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const int jack = (data[0] & 7) + 1;
  const bool ints = (data[0] & 8) != 0;
  rova::MultiOptions opt;
  opt.peaks = (data[0] & 16) != 0;
  opt.weigh = (data[0] & 32) != 0;
  const bool cross = (data[0] & 64) != 0;
  const int R = (data[1] & 3) + 1;
  const int first = (data[1] >> 2) % 8;
  const std::size_t nb = static_cast<std::size_t>(data[2] & 15) + 1;
  const double spread = 0.01 * ((data[2] >> 4) + 1);
  const FuzzSample smp = fuzz_sample(data + 3, size - 3, ints);
  if (smp.n > 4000) return 0;

  rova::Settings s;
  s.JACK = jack;
  std::vector<rova::MultiRun> runs;
  const long per = smp.n / R;
  double lo = INFINITY, hi = -INFINITY;
  for (int r = 0; r < R; ++r) {
    const long start = 1 + r * per, n = r == R - 1 ? smp.n - r * per : per;
    const double b = beta_table[(first + r) % 8];
    runs.push_back({b, smp.e.data() + start, smp.o.data() + start, n});
    lo = std::fmin(lo, b);
    hi = std::fmax(hi, b);
  }
  std::vector<double> betas(nb);
  for (std::size_t i = 0; i < nb; ++i)
    betas[i] = lo - spread + (hi - lo + 2 * spread) * static_cast<double>(i) /
                                 static_cast<double>(nb > 1 ? nb - 1 : 1);

  const Curve a = combine(s, runs, betas, opt, 1);
  if (!documented(a.st.fault)) fuzz_fail("jackmulti: a fault the header does not name");
  const Curve b = combine(s, runs, betas, opt, 3);
  if (a.st.fault != b.st.fault) fuzz_fail("jackmulti: another status when made again");
  if (a.st.ok()) {
    same_array("jackmulti value", a.value, b.value);
    same_array("jackmulti error", a.error, b.error);
    same_array("jackmulti ess", a.ess, b.ess);
    same_array("jackmulti f", a.f, b.f);
    same_array("jackmulti df", a.df, b.df);
    for (const double e : a.error)
      if (e < 0) fuzz_fail("jackmulti: a negative error");
    if (a.f[0] != 0.0 || a.df[0] != 0.0) fuzz_fail("jackmulti: run 1's free energy is not 0");
  }

  if (!cross || R < 2) return 0;
  const std::size_t half = static_cast<std::size_t>(R / 2);
  const rova::Span<const rova::MultiRun> set_a(runs.data(), half),
      set_b(runs.data() + half, runs.size() - half);
  std::vector<double> table(nb * 6);
  std::vector<rova::BCCrossing> found(nb > 1 ? nb - 1 : 1);
  long count = -1;
  rova::CrossBuffers out;
  out.table = table;
  out.crossings = found;
  out.count = &count;
  const rova::Status st = rova::crossings(s, set_a, set_b, betas, opt, out);
  if (!documented(st.fault)) fuzz_fail("crossings: a fault the header does not name");
  if (count < 0 || static_cast<std::size_t>(count) > found.size())
    fuzz_fail("crossings: a count outside the room");
  if (st.ok())
    for (long c = 0; c < count; ++c) {
      const double at = found[static_cast<std::size_t>(c)].at;
      if (!(at >= betas.front() && at <= betas.back()) && !std::isnan(at))
        fuzz_fail("crossings: a crossing outside the list's range");
    }
  return 0;
}
