// read.cpp - one quantity of every slot from the -J file of a jackmulti
// or jackrew call: the lines
//   beta' k E CV O CHI BC BCD LO LOD EC COV   (after a title "# beta' k ...";
//                                             with -X set A's, then set B's)
//   # peak CV k B X      # peak CHI k B X     (with -P)
//   # crossing BC k B U S                     (with -X)
// each group running over k = 0..JACK.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fss-read.h"

namespace fss {

namespace {

struct Names {
  Quantity q;
  const char *name;
};
constexpr Names quantity_names[] = {
    {Quantity::cv_peak, "cv-peak"},   {Quantity::chi_peak, "chi-peak"},
    {Quantity::cv_max, "cv-max"},     {Quantity::chi_max, "chi-max"},
    {Quantity::crossing, "crossing"}, {Quantity::crossing_bc, "crossing-bc"},
    {Quantity::slope, "slope"}};

Status bad(const char *format, long a = 0, long b = 0) {
  return rova::make_status(rova::Fault::bad_input, rova::Form::line, format, a, b);
}

// Whitespace-separated numbers of text into v[0..max), their count.
int numbers(const char *text, double *v, int max) {
  int count = 0;
  const char *p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '\n' || *p == '\r') return count;
    if (count == max) return -1;
    char *end;
    errno = 0;
    v[count] = std::strtod(p, &end);
    if (end == p) return -1;
    ++count;
    p = end;
  }
}

bool whole(double x, long *k) {
  if (!(x >= 0.0 && x < 1e9 && x == std::floor(x))) return false;
  *k = static_cast<long>(x);
  return true;
}

// One group of slot values in the order of k; a new group starts at k = 0.
// groups counts them; each must hold k = 0..J with one J throughout.
struct Groups {
  Array<double> values;  // every group's slots, one after the other
  long groups = 0, next = 0, jack = -1;
};

Status add_slot(Groups &g, long k, double v, long line) {
  if (k == 0) {
    if (g.groups > 0) {
      if (g.jack < 0) g.jack = g.next - 1;
      if (g.next - 1 != g.jack) return bad("line %ld: a group of complements of another JACK", line);
    }
    ++g.groups;
    g.next = 0;
  }
  if (k != g.next) return bad("line %ld: complement %ld out of its order", line, k);
  ++g.next;
  return guard_memory([&] {
    g.values.push_back(v);
    return rova::ok_status();
  });
}

Status close_groups(Groups &g) {
  if (g.groups == 0) return rova::ok_status();
  const long last = g.next - 1;
  if (g.jack < 0) g.jack = last;
  if (last != g.jack) return bad("the last group of complements ends at k = %ld, not at JACK = %ld", last, g.jack);
  if (g.jack < 2) return bad("JACK = %ld: a fit needs at least two complements", g.jack);
  return rova::ok_status();
}

// The derivative at x of the polynomial through (b[j], y[j]), j < q:
// sum_j y_j l_j'(x), l_j'(x) = sum_{t != j} prod_{s != j, t} (x - b_s) /
// prod_{s != j} (b_j - b_s).
double lagrange_slope(const double *b, const double *y, int q, double x) {
  double slope = 0.0;
  for (int j = 0; j < q; ++j) {
    double denominator = 1.0;
    for (int s = 0; s < q; ++s)
      if (s != j) denominator *= b[j] - b[s];
    double numerator = 0.0;
    for (int t = 0; t < q; ++t) {
      if (t == j) continue;
      double prod = 1.0;
      for (int s = 0; s < q; ++s)
        if (s != j && s != t) prod *= x - b[s];
      numerator += prod;
    }
    slope += y[j] * (numerator / denominator);
  }
  return slope;
}

}  // namespace

bool quantity_from_name(const char *name, Quantity *q) {
  for (const Names &n : quantity_names)
    if (std::strcmp(n.name, name) == 0) {
      *q = n.q;
      return true;
    }
  return false;
}

const char *quantity_name(Quantity q) {
  for (const Names &n : quantity_names)
    if (n.q == q) return n.name;
  return "";
}

