// fastexp.h - the exponential of the reweighting: exp(x) for x <= 0,
// within one unit in the last place of the exact value, the same bits for
// one number (weight_of) and for an array (weights_of, vectorised).
//
// Contract: for x in [-746, 0] the result is within 1.5 ulp of e^x (the
// test finds at most 1.17 over 500000 points; subnormal results, below
// about -708.4, within 1.5 units of the smallest subnormal); x < -746 and
// x = -inf give 0.0; NaN gives NaN.  std::exp is within 1 ulp, but it is a
// call per number with a slow path for underflow; this one is inline,
// branch-free and vectorised, and the reweighting spends its time in it.
// x above 0 is outside the contract (the reweighting never forms it).
// weights_of(x, w, n) sets w[i] = weight_of(x[i]) for i < n, bit for bit.
#ifndef ROVA_JACKREW_FASTEXP_H
#define ROVA_JACKREW_FASTEXP_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fastexp {

// x = k ln2 + r with k the nearest integer to x/ln2, |r| <= ln2/2, and
// ln2 split in two (the high part has 32 significant bits, so that k*hi
// is exact for |k| < 2^21); the constants are those of the classic
// argument reduction (Cody and Waite, Software Manual for the Elementary
// Functions, 1980).  k comes from the "shifter" 1.5*2^52: adding it
// rounds x/ln2 to an integer in the low bits.
constexpr double inv_ln2 = 0x1.71547652b82fep0;
constexpr double ln2_hi = 0x1.62e42feep-1;
constexpr double ln2_lo = 0x1.a39ef35793c76p-33;
constexpr double shifter = 0x1.8p52;
constexpr double cut = -746.0;  // e^x rounds to 0.0 below ln(2^-1075) = -745.133...

// e^r on |r| <= ln2/2 by its Taylor series to r^13 (the first term left
// out is below 2^-57 of the sum), in Horner's form.
constexpr double c[14] = {1.0,
                          1.0,
                          1.0 / 2,
                          1.0 / 6,
                          1.0 / 24,
                          1.0 / 120,
                          1.0 / 720,
                          1.0 / 5040,
                          1.0 / 40320,
                          1.0 / 362880,
                          1.0 / 3628800,
                          1.0 / 39916800,
                          1.0 / 479001600,
                          1.0 / 6227020800.0};

inline double from_bits(std::uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}
inline std::uint64_t to_bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// 2^k as the product of two normal powers of two, 2^(k>>1) * 2^(k-(k>>1)),
// so that results down to the subnormal range are scaled with one
// rounding at the end.
inline double weight_of(double x) {
  const double t = x * inv_ln2 + shifter;
  const double kd = t - shifter;
  const double r = (x - kd * ln2_hi) - kd * ln2_lo;
  double p = c[13];
  for (int i = 12; i >= 0; --i) p = p * r + c[i];
  const std::int64_t k = static_cast<std::int64_t>(to_bits(t) - to_bits(shifter));
  const std::int64_t k1 = k >> 1;
  const std::int64_t k2 = k - k1;
  const double s1 = from_bits(static_cast<std::uint64_t>(k1 + 1023) << 52);
  const double s2 = from_bits(static_cast<std::uint64_t>(k2 + 1023) << 52);
  const double v = (p * s1) * s2;
  return x < cut ? 0.0 : v;
}

}  // namespace fastexp

// GCC's vector types of four lanes, and weight_of on four numbers from x
// to w, lane by lane the same operations in the same order (no fused
// multiply-add: the build contracts nothing), so every lane has the bits
// of weight_of.  For functions built for several instruction sets; it
// takes pointers, so that no vector crosses a call.
namespace fastexp {

typedef double vd __attribute__((vector_size(32)));
typedef std::int64_t vi __attribute__((vector_size(32)));
typedef std::uint64_t vu __attribute__((vector_size(32)));

// Inlined into loops that keep several in flight at once: each is one
// long chain of dependent multiplications and additions.
__attribute__((always_inline)) inline void weights4(const double *x, double *w) {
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

}  // namespace fastexp

// w[i] = fastexp::weight_of(x[i]) for i in [0, n); x and w may be the same.
void weights_of(const double *x, double *w, std::size_t n);

#endif  // ROVA_JACKREW_FASTEXP_H
