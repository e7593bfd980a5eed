// The -B list: numbers and FROM:TO:STEP ranges, comma-separated.
#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <vector>

#include "jackrew.h"

namespace {

// One number filling [p, end) exactly; a '+' in front is taken, as users
// write it and from_chars does not.
bool number(const char *p, const char *end, double *out) {
  if (p < end && *p == '+') {
    ++p;
    if (p < end && *p == '-') return false;
  }
  const std::from_chars_result r = std::from_chars(p, end, *out);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(*out);
}

// ---- Range values from the decimal text ----
// A range value is the double nearest to the decimal FROM + i*STEP,
// formed from the digits as typed: both numbers become integers times a
// common power of ten, i*STEP is added to FROM exactly in decimal, and
// the sum, written as "digitsEexp", is converted once by strtod, which
// rounds correctly.  0.40:0.44:0.005 so gives the doubles of 0.41 and
// 0.435 themselves, where 0.4 + 2*0.005 in binary is 0.41000000000000003.

// Digits beyond this, once FROM and STEP are aligned, and the range is
// formed in binary as FROM + i*STEP (numbers whose sizes differ by some
// hundred orders of magnitude, or typed with hundreds of digits).
constexpr int max_digits = 400;

// ±(d[0] + 10 d[1] + ... ) * 10^exp, d least significant first.
struct Decimal {
  bool neg;
  int ndig;
  int exp;
  unsigned char d[max_digits + 8];
};

// The decimal of [p, end), which number() has accepted: [+|-]digits
// [.digits][(e|E)[+|-]digits].  False when it holds too many digits.
bool decimal_of(const char *p, const char *end, Decimal *x) {
  x->neg = false;
  if (p < end && (*p == '+' || *p == '-')) x->neg = *p++ == '-';
  char digits[max_digits + 1];
  int n = 0;
  long point = 0;  // digits after the point
  bool after = false;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      after = true;
      continue;
    }
    if (n == 0 && *p == '0') {  // leading zeros carry no digit
      if (after) ++point;
      continue;
    }
    if (n == max_digits) return false;
    digits[n++] = *p;
    if (after) ++point;
  }
  long e = 0;
  if (p < end) {
    ++p;
    bool eneg = false;
    if (*p == '+' || *p == '-') eneg = *p++ == '-';
    // The number is finite, so a long exponent belongs to a zero or to a
    // long run of digits; 10^6 keeps every real case and cannot overflow.
    for (; p < end; ++p) e = e < 1000000 ? 10 * e + (*p - '0') : e;
    if (eneg) e = -e;
  }
  x->ndig = n;
  for (int i = 0; i < n; ++i) x->d[i] = static_cast<unsigned char>(digits[n - 1 - i] - '0');
  x->exp = n == 0 ? 0 : static_cast<int>(e - point);
  return true;
}

// x with its exponent lowered to `exp` (zeros in front of its digits);
// false when that takes more than max_digits.
bool aligned(const Decimal &x, int exp, Decimal *y) {
  const long shift = static_cast<long>(x.exp) - exp;
  *y = x;
  if (x.ndig == 0) {
    y->exp = exp;
    return true;
  }
  if (x.ndig + shift > max_digits) return false;
  const int s = static_cast<int>(shift);
  for (int i = x.ndig - 1; i >= 0; --i) y->d[i + s] = x.d[i];
  for (int i = 0; i < s; ++i) y->d[i] = 0;
  y->ndig = x.ndig + s;
  y->exp = exp;
  return true;
}

