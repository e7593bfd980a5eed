// The exponential of fastexp.h over an array, sixteen numbers at a time
// through weights4.  Built for AVX2 and for the baseline, chosen when the
// program starts (isa.h).
#include "fastexp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "isa.h"

namespace {

__attribute__((always_inline)) inline void weights_body(const double *x, double *w,
                                                        std::size_t n) {
  using fastexp::weights4;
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

void weights_baseline(const double *x, double *w, std::size_t n) { weights_body(x, w, n); }

ROVA_TARGET("avx2") void weights_avx2(const double *x, double *w, std::size_t n) {
  weights_body(x, w, n);
}

}  // namespace

void weights_of(const double *x, double *w, std::size_t n) {
  if (rova::isa_active() >= rova::Isa::avx2)
    weights_avx2(x, w, n);
  else
    weights_baseline(x, w, n);
}
