// drandom: Schrage's method for 16807 * seed mod 2147483647 in signed
// 32-bit arithmetic, and the exact deviate of the new state.
#include "drandom.h"

#include "isa.h"

#include <cfloat>
#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

static_assert(LDBL_MANT_DIG >= 61,
              "the exact deviate (seed - 1) * (2^30 + 1) / 2^61 needs 61 significand bits");

constexpr std::int32_t multiplier = 16807;
constexpr std::int32_t modulus = 2147483647;
// 127773 = floor(2147483647 / 16807), 2836 = 2147483647 - 16807 * 127773.
constexpr std::int32_t schrage_q = 127773;
constexpr std::int32_t schrage_r = 2836;
static_assert(multiplier * schrage_q + schrage_r == modulus);

// 1.0 / 2147483646.0 rounds to 2^-31 + 2^-61 = (2^30 + 1) / 2^61.
constexpr double scale = 1.0 / 2147483646.0;
static_assert(scale == 0x1p-31 + 0x1p-61);

std::int32_t seed = 323412;

}  // namespace

long double drandom()
{
    // seed = 127773 * hi + lo with hi <= 16807 and lo <= 127772, so
    // t = 16807 * lo - 2836 * hi lies in [-47664652, 2147464004]: every
    // intermediate fits 32 bits, t is congruent to 16807 * seed and never 0.
    const std::int32_t hi = seed / schrage_q;
    const std::int32_t lo = seed - schrage_q * hi;
    std::int32_t t = multiplier * lo - schrage_r * hi;
    if (t < 0)
        t += modulus;
    seed = t;
    // (seed - 1) is exact in long double, scale converts exactly, and the
    // product has at most 61 significant bits: no rounding.
    return static_cast<long double>(seed - 1) * static_cast<long double>(scale);
}

namespace {

// a * x mod 2147483647 for a, x in [1, 2147483646], as a 64-bit product
// folded at bit 31: 2^31 = 1 (mod 2^31 - 1), so p = hi * 2^31 + lo is
// congruent to hi + lo <= 2 * (2^31 - 1). One conditional subtraction
// brings that into [1, 2147483646]; 0 and the modulus itself cannot come
// out because the modulus is prime and divides neither factor. The value
// is the same residue Schrage's method computes, only with a shorter chain
// of dependent operations.
inline std::int32_t mulmod(std::uint64_t a, std::uint64_t x)
{
    constexpr std::uint64_t m = modulus;
    const std::uint64_t p = a * x;
    std::uint64_t r = (p & m) + (p >> 31);
    if (r >= m)
        r -= m;
    return static_cast<std::int32_t>(r);
}

// 16807^2 mod 2147483647 (16807^2 = 282475249 is already below it): two
// steps at once, so the two states of a pair come from the same start and
// do not wait for each other.
constexpr std::uint64_t multiplier2 = 282475249;
static_assert(static_cast<std::uint64_t>(multiplier) * multiplier == multiplier2);

// 16807^k mod 2147483647 for k = 1..32: up to 32 steps from one start,
// each a single product, so that a block of states waits for only one
// state of the block before.
constexpr int stride = 16;
constexpr int wide_stride = 32;

struct Powers {
    std::uint64_t a[wide_stride];
};

constexpr Powers make_powers()
{
    Powers p{};
    std::uint64_t v = 1;
    for (int k = 0; k < wide_stride; ++k) {
        v = v * multiplier % modulus;
        p.a[k] = v;
    }
    return p;
}

constexpr Powers powers = make_powers();
static_assert(powers.a[1] == multiplier2);

#if defined(__SSE2__)
// mulmod for two 64-bit lanes: pmuludq multiplies the low 32 bits of each
// lane into a 64-bit product (a and x are below 2^31).  The fold at bit 31
// leaves r = hi + lo <= 2^32 - 2; as r is never the modulus itself (see
// mulmod), r >= 2^31 - 1 means r >= 2^31, and then r - (2^31 - 1) is
// (r mod 2^31) + 1: a second fold does the conditional subtraction.
inline __m128i fold(__m128i p)
{
    const __m128i m = _mm_set1_epi64x(modulus);
    return _mm_add_epi64(_mm_and_si128(p, m), _mm_srli_epi64(p, 31));
}

inline __m128i mulmod2(__m128i a, __m128i x)
{
    return fold(fold(_mm_mul_epu32(a, x)));
}
#endif

#if defined(__x86_64__)
// The same four lanes at a time with AVX2, 32 states a block: returns the
// number of states stored (a multiple of 32), the last of them in *s.
__attribute__((target("avx2"))) int states_avx2(std::int32_t *states, int n, std::uint64_t *s)
{
    const __m256i m = _mm256_set1_epi64x(modulus);
    // The low halves of the four 64-bit lanes into the low 128 bits.
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    std::uint64_t x0 = *s;
    int i = 0;
    for (; i + wide_stride <= n; i += wide_stride) {
        const __m256i x = _mm256_set1_epi64x(static_cast<long long>(x0));
        for (int k = 0; k < wide_stride; k += 4) {
            __m256i r = _mm256_mul_epu32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&powers.a[k])), x);
            r = _mm256_add_epi64(_mm256_and_si256(r, m), _mm256_srli_epi64(r, 31));
            r = _mm256_add_epi64(_mm256_and_si256(r, m), _mm256_srli_epi64(r, 31));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(states + i + k),
                             _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(r, low)));
        }
        x0 = static_cast<std::uint64_t>(states[i + wide_stride - 1]);
    }
    *s = x0;
    return i;
}
#endif

}  // namespace

void drandom_states(std::int32_t *states, int n)
{
    auto s = static_cast<std::uint64_t>(seed);
    int i = 0;
#if defined(__x86_64__)
    if (rova::isa_active() >= rova::Isa::avx2)
        i = states_avx2(states, n, &s);
#endif
#if defined(__SSE2__)
    for (; i + stride <= n; i += stride) {
        const __m128i x = _mm_set1_epi64x(static_cast<long long>(s));
        for (int k = 0; k < stride; k += 4) {
            const __m128i lo = mulmod2(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(&powers.a[k])), x);
            const __m128i hi = mulmod2(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(&powers.a[k + 2])), x);
            // The low halves of the four lanes, in order.
            const __m128i four = _mm_unpacklo_epi64(_mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 1, 2, 0)),
                                                    _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 1, 2, 0)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(states + i + k), four);
        }
        s = static_cast<std::uint64_t>(states[i + stride - 1]);
    }
#else
    for (; i + stride <= n; i += stride) {
        for (int k = 0; k < stride; ++k)
            states[i + k] = mulmod(powers.a[k], s);
        s = static_cast<std::uint64_t>(states[i + stride - 1]);
    }
#endif
    for (; i + 1 < n; i += 2) {
        states[i] = mulmod(multiplier, s);
        states[i + 1] = mulmod(multiplier2, s);
        s = static_cast<std::uint64_t>(states[i + 1]);
    }
    if (i < n) {
        states[i] = mulmod(multiplier, s);
        s = static_cast<std::uint64_t>(states[i]);
    }
    seed = static_cast<std::int32_t>(s);
}

#ifdef GENERATORS_TESTING
// Test builds only (see tests/generators-testing.h).
void drandom_set_seed(std::int32_t s)
{
    seed = s;
}
#endif
