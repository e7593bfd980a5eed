// The small superaccumulator of R. M. Neal (arXiv:1505.05571, section 3):
// a double's 53-bit significand, placed at its exponent, falls into at
// most three 32-bit chunks of a 64-bit signed integer each; the chunks
// take up to 2^30 additions of magnitude below 2^32 before their carries
// must be propagated (2^30 * 2^32 = 2^62 < 2^63), so an addition is three
// integer additions and carries are propagated lazily.  Rounding propagates
// the carries once, takes the magnitude, and rounds its leading 53 bits to
// nearest, ties to even, with the bits below them as round and sticky
// bits.
#include "exactsum.h"

#include <cmath>
#include <cstring>

namespace rova::exact {

namespace {

constexpr std::int64_t carry_limit = std::int64_t{1} << 30;
constexpr std::uint64_t low32 = 0xffffffffu;

// Bit j of the magnitude of a normalised, non-negative sum.
int bit(const ExactSum &s, int j) {
  return static_cast<int>((static_cast<std::uint64_t>(s.chunk[j >> 5]) >> (j & 31)) & 1u);
}

// Any bit below position j.
bool any_below(const ExactSum &s, int j) {
  if (j <= 0) return false;
  for (int i = 0; i < (j >> 5); ++i)
    if (s.chunk[i] != 0) return true;
  const std::uint64_t part = static_cast<std::uint64_t>(s.chunk[j >> 5]) & ((std::uint64_t{1} << (j & 31)) - 1u);
  return part != 0;
}

}  // namespace

void clear(ExactSum &s) { std::memset(&s, 0, sizeof s); }

void normalise(ExactSum &s) {
  for (int i = 0; i < nchunks - 1; ++i) {
    const std::int64_t carry = s.chunk[i] >> 32;  // arithmetic: floor division by 2^32
    s.chunk[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(s.chunk[i]) & low32);
    s.chunk[i + 1] += carry;
  }
  s.adds = 0;
}

void add(ExactSum &s, double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int field = static_cast<int>((bits >> 52) & 0x7ffu);
  std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1u);
  if (field == 0x7ff) {
    if (mant != 0)
      ++s.nan;
    else if (negative)
      ++s.neg_inf;
    else
      ++s.pos_inf;
    return;
  }
  // x = mant * 2^(p - 1074): subnormals share the exponent of field 1.
  int p = 0;
  if (field != 0) {
    mant |= std::uint64_t{1} << 52;
    p = field - 1;
  }
  if (mant == 0) return;
  const int c = p >> 5;
  const unsigned __int128 m = static_cast<unsigned __int128>(mant) << (p & 31);
  const auto lo = static_cast<std::int64_t>(static_cast<std::uint64_t>(m) & low32);
  const auto mid = static_cast<std::int64_t>(static_cast<std::uint64_t>(m >> 32) & low32);
  const auto hi = static_cast<std::int64_t>(static_cast<std::uint64_t>(m >> 64));
  if (negative) {
    s.chunk[c] -= lo;
    s.chunk[c + 1] -= mid;
    s.chunk[c + 2] -= hi;
  } else {
    s.chunk[c] += lo;
    s.chunk[c + 1] += mid;
    s.chunk[c + 2] += hi;
  }
  if (++s.adds >= carry_limit) normalise(s);
}

// Both operands hold fewer than 2^30 additions' worth in each chunk, so
// the chunks of the result stay below 2^31 * 2^32 in magnitude.
void add(ExactSum &s, const ExactSum &t) {
  for (int i = 0; i < nchunks; ++i) s.chunk[i] += t.chunk[i];
  s.adds += t.adds + 1;
  s.pos_inf += t.pos_inf;
  s.neg_inf += t.neg_inf;
  s.nan += t.nan;
  if (s.adds >= carry_limit) normalise(s);
}

void subtract(ExactSum &s, const ExactSum &t) {
  for (int i = 0; i < nchunks; ++i) s.chunk[i] -= t.chunk[i];
  s.adds += t.adds + 1;
  s.pos_inf -= t.pos_inf;
  s.neg_inf -= t.neg_inf;
  s.nan -= t.nan;
  if (s.adds >= carry_limit) normalise(s);
}

double round(const ExactSum &in) {
  if (in.nan > 0 || (in.pos_inf > 0 && in.neg_inf > 0)) {
    const std::uint64_t q = 0x7ff8000000000000u;
    double d;
    std::memcpy(&d, &q, sizeof d);
    return d;
  }
  if (in.pos_inf > 0) return HUGE_VAL;
  if (in.neg_inf > 0) return -HUGE_VAL;
  ExactSum s = in;
  normalise(s);
  const bool negative = s.chunk[nchunks - 1] < 0;
  if (negative) {
    for (int i = 0; i < nchunks; ++i) s.chunk[i] = -s.chunk[i];
    normalise(s);
  }
  int h = nchunks - 1;
  while (h >= 0 && s.chunk[h] == 0) --h;
  if (h < 0) return 0.0;
  // The magnitude is below 2^(32*65 - 1074), so its top chunk holds less
  // than 32 bits as every other does.
  const int top = 32 * h + (63 - __builtin_clzll(static_cast<std::uint64_t>(s.chunk[h])));
  double r;
  if (top <= 52) {
    // Fewer than 54 bits: exact, a subnormal or the smallest normals.
    const std::uint64_t v = static_cast<std::uint64_t>(s.chunk[0]) | (static_cast<std::uint64_t>(s.chunk[1]) << 32);
    r = std::ldexp(static_cast<double>(v), -1074);
  } else {
    std::uint64_t m = 0;
    for (int j = top; j > top - 53; --j) m = (m << 1) | static_cast<std::uint64_t>(bit(s, j));
    int lead = top;
    if (bit(s, top - 53) != 0 && (any_below(s, top - 53) || (m & 1u) != 0)) {
      ++m;
      if (m == std::uint64_t{1} << 53) {
        m >>= 1;
        ++lead;
      }
    }
    // m < 2^53 and the exponent is at least that of the smallest normal,
    // so ldexp is exact, or overflows to infinity as rounding must.
    r = std::ldexp(static_cast<double>(m), lead - 52 - 1074);
  }
  return negative ? -r : r;
}

}  // namespace rova::exact
