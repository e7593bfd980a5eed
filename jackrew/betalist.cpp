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
      for (long i = 0; i < n; ++i) {
        const double is = static_cast<double>(i) * step;
        const double v = from + is;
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

void beta_text(double b, char *text, std::size_t size) {
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, size, "%.*lg", digits, b);
    if (std::strtod(text, nullptr) == b) return;
  }
}
