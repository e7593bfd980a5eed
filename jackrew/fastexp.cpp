// The exponential of fastexp.h over an array: four numbers at a time in
// GCC's vector types, lane by lane the operations of weight_of in the same
// order (no fused multiply-add: the build contracts nothing), so every
// lane has the bits of weight_of.  Built for AVX2 and for the baseline,
// chosen when the program starts.
#include "fastexp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

typedef double vd __attribute__((vector_size(32)));
typedef std::int64_t vi __attribute__((vector_size(32)));
typedef std::uint64_t vu __attribute__((vector_size(32)));

}  // namespace

namespace {

// One vector of weight_of, lane by lane.  Inlined into the loop below,
// where four of them are in flight at once: each is one long chain of
// dependent multiplications and additions.
__attribute__((always_inline)) inline void weights4(const double *x, double *w) {
  using namespace fastexp;
  vd xv;
  std::memcpy(&xv, x, sizeof xv);
  const vu shifter_bits = vu{} + to_bits(shifter);
  const vd t = xv * inv_ln2 + shifter;
  const vd kd = t - shifter;
  const vd r = (xv - kd * ln2_hi) - kd * ln2_lo;
  vd p = vd{} + c[13];
  p = p * r + c[12];
  p = p * r + c[11];
  p = p * r + c[10];
  p = p * r + c[9];
  p = p * r + c[8];
  p = p * r + c[7];
  p = p * r + c[6];
  p = p * r + c[5];
  p = p * r + c[4];
  p = p * r + c[3];
  p = p * r + c[2];
  p = p * r + c[1];
  p = p * r + c[0];
  const vi k = reinterpret_cast<vi>(reinterpret_cast<vu>(t) - shifter_bits);
  const vi k1 = k >> 1;
  const vi k2 = k - k1;
  const vd s1 = reinterpret_cast<vd>(reinterpret_cast<vu>(k1 + 1023) << 52);
  const vd s2 = reinterpret_cast<vd>(reinterpret_cast<vu>(k2 + 1023) << 52);
  const vd v = (p * s1) * s2;
  const vd out = xv < cut ? vd{} : v;
  std::memcpy(w, &out, sizeof out);
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
void weights_of(const double *x, double *w, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    weights4(x + i, w + i);
    weights4(x + i + 4, w + i + 4);
    weights4(x + i + 8, w + i + 8);
    weights4(x + i + 12, w + i + 12);
  }
  for (; i + 4 <= n; i += 4) weights4(x + i, w + i);
  for (; i < n; ++i) w[i] = fastexp::weight_of(x[i]);
}
