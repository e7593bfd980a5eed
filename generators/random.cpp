// naiveran: ibm = 1277 * ibm mod 131072 in signed 32-bit arithmetic.
#include "random.h"

#include <cstdint>

namespace {

constexpr std::int32_t multiplier = 1277;
constexpr std::int32_t modulus = 131072;
// The largest product, 131071 * 1277 = 167377667, stays within 32 bits.
static_assert(131071LL * multiplier <= INT32_MAX);

std::int32_t ibm = 13337;

}  // namespace

double naiveran()
{
    // 13337 is odd and 1277 = 5 mod 8, so every state is odd and the
    // period is 2^15. The product is positive, so % is the low 17 bits.
    ibm = ibm * multiplier;
    ibm = ibm % modulus;
    return ibm / 131072.0;
}

void naiveran_states(std::int32_t *states, int n)
{
    for (int i = 0; i < n; ++i) {
        ibm = ibm * multiplier;
        ibm = ibm % modulus;
        states[i] = ibm;
    }
}

#ifdef GENERATORS_TESTING
// Test builds only (see tests/generators-testing.h).
void naiveran_set_ibm(std::int32_t s)
{
    ibm = s;
}
#endif