// The slope at BETA from the curve of BC: at every slot, the derivative
// of the cubic through the four beta' of the list nearest BETA (the two
// on either side where there are; all of them when the list holds fewer
// than four), the Lagrange form differentiated.  For a list of step h
// the error is of order h^3 times the fourth derivative of BC; the curve
// is smooth on the scale of its width, so a list of 20 or more values
// across the crossing region leaves it far below the statistical error.
Status read_slots(std::FILE *in, const ReadSettings &rs, Array<double> &out, int *jack,
                  Array<double> *beta) {
  Groups peaks[2], crossings[3], curve;
  Array<double> curve_beta;
  int titles = 0;
  long line_no = 0;
  char line[8192];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    ++line_no;
    const std::size_t len = std::strlen(line);
    if (len + 1 == sizeof line && line[len - 1] != '\n')
      return bad("line %ld is longer than any line of a -J file", line_no);
    double v[16];
    long k;
    Status st = rova::ok_status();
    if (std::strncmp(line, "# beta' k ", 10) == 0) {
      ++titles;
      continue;
    }
    if (std::strncmp(line, "# peak CV ", 10) == 0 || std::strncmp(line, "# peak CHI ", 11) == 0) {
      const int c = line[8] == 'V' ? 0 : 1;
      if (numbers(line + (c == 0 ? 10 : 11), v, 3) != 3 || !whole(v[0], &k))
        return bad("line %ld: not a peak line \"# peak CV k B X\"", line_no);
      const bool height = rs.q == Quantity::cv_max || rs.q == Quantity::chi_max;
      st = add_slot(peaks[c], k, height ? v[2] : v[1], line_no);
    } else if (std::strncmp(line, "# crossing BC ", 14) == 0) {
      if (numbers(line + 14, v, 4) != 4 || !whole(v[0], &k))
        return bad("line %ld: not a crossing line \"# crossing BC k B U S\"", line_no);
      for (int c = 0; c < 3 && st.ok(); ++c) st = add_slot(crossings[c], k, v[1 + c], line_no);
    } else if (line[0] == '#') {
      return bad("line %ld is no line of a -J file of jackmulti or jackrew", line_no);
    } else {
      if (titles == 0 || numbers(line, v, 12) != 12 || !whole(v[1], &k))
        return bad("line %ld is no line of a -J file of jackmulti or jackrew", line_no);
      // An infinite beta' would pass the order of the curve and start a
      // collapse at infinity.
      if (!std::isfinite(v[0])) return bad("line %ld: beta' is not a finite number", line_no);
      if (titles == 1) {
        st = add_slot(curve, k, v[rs.column], line_no);
        if (st.ok() && k == 0)
          st = guard_memory([&] {
            curve_beta.push_back(v[0]);
            return rova::ok_status();
          });
      }
    }
    if (!st.ok()) return st;
  }
  if (std::ferror(in)) return rova::make_status(rova::Fault::read_error, rova::Form::line, "read error");
  for (Groups *g : {&peaks[0], &peaks[1], &crossings[0], &crossings[1], &crossings[2], &curve}) {
    const Status st = close_groups(*g);
    if (!st.ok()) return st;
  }

  const Groups *from = nullptr;
  const char *what = "";
  switch (rs.q) {
    case Quantity::cv_peak:
    case Quantity::cv_max:
    case Quantity::chi_peak:
    case Quantity::chi_max: {
      const int c = rs.q == Quantity::cv_peak || rs.q == Quantity::cv_max ? 0 : 1;
      from = &peaks[c];
      what = c == 0 ? "CV peak" : "CHI peak";
      if (from->groups == 0)
        return bad(c == 0 ? "no \"# peak CV\" lines: give the -J file of jackmulti -P or jackrew -P"
                          : "no \"# peak CHI\" lines: give the -J file of jackmulti -P or jackrew -P");
      break;
    }
    case Quantity::curve: break;
    case Quantity::crossing:
    case Quantity::crossing_bc:
    case Quantity::slope:
      if (rs.q == Quantity::slope && rs.at_beta) break;
      from = &crossings[rs.q == Quantity::crossing ? 0 : rs.q == Quantity::crossing_bc ? 1 : 2];
      what = "crossing";
      if (from->groups == 0)
        return bad("no \"# crossing BC\" lines: give the -J file of jackmulti -X with a crossing "
                   "inside its -B list");
      if (from->groups > 1)
        return bad("%ld crossings of BC: give jackmulti -X a -B list that holds one", from->groups);
      break;
  }
  if (from != nullptr) {
    const Status st = guard_memory([&] {
      out.assign(from->values.begin(), from->values.begin() + (from->jack + 1));
      return rova::ok_status();
    });
    if (!st.ok()) return st;
    *jack = static_cast<int>(from->jack);
    for (long k = 0; k <= from->jack; ++k)
      if (!std::isfinite(out[static_cast<std::size_t>(k)])) {
        char text[200];
        if (k == 0)
          std::snprintf(text, sizeof text, "the %s of the whole sample is %g%s", what, out[0],
                        from == &peaks[0] || from == &peaks[1] ? " (no peak inside the -B list)" : "");
        else
          std::snprintf(text, sizeof text, "the %s of complement %ld is %g", what, k,
                        out[static_cast<std::size_t>(k)]);
        return rova::make_status(rova::Fault::bad_input, rova::Form::line, "%s", text);
      }
    return rova::ok_status();
  }

  // The curve (set A's in the file of -X): the slope at BETA, or the
  // curve itself in order of beta'.
  const long m = curve.groups, J = curve.jack;
  if (m < 2)
    return bad(rs.q == Quantity::curve ? "%ld beta' on the curve: a collapse needs two or more"
                                       : "%ld beta' on the curve of BC: the slope needs two or more",
               m);
  Array<long> order;
  Status st = guard_memory([&] {
    order.resize(static_cast<std::size_t>(m));
    out.assign(static_cast<std::size_t>(J) + 1, 0.0);
    return rova::ok_status();
  });
  if (!st.ok()) return st;
  for (long i = 0; i < m; ++i) order[static_cast<std::size_t>(i)] = i;
  for (long i = 1; i < m; ++i)
    for (long j = i; j > 0 && curve_beta[static_cast<std::size_t>(order[j])] <
                                  curve_beta[static_cast<std::size_t>(order[j - 1])];
         --j) {
      const long t = order[static_cast<std::size_t>(j)];
      order[static_cast<std::size_t>(j)] = order[static_cast<std::size_t>(j - 1)];
      order[static_cast<std::size_t>(j - 1)] = t;
    }
  auto beta_of = [&](long i) { return curve_beta[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])]; };
  for (long i = 1; i < m; ++i)
    if (!(beta_of(i) > beta_of(i - 1)))
      return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                               "beta' %.17g stands twice on the curve of BC", beta_of(i));
  if (rs.q == Quantity::curve) {
    if (beta == nullptr) return bad("no room for the beta' of the curve");
    st = guard_memory([&] {
      beta->resize(static_cast<std::size_t>(m));
      out.resize(static_cast<std::size_t>(m * (J + 1)));
      return rova::ok_status();
    });
    if (!st.ok()) return st;
    for (long i = 0; i < m; ++i) {
      (*beta)[static_cast<std::size_t>(i)] = beta_of(i);
      for (long k = 0; k <= J; ++k) {
        const double x = curve.values[static_cast<std::size_t>(order[static_cast<std::size_t>(i)] * (J + 1) + k)];
        if (!std::isfinite(x))
          return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                   "the curve at beta' %.12g is not a number in slot %ld", beta_of(i), k);
        out[static_cast<std::size_t>(i * (J + 1) + k)] = x;
      }
    }
    *jack = static_cast<int>(J);
    return rova::ok_status();
  }
  const double lo = beta_of(0), hi = beta_of(m - 1);
  if (!(rs.beta >= lo && rs.beta <= hi))
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "-b %.12g lies outside the curve of BC, [%.12g, %.12g]", rs.beta, lo,
                             hi);
  long at = 0;
  while (at + 1 < m - 1 && beta_of(at + 1) <= rs.beta) ++at;
  const int q = m < 4 ? static_cast<int>(m) : 4;
  long first = at - 1;
  if (first + q > m) first = m - q;
  if (first < 0) first = 0;
  double b[4], y[4];
  for (int j = 0; j < q; ++j) b[j] = beta_of(first + j);
  for (long k = 0; k <= J; ++k) {
    for (int j = 0; j < q; ++j)
      y[j] = curve.values[static_cast<std::size_t>(order[static_cast<std::size_t>(first + j)] * (J + 1) + k)];
    const double s = lagrange_slope(b, y, q, rs.beta);
    if (!std::isfinite(s)) {
      if (k == 0) return bad("the slope of BC of the whole sample is not a number");
      return bad("the slope of BC of complement %ld is not a number", k);
    }
    out[static_cast<std::size_t>(k)] = s;
  }
  *jack = static_cast<int>(J);
  return rova::ok_status();
}

}  // namespace fss
