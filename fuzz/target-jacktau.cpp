// Fuzz target: the autocorrelation analysis of jacktau on arbitrary
// samples.
//
//   byte 0      bits 0-1: the window factor S (1, 1.5, 0.25, 8);
//               bit 2: the pairs are 16-bit integers (else doubles);
//               bits 3-5: N and NE, entries of a small table;
//               bit 6: one more analysis with memory refused after
//               n mod 61 allocations
//   the rest    the pairs: two int16_t or two doubles each, little-endian
// Every result must have the same bits with and without the AVX2 loops,
// and a sample of 16-bit integers the same bits as doubles, as 16-bit and
// as 32-bit pairs; no finite tau_int or error is negative.  An analysis
// with memory refused comes back with no_memory and holds nothing, or
// with the same bits.  Binning and the plot (into memory) run too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz-common.h"
#include "isa.h"
#include "jacktau.h"
#include "memory.h"
#include "rova-rar.h"

namespace {

// The same bits, where NaNs count as one value: which NaN an addition of
// two NaNs gives depends on the order of its operands, which vector code
// may swap, and jacktau prints every NaN as "nan".
void check(const char *what, int k, double want, double got) {
  if (std::isnan(want) && std::isnan(got)) return;
  fuzz_check_bits(what, k, want, got);
}

void check_same(const tau::Study &a, const tau::Study &b) {
  for (int k = 0; k < tau::nest; ++k) {
    const tau::Result &x = a.r[k], &y = b.r[k];
    check("value", k, x.value, y.value);
    check("error", k, x.error, y.error);
    check("error of the error", k, x.derror, y.derror);
    check("tau_int", k, x.tau, y.tau);
    check("error of tau_int", k, x.dtau, y.dtau);
    if (x.W != y.W || x.bin != y.bin || x.finite != y.finite || x.windowed != y.windowed ||
        x.geyer != y.geyer)
      fuzz_fail("window, bins or flags differ");
  }
}

void check_signs(const tau::Study &a) {
  for (int k = 0; k < tau::nest; ++k) {
    const tau::Result &r = a.r[k];
    if (!r.finite) continue;
    if (r.tau < 0 || r.error < 0) fuzz_fail("a negative tau_int or error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0];
  ++data;
  --size;
  constexpr double factors[4] = {1.0, 1.5, 0.25, 8.0};
  constexpr double norms[8] = {1.0, 16.0, 0.5, -3.0, 1e-3, 1024.0, 7.0, 1e200};
  const double S = factors[flags & 3];
  const bool ints = (flags & 4) != 0;
  Settings set;
  set.N = norms[(flags >> 3) & 7];
  set.NE = norms[((flags >> 3) + 3) & 7];
  set.M = set.N;

  FuzzSample sample = fuzz_sample(data, size, ints);
  const long n = sample.n;
  if (n < 1) return 0;
  std::vector<double> &e = sample.e, &o = sample.o, &e16 = sample.e16, &e32 = sample.e32;
  const tau::Sample smp{e.data(), o.data(), n, SampleWidth::f64};

  static tau::Study fast, base;
  if (!tau::analyse(set, smp, S, &fast).ok()) fuzz_fail("memory refused");
  rova::isa_override(rova::Isa::baseline);
  if (!tau::analyse(set, smp, S, &base).ok()) fuzz_fail("memory refused");
  rova::isa_reset();
  check_same(fast, base);
  check_signs(fast);
  tau::release(&base);
  if ((flags & 0x40) != 0) {
    rova::refuse_allocations(n % 61);
    const rova::Status st = tau::analyse(set, smp, S, &base);
    rova::refuse_allocations(-1);
    if (st.ok()) {
      check_same(fast, base);
      tau::release(&base);
    } else {
      if (st.fault != rova::Fault::no_memory) fuzz_fail("a refusal reported as another fault");
      for (int k = 0; k < tau::nest; ++k)
        if (base.gamma[k] != nullptr) fuzz_fail("a refused analysis holds a block");
    }
  }
  if (ints) {
    const tau::Sample narrow[2] = {{e16.data(), nullptr, n, SampleWidth::i16},
                                   {e32.data(), nullptr, n, SampleWidth::i32}};
    for (const tau::Sample &s : narrow) {
      if (!tau::analyse(set, s, S, &base).ok()) fuzz_fail("memory refused");
      check_same(fast, base);
      tau::release(&base);
    }
  }

  static tau::Binning bins;
  if (!tau::binning(set, smp, &bins).ok()) fuzz_fail("memory refused");
  char *buf = nullptr;
  size_t len = 0;
  std::FILE *out = open_memstream(&buf, &len);
  if (out == nullptr) fuzz_fail("open_memstream");
  if (!tau::write_plot(out, fast, bins, smp).ok()) fuzz_fail("the plot was not written");
  std::fclose(out);
  if (len == 0 || std::strstr(buf, "</svg>") == nullptr) fuzz_fail("the plot is not complete");
  std::free(buf);
  tau::release(&fast);
  return 0;
}