// The double nearest to from + k*step (both aligned to one exponent);
// false when the digits do not fit.
bool value_at(const Decimal &from, const Decimal &step, long k, double *v) {
  // k*step: a multiplication by a small integer, digit by digit.
  Decimal ks = step;
  unsigned long carry = 0;
  int n = 0;
  for (; n < step.ndig || carry != 0; ++n) {
    if (n >= max_digits + 8) return false;
    const unsigned long t = (n < step.ndig ? step.d[n] * static_cast<unsigned long>(k) : 0) + carry;
    ks.d[n] = static_cast<unsigned char>(t % 10);
    carry = t / 10;
  }
  ks.ndig = k == 0 ? 0 : n;
  // from + k*step: magnitudes added, or the smaller taken from the larger.
  auto less = [](const Decimal &a, const Decimal &b) {
    if (a.ndig != b.ndig) return a.ndig < b.ndig;
    for (int i = a.ndig - 1; i >= 0; --i)
      if (a.d[i] != b.d[i]) return a.d[i] < b.d[i];
    return false;
  };
  Decimal sum{};
  const bool add = from.neg == ks.neg || from.ndig == 0 || ks.ndig == 0;
  const Decimal &big = add || !less(from, ks) ? from : ks;
  const Decimal &small = &big == &from ? ks : from;
  const int len = (big.ndig > small.ndig ? big.ndig : small.ndig) + 1;
  if (len > max_digits + 8) return false;
  int borrow = 0;
  for (int i = 0; i < len; ++i) {
    const int a = i < big.ndig ? big.d[i] : 0;
    const int b = i < small.ndig ? small.d[i] : 0;
    int t = add ? a + b + borrow : a - b - borrow;
    if (add) {
      borrow = t >= 10;
      if (borrow) t -= 10;
    } else {
      borrow = t < 0;
      if (borrow) t += 10;
    }
    sum.d[i] = static_cast<unsigned char>(t);
  }
  sum.ndig = len;
  while (sum.ndig > 0 && sum.d[sum.ndig - 1] == 0) --sum.ndig;
  sum.neg = (add ? (from.ndig != 0 ? from.neg : ks.neg) : big.neg) && sum.ndig != 0;
  char text[max_digits + 40];
  int t = 0;
  if (sum.neg) text[t++] = '-';
  if (sum.ndig == 0) text[t++] = '0';
  for (int i = sum.ndig - 1; i >= 0; --i) text[t++] = static_cast<char>('0' + sum.d[i]);
  std::snprintf(text + t, sizeof text - static_cast<std::size_t>(t), "e%d", from.exp);
  *v = std::strtod(text, nullptr);
  return true;
}

// from and step of a range as two decimals of one exponent; false when
// the range is to be formed in binary.
bool decimal_range(const char *p, const char *c1, const char *c2, const char *end,
                   Decimal *from, Decimal *step) {
  Decimal f, s;
  if (!decimal_of(p, c1, &f) || !decimal_of(c2 + 1, end, &s)) return false;
  const int exp = f.exp < s.exp ? f.exp : s.exp;
  return aligned(f, exp, from) && aligned(s, exp, step);
}

ListError parse(const char *list, Array<double> &values, const char **bad, double snap) {
  const char *p = list;
  for (;;) {
    const char *end = std::strchr(p, ',');
    if (end == nullptr) end = p + std::strlen(p);
    if (bad != nullptr) *bad = p;

    const char *c1 = static_cast<const char *>(std::memchr(p, ':', static_cast<std::size_t>(end - p)));
    if (c1 == nullptr) {
      double v;
      if (!number(p, end, &v)) return ListError::bad_item;
      if (static_cast<long>(values.size()) >= max_beta_values) return ListError::too_many;
      values.push_back(v);
    } else {
      const char *c2 =
          static_cast<const char *>(std::memchr(c1 + 1, ':', static_cast<std::size_t>(end - c1 - 1)));
      double from, to, step;
      if (c2 == nullptr || !number(p, c1, &from) || !number(c1 + 1, c2, &to) ||
          !number(c2 + 1, end, &step))
        return ListError::bad_item;
      if (step == 0.0) return ListError::zero_step;
      // q is the number of steps from FROM to TO; half a step of slack
      // keeps TO itself when the quotient rounds just below an integer
      // (0.4:0.46:0.001 gives 59.99999999999999).
      const double q = (to - from) / step + 0.5;
      if (!(q >= 0.0)) return ListError::bad_item;
      const double room = static_cast<double>(max_beta_values - static_cast<long>(values.size()));
      if (!(std::floor(q) + 1.0 <= room)) return ListError::too_many;
      const long n = static_cast<long>(std::floor(q)) + 1;
      // A value is snap when it is within 1e-9 steps of it and within
      // 1e-9 of snap's own size, or within the rounding of the range's
      // arithmetic (four units of the larger term) where snap is 0.
      const double near = 1e-9 * std::fabs(step);
      Decimal dfrom, dstep;
      const bool exact = decimal_range(p, c1, c2, end, &dfrom, &dstep);
      for (long i = 0; i < n; ++i) {
        const double is = static_cast<double>(i) * step;
        double v = from + is;
        if (exact && !value_at(dfrom, dstep, i, &v)) v = from + is;
        const double off = std::fabs(v - snap);
        const double rounding = 4.0 * DBL_EPSILON * std::fmax(std::fabs(from), std::fabs(is));
        const bool at_snap = off <= near && (off <= 1e-9 * std::fabs(snap) || off <= rounding);
        values.push_back(at_snap ? snap : v);
      }
    }
    if (*end == '\0') return ListError::none;
    p = end + 1;
  }
}

}  // namespace

ListError parse_beta_list(const char *list, Array<double> &values, const char **bad,
                          double snap) {
  ListError result = ListError::no_memory;
  const Status st = guard_memory([&] {
    result = parse(list, values, bad, snap);
    return rova::ok_status();
  });
  return st.ok() ? result : ListError::no_memory;
}

