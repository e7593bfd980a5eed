// The exponential of fastexp.h over an array, sixteen numbers at a time
// through weights4.  Built for AVX2 and for the baseline, chosen when the
// program starts.
#include "fastexp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

__attribute__((target_clones("avx2", "default")))
void weights_of(const double *x, double *w, std::size_t n) {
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
