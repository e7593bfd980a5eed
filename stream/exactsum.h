// exactsum.h - exact sums of doubles, rounded once: a small
// superaccumulator after R. M. Neal, "Fast exact summation using small
// and large superaccumulators", arXiv:1505.05571 (2015).
//
// An ExactSum holds the exact value of every double added to it, however
// many, whatever their signs and exponents, so that the sum rounded to the
// nearest double (ties to even) depends only on the multiset of values
// added: never on their order, nor on how partial sums were combined.
//
// Special values, order-independent as well: a NaN among the values, or
// both +inf and -inf, give the positive quiet NaN (0x7ff8000000000000);
// +inf alone +inf, -inf alone -inf.  An exact sum beyond the largest
// double rounds to the infinity of its sign.  An exact zero rounds to +0.
//
// Nothing here allocates; an ExactSum is a plain value (576 bytes)
// that may be copied, and its canonical form (normalise) has one bit
// pattern per value, which the saved states of rova::Stream rely on.
#ifndef ROVA_EXACTSUM_H
#define ROVA_EXACTSUM_H

#include <cstdint>

namespace rova::exact {

// Chunk i holds a signed count of units 2^(32 i - 1074): the lowest bit of
// a subnormal double is chunk 0's unit, and the largest double needs
// chunk 64; two more leave room for the carries of 2^31 additions of the
// largest double.
inline constexpr int nchunks = 67;

struct ExactSum {
  std::int64_t chunk[nchunks];
  std::int64_t adds;      // additions since the carries were last propagated
  // Special values added, less those subtracted: a complement (a total
  // less a part) holds only its own.
  std::int64_t pos_inf, neg_inf, nan;
};

void clear(ExactSum &s);
void add(ExactSum &s, double x);
// s += t and s -= t: exact.
void add(ExactSum &s, const ExactSum &t);
void subtract(ExactSum &s, const ExactSum &t);
// Propagates the carries: afterwards chunks 0..nchunks-2 are in [0, 2^32)
// and the last holds the sign, so that each value has one representation.
void normalise(ExactSum &s);
// The sum rounded to the nearest double, ties to even.
double round(const ExactSum &s);

}  // namespace rova::exact

#endif  // ROVA_EXACTSUM_H
