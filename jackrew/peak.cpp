// The maxima of the CV and CHI curves and their jackknife errors.
//
// The curves of the peak search are evaluated from sums of their own,
// apart from the printed lines: for each curve (the whole sample or one
// complement) the items it consists of, either one per distinct energy
// (the counts and the sums of O and O^2 of its groups at that energy) or,
// where tables by distinct energy would hold more numbers than the table
// itself (every point its own energy), the table's entries of its groups.
// One evaluation then costs the items of one curve, not the table and
// every complement.
//
// The energy moments of the slope are central moments about a reference
// energy r, a distinct energy of the sample next to its mean: with
// u = e - r (exact for integer energies), k2 and k3 come from two passes,
// the mean of u first and then the sums of (u - <u>)^2 and (u - <u>)^3,
// so that nothing cancels and the peak stays where it is when a constant
// is added to every energy.  The exponent is formed from u as well, and
// each curve is shifted by its own largest exponent.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <memory>
#include <new>

#include "fastexp.h"
#include "formulas.h"
#include "jackrew.h"

namespace {

constexpr double peak_tolerance = 1e-9;
// A curve whose values over the list differ by no more than this part of
// their size (for CHI, of M<O^2>/N^2, the size of the terms whose
// difference it is) is rounding noise about a constant: it has no peak.
constexpr double flat_part = 1e-10;

// The items of one curve: runs [first[r], first[r+1]) of the arrays for
// r in [0, runs) but the run `skip` (the entries of a complement's own
// group), each run in ascending order of e with NaNs last.
struct Items {
  const double *e, *n, *s1, *s2;
  const long *first;
  std::size_t runs, skip;
  // When given, an exponent of each item's own added to its weight's; the
  // exponent is then no longer monotone in e, and every item is formed.
  const double *logw = nullptr;
};

struct Point {
  double cv, chi, dcv, dchi, o2;  // o2: M<O^2>/N^2, the size of CHI's terms
};

// The point of the curves at x from a curve's weighted sums: W, the
// central moments c2, c3 of the energy about the reference, O1, O2 of the
// observable, and co, co2 those of o and o^2 with the energy; the same
// operations whether the sums come entry by entry or from a series.
Point point_of(const Settings &st, double x, double W, double c2, double c3, double O1,
               double O2, double co, double co2) {
  const double k2 = c2 / W, k3 = c3 / W;
  const double o1 = O1 / W, o2 = O2 / W;
  Point p;
  p.cv = (k2 / (st.NE * st.NE)) * (x * st.NE * x);
  p.o2 = (o2 / (st.N * st.N)) * st.M;
  p.chi = (o2 / (st.N * st.N) - (o1 / st.N) * (o1 / st.N)) * st.M;
  p.dcv = x * (2.0 * k2 - x * k3) / st.NE;
  p.dchi = -(st.M / (st.N * st.N)) * (co2 / W - 2.0 * o1 * (co / W));
  return p;
}

struct Series;

struct Curve {
  const Settings *s;
  double beta0, r;
  Items items;
  Array<double> *scratch;  // the live items' exponents and weights
  Array<long> *ends;       // the live stretches of the runs
  int which;                  // 0 CV, 1 CHI
  // When given, complement k's curve from the series about the list
  // values (see below), the items themselves where those do not serve.
  Series *series = nullptr;
  std::size_t k = 0;
  // The last evaluations of this curve: the two curves of one set of
  // items are refined from the same list values, and a refinement starts
  // where the climb to it evaluated already.
  static constexpr int memo_size = 8;
  std::uint64_t memo_x[memo_size] = {};
  Point memo_p[memo_size] = {};
  int memo_count = 0, memo_next = 0;
};

// CV and CHI at x and their slopes.  Items of count 0 (a distinct energy
// met only in the group left out) are passed over, and so are the items
// whose weight is 0.0 (an exponent below -746): the exponent is monotone
// in e, so those are one stretch at an end of each run, found by
// bisection, and an evaluation costs the live items.
Point evaluate(const Curve &c, double x) {
  const Items &it = c.items;
  const double d = x - c.beta0;
  auto exponent = [&](long i) {
    double v = -(d * (it.e[i] - c.r));
    if (it.logw != nullptr) v += it.logw[i];
    return v;
  };
  // The ends of each run without NaNs and items of count 0, and xmax.
  double xmax = -INFINITY;
  for (std::size_t r = 0; r < it.runs; ++r) {
    if (r == it.skip) continue;
    long lo = it.first[r], hi = it.first[r + 1];
    while (hi > lo && (std::isnan(it.e[hi - 1]) || it.n[hi - 1] == 0.0)) --hi;
    while (lo < hi && it.n[lo] == 0.0) ++lo;
    if (lo == hi) continue;
    if (it.logw != nullptr) {
      for (long i = lo; i < hi; ++i)
        if (it.n[i] != 0.0) xmax = std::max(xmax, exponent(i));
      continue;
    }
    xmax = std::max(xmax, std::max(exponent(lo), exponent(hi - 1)));
  }
  // The live items run by run in the order of the sums.  Both passes
  // below walk them in blocks, each block's weights formed afresh (the
  // same bits each time: weights_of is a function of its argument), so
  // that no array of the weights of every item is written and read again.
  auto dead = [&](long i) { return exponent(i) - xmax < -746.0; };
  // [from, to): the live stretch of a run's entries that are not NaN;
  // [hi, end) its NaN energies.
  auto stretch = [&](std::size_t r, long *from, long *to, long *hi, long *end) {
    const long lo = it.first[r];
    *end = it.first[r + 1];
    *hi = *end;
    while (*hi > lo && std::isnan(it.e[*hi - 1])) --*hi;
    *from = lo;
    *to = *hi;
    if (it.logw == nullptr && d > 0.0) {  // the weights fall with e: the dead ones last
      long a = lo, b = *hi;
      while (a < b) {
        const long m = a + (b - a) / 2;
        if (dead(m)) b = m; else a = m + 1;
      }
      *to = a;
    } else if (it.logw == nullptr && d < 0.0) {  // and first
      long a = lo, b = *hi;
      while (a < b) {
        const long m = a + (b - a) / 2;
        if (dead(m)) a = m + 1; else b = m;
      }
      *from = a;
    }
  };
  // The stretches of every run, found once.
  Array<long> &ends = *c.ends;
  ends.resize(4 * it.runs);
  for (std::size_t r = 0; r < it.runs; ++r) {
    long *q = &ends[4 * r];
    if (r == it.skip)
      q[0] = q[1] = q[2] = q[3] = 0;
    else
      stretch(r, &q[0], &q[1], &q[2], &q[3]);
  }
  // f(idx, w, k) for consecutive blocks of the live items (count 0 passed
  // over) and their weights, in run order.
  constexpr std::size_t block = 512;
  long idx[block];
  double wb[block];
  auto each_block = [&](auto f) {
    std::size_t k = 0;
    auto flush = [&] {
      weights_of(wb, wb, k);
      f(k);
      k = 0;
    };
    for (std::size_t r = 0; r < it.runs; ++r) {
      const long *q = &ends[4 * r];
      for (long i = q[0]; i < q[1]; ++i) {
        if (it.n[i] == 0.0) continue;
        idx[k] = i;
        wb[k] = exponent(i) - xmax;
        if (++k == block) flush();
      }
      for (long i = q[2]; i < q[3]; ++i) {
        if (it.n[i] == 0.0) continue;
        idx[k] = i;
        wb[k] = NAN;
        if (++k == block) flush();
      }
    }
    if (k > 0) flush();
  };
  double W = 0.0, U = 0.0, O1 = 0.0, O2 = 0.0;
  each_block([&](std::size_t k) {
    for (std::size_t m = 0; m < k; ++m) {
      const long i = idx[m];
      W += wb[m] * it.n[i];
      U += (wb[m] * (it.e[i] - c.r)) * it.n[i];
      O1 += wb[m] * it.s1[i];
      O2 += wb[m] * it.s2[i];
    }
  });
  const double mean = U / W;
  double c2 = 0.0, c3 = 0.0, co = 0.0, co2 = 0.0;
  each_block([&](std::size_t k) {
    for (std::size_t m = 0; m < k; ++m) {
      const long i = idx[m];
      const double du = (it.e[i] - c.r) - mean;
      c2 += (wb[m] * (du * du)) * it.n[i];
      c3 += (wb[m] * ((du * du) * du)) * it.n[i];
      co += (wb[m] * du) * it.s1[i];
      co2 += (wb[m] * du) * it.s2[i];
    }
  });
  return point_of(*c.s, x, W, c2, c3, O1, O2, co, co2);
}

// ---- Complement curves from series about the list values ----
//
// Where every point is nearly its own energy, each evaluation of a
// complement's curve above is a pass over the whole table, and the
// searches of JACK complements cost JACK times a few dozen passes.  Here
// the table is passed over once per cell of a grid over the list's range
// that a search comes into (the cell's centre x0), and every complement's
// curve in that cell then costs a few dozen numbers.  With v = e - c (c an energy in the bulk of the sample)
// and h = x - x0, the weight of an entry at x is, up to a factor common
// to all entries, w0 exp(-h v) with w0 its weight at x0, and
//   sum n w v^f = sum_q (-h)^q/q! sum n w0 v^(f+q),
// so that the moments a_p = sum n w0 v^p, b_p = sum w0 s1 v^p and
// c_p = sum w0 s2 v^p of each group at x0 (p up to Q+3) give every sum a
// curve needs, for any complement (the groups before it plus those after
// it, P(k-1) + S(k+1), as the printed lines add them) and any h in the
// centre's reach |h| <= H (half the cell).  An entry with |v| H > 1/2
// ("far": tails, infinities and NaNs) is left out of the moments and
// summed directly at every evaluation.  H is 1/2 over the |v| that 99.9 %
// of the entries stay within (from a sample of at most 65536 entries),
// so that about a thousandth of the entries are far, but at least half
// the smallest gap of the list and at most half its range.  Which centre
// serves an evaluation depends on x alone.  Q is the
// smallest order whose remainder rho^(Q+1)/(Q+1)! (rho the largest |v| H of
// the near entries, at most 1/2) is below 2^-60 of the terms, so that the
// sums agree with the direct ones to rounding.  The central moments come
// from the raw ones about c, c2 = U2 - delta U1 and
// c3 = U3 - 3 delta U2 + 2 delta^2 U1 with delta the mean of v; where
// that cancels to within 1 % (the weight sits far from c), and outside
// a centre's reach, the curve is evaluated from its items as above.
// This serves the complements only: the whole sample's curve, which
// gives the printed position and maximum, is always evaluated directly.
constexpr double far_reach = 0.5;
// Tables of at least this many entries take the series (the golden cases
// and other small tables keep the direct curves).
constexpr std::size_t series_entries = 4096;

struct Centre {
  double x0 = 0.0, H = 0.0, s0 = 0.0;
  int Q = 0;
  std::size_t K = 0;          // numbers per group: a_0..a_{Q+3}, b_0..b_{Q+1}, c_0..c_{Q+1}
  Array<double> pre, suf;     // P(j) for j = 0..J and S(j) for j = 1..J+1, K numbers each
  Array<long> far, far_first;  // the far entries, group g's in [far_first[g], far_first[g+1])
};

struct Series {
  const EnergyTable *t;
  double beta0, r, c;
  // The centres: [m] that of cell m of the grid, x0 = lo + (2m + 1) H.
  double lo, H;
  std::size_t cells;
  Array<Centre> centre;
  Array<unsigned char> state;    // 0 not formed, 1 being formed, 2 formed, 3 refused memory
  std::mutex lock;
  std::condition_variable formed;
};

// An energy in the bulk of the sample: the median of the groups' median
// energies (0 when no energy is finite).
double bulk_energy(const EnergyTable &t) {
  Array<double> med;
  for (std::size_t g = 0; g + 1 < t.first.size(); ++g) {
    double finite = 0.0;
    for (long m = t.first[g]; m < t.first[g + 1]; ++m)
      if (std::isfinite(t.e[static_cast<std::size_t>(m)])) finite += t.n[static_cast<std::size_t>(m)];
    double seen = 0.0;
    for (long m = t.first[g]; m < t.first[g + 1]; ++m) {
      const std::size_t i = static_cast<std::size_t>(m);
      if (!std::isfinite(t.e[i])) continue;
      seen += t.n[i];
      if (2.0 * seen >= finite) {
        med.push_back(t.e[i]);
        break;
      }
    }
  }
  if (med.empty()) return 0.0;
  std::sort(med.begin(), med.end());
  return med[med.size() / 2];
}

void form_centre(const Series &sr, double x0, double H, Centre &ce) {
  const EnergyTable &t = *sr.t;
  const std::size_t J = static_cast<std::size_t>(t.jack);
  ce.x0 = x0;
  ce.H = H;
  const double d0 = ce.x0 - sr.beta0;
  auto near = [&](double e) { return std::isfinite(e) && std::fabs(e - sr.c) * ce.H <= far_reach; };
  double rho = 0.0, lo = INFINITY, hi = -INFINITY;
  for (const double e : t.e)
    if (near(e)) {
      rho = std::max(rho, std::fabs(e - sr.c) * ce.H);
      lo = std::min(lo, e);
      hi = std::max(hi, e);
    }
  // The shift of the near entries alone, so that their largest weight at
  // x0 is 1 however much more a far one weighs (the far ones are shifted
  // again at every evaluation).
  ce.s0 = 0.0;
  if (lo <= hi) {
    ce.s0 = std::max(-(d0 * (lo - sr.r)), -(d0 * (hi - sr.r)));
    if (!std::isfinite(ce.s0)) ce.s0 = 0.0;
  }
  // The remainder of the series after the term of order Q, bounded by
  // rho^(Q+1)/(Q+1)! e^rho.
  int Q = 0;
  for (double term = rho; Q < 40 && term * 1.65 > 0x1p-60; term *= rho / (Q + 1)) ++Q;
  ce.Q = Q;
  const std::size_t na = static_cast<std::size_t>(Q) + 4, nb = static_cast<std::size_t>(Q) + 2;
  ce.K = na + 2 * nb;
  const std::size_t K = ce.K;
  Array<double> G(J * K, 0.0);
  ce.far.clear();
  ce.far_first.assign(J + 1, 0);
  Array<double> w;
  for (std::size_t g = 0; g < J; ++g) {
    ce.far_first[g] = static_cast<long>(ce.far.size());
    const long from = t.first[g], to = t.first[g + 1];
    w.resize(static_cast<std::size_t>(to - from));
    for (long m = from; m < to; ++m) {
      const double e = t.e[static_cast<std::size_t>(m)];
      w[static_cast<std::size_t>(m - from)] = near(e) ? -(d0 * (e - sr.r)) - ce.s0 : -INFINITY;
    }
    weights_of(w.data(), w.data(), w.size());
    double *a = &G[g * K], *b = a + na, *cc = b + nb;
    for (long m = from; m < to; ++m) {
      const std::size_t i2 = static_cast<std::size_t>(m);
      const double e = t.e[i2];
      if (!near(e)) {
        ce.far.push_back(m);
        continue;
      }
      const double w0 = w[static_cast<std::size_t>(m - from)];
      if (w0 == 0.0) continue;
      const double vv = e - sr.c;
      double pa = w0 * t.n[i2], pb = w0 * t.s1[i2], pc = w0 * t.s2[i2];
      for (std::size_t p = 0; p < nb; ++p) {
        a[p] += pa;
        b[p] += pb;
        cc[p] += pc;
        pa *= vv;
        pb *= vv;
        pc *= vv;
      }
      for (std::size_t p = nb; p < na; ++p) {
        a[p] += pa;
        pa *= vv;
      }
    }
  }
  ce.far_first[J] = static_cast<long>(ce.far.size());
  ce.pre.assign((J + 1) * K, 0.0);
  ce.suf.assign((J + 2) * K, 0.0);
  for (std::size_t j = 1; j <= J; ++j)
    for (std::size_t q = 0; q < K; ++q) ce.pre[j * K + q] = ce.pre[(j - 1) * K + q] + G[(j - 1) * K + q];
  for (std::size_t j = J; j >= 1; --j)
    for (std::size_t q = 0; q < K; ++q) ce.suf[j * K + q] = ce.suf[(j + 1) * K + q] + G[(j - 1) * K + q];
}

// Centre i, formed by the first search that needs it (the others wait
// for it): its numbers depend on i alone.
const Centre &centre_at(Series &sr, std::size_t i) {
  std::unique_lock<std::mutex> hold(sr.lock);
  for (;;) {
    if (sr.state[i] == 2) return sr.centre[i];
    if (sr.state[i] == 3) throw std::bad_alloc();
    if (sr.state[i] == 0) break;
    sr.formed.wait(hold);
  }
  sr.state[i] = 1;
  hold.unlock();
  unsigned char outcome = 2;
  try {
    form_centre(sr, sr.lo + static_cast<double>(2 * i + 1) * sr.H, sr.H, sr.centre[i]);
  } catch (...) {
    outcome = 3;
  }
  hold.lock();
  sr.state[i] = outcome;
  sr.formed.notify_all();
  if (outcome == 3) throw std::bad_alloc();
  return sr.centre[i];
}

// CV and CHI of complement c.k at x and their slopes from the centre of
// x's cell; the direct evaluation where the series does not serve.
Point series_point(const Curve &c, double x) {
  Series &sr = *c.series;
  const double cell = std::floor((x - sr.lo) / (2.0 * sr.H));
  if (!(cell >= 0.0 && cell < static_cast<double>(sr.cells))) return evaluate(c, x);
  const Centre &ce = centre_at(sr, static_cast<std::size_t>(cell));
  const double h = x - ce.x0;
  if (!(std::fabs(h) <= ce.H)) return evaluate(c, x);
  const std::size_t K = ce.K, Q = static_cast<std::size_t>(ce.Q);
  const std::size_t na = Q + 4, nb = Q + 2;
  const double *P = &ce.pre[(c.k - 1) * K], *S = &ce.suf[(c.k + 1) * K];
  double mom[3 * 44 + 8];
  for (std::size_t q = 0; q < K; ++q) mom[q] = P[q] + S[q];
  const double *a = mom, *b = mom + na, *cc = b + nb;
  // t_q = (-h)^q/q!, the terms summed from the highest order down.
  double tq[44];
  tq[0] = 1.0;
  for (std::size_t q = 1; q <= Q; ++q) tq[q] = tq[q - 1] * (-h) / static_cast<double>(q);
  double A[4], B[2], C[2];
  for (std::size_t f = 0; f < 4; ++f) {
    double sum = 0.0;
    for (std::size_t q = Q + 1; q-- > 0;) sum += tq[q] * a[f + q];
    A[f] = sum;
  }
  for (std::size_t f = 0; f < 2; ++f) {
    double sb = 0.0, sc = 0.0;
    for (std::size_t q = Q + 1; q-- > 0;) {
      sb += tq[q] * b[f + q];
      sc += tq[q] * cc[f + q];
    }
    B[f] = sb;
    C[f] = sc;
  }
  // The far entries of every group but k, with the factor common to all
  // entries (exp(-h (c - r)) against the weight at x) taken out as in the
  // moments; shifted together with the moments when one of them weighs
  // more than 1.
  const EnergyTable &t = *sr.t;
  const double d0 = ce.x0 - sr.beta0;
  auto far_exponent = [&](long m) {
    const double e = t.e[static_cast<std::size_t>(m)];
    return -(d0 * (e - sr.r)) - ce.s0 - h * (e - sr.c);
  };
  const std::size_t J = static_cast<std::size_t>(t.jack);
  double top = 0.0;
  for (std::size_t g = 0; g < J; ++g) {
    if (g + 1 == c.k) continue;
    for (long j = ce.far_first[g]; j < ce.far_first[g + 1]; ++j) {
      const double ex = far_exponent(ce.far[static_cast<std::size_t>(j)]);
      if (ex > top) top = ex;
    }
  }
  // The far entries' weights, then the totals, then their central
  // moments about the mean directly (two passes, as evaluate forms
  // them), so that weight that sits far from c cancels nothing; the near
  // entries' central moments about the mean from their raw ones.
  const double scale = top > 0.0 ? std::exp(-top) : 1.0;
  Array<double> &wf = *c.scratch;
  const std::size_t nfar = ce.far.size();
  if (wf.size() < nfar) wf.resize(nfar);
  double W = scale * A[0], U1 = scale * A[1];
  double O1 = scale * B[0], O2 = scale * C[0];
  for (std::size_t j = 0; j < nfar; ++j)
    wf[j] = far_exponent(ce.far[j]) - top;
  weights_of(wf.data(), wf.data(), nfar);
  for (std::size_t g = 0; g < J; ++g) {
    if (g + 1 == c.k) continue;
    for (long j = ce.far_first[g]; j < ce.far_first[g + 1]; ++j) {
      const std::size_t i2 = static_cast<std::size_t>(ce.far[static_cast<std::size_t>(j)]);
      const double w = wf[static_cast<std::size_t>(j)];
      W += w * t.n[i2];
      U1 += (w * (t.e[i2] - sr.c)) * t.n[i2];
      O1 += w * t.s1[i2];
      O2 += w * t.s2[i2];
    }
  }
  const double delta = U1 / W;
  // The near part about delta, and the size of its terms.
  const double n2 = (A[2] - 2.0 * delta * A[1]) + (delta * delta) * A[0];
  const double n3 = ((A[3] - 3.0 * delta * A[2]) + 3.0 * (delta * delta) * A[1]) -
                    ((delta * delta) * delta) * A[0];
  const double size2 = (A[2] + 2.0 * std::fabs(delta * A[1])) + (delta * delta) * A[0];
  double c2 = scale * n2, c3 = scale * n3;
  double co = scale * (B[1] - delta * B[0]), co2 = scale * (C[1] - delta * C[0]);
  for (std::size_t g = 0; g < J; ++g) {
    if (g + 1 == c.k) continue;
    for (long j = ce.far_first[g]; j < ce.far_first[g + 1]; ++j) {
      const std::size_t i2 = static_cast<std::size_t>(ce.far[static_cast<std::size_t>(j)]);
      const double w = wf[static_cast<std::size_t>(j)];
      const double du = (t.e[i2] - sr.c) - delta;
      c2 += (w * (du * du)) * t.n[i2];
      c3 += (w * ((du * du) * du)) * t.n[i2];
      co += (w * du) * t.s1[i2];
      co2 += (w * du) * t.s2[i2];
    }
  }
  // Where the near part's raw moments cancel to below 1 % of its terms
  // against the whole, the series does not serve.
  if (!(100.0 * c2 >= scale * size2)) return evaluate(c, x);
  return point_of(*c.s, x, W, c2, c3, O1, O2, co, co2);
}

// evaluate, or the same Point again when x (to the bit) is among the
// curve's last evaluations.
Point evaluate_once(Curve &c, double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  for (int i = 0; i < c.memo_count; ++i)
    if (c.memo_x[i] == u) return c.memo_p[i];
  const Point p = c.series != nullptr ? series_point(c, x) : evaluate(c, x);
  c.memo_x[c.memo_next] = u;
  c.memo_p[c.memo_next] = p;
  c.memo_next = (c.memo_next + 1) % Curve::memo_size;
  if (c.memo_count < Curve::memo_size) ++c.memo_count;
  return p;
}

double curve_at(double x, void *ctx) {
  Curve &c = *static_cast<Curve *>(ctx);
  const Point p = evaluate_once(c, x);
  return c.which == 0 ? p.cv : p.chi;
}

double slope_at(Curve &c, double x) {
  const Point p = evaluate_once(c, x);
  return c.which == 0 ? p.dcv : p.dchi;
}
// The maximum next to the list value v0 between its neighbours a and b:
// the zero of the curve's slope where it turns from rising to falling,
// on the side of v0 the slope points to.  A value comparison cannot place
// a smooth maximum closer than about sqrt(2 eps |f/f''|), some 1e-8 for a
// broad peak; the slope passes its zero linearly and places it to the
// tolerance.  When the slope does not change sign on that side (a curve
// too ragged between list values, NaNs), Brent's maximiser on the values
// does the work.
//
// The zero is found by the Illinois variant of false position (M. Dowell
// and P. Jarratt, BIT 11 (1971) 168): the false position of the bracket,
// and the slope kept at an end that stays put twice in a row halved, so
// that both ends close in.  A false position closer than half the
// tolerance to an end moves half the tolerance away from it, so the
// bracket ends narrower than the tolerance; two steps that do not halve
// the bracket together are followed by a bisection, so that a ragged slope
// costs at most three times the steps of plain bisection.  A slope that is 0 or NaN ends
// the search where it is.
double refine(Curve &c, double a, double v0, double b, double *fmax) {
  double lo, hi, glo, ghi;
  const double g0 = slope_at(c, v0);
  if (g0 == 0.0) {
    *fmax = curve_at(v0, &c);
    return v0;
  }
  if (g0 > 0.0 && b > v0 && (ghi = slope_at(c, b)) < 0.0) {
    lo = v0;
    glo = g0;
    hi = b;
  } else if (g0 < 0.0 && a < v0 && (glo = slope_at(c, a)) > 0.0) {
    lo = a;
    hi = v0;
    ghi = g0;
  } else {
    return maximise(curve_at, &c, a, v0, b, peak_tolerance, fmax);
  }
  const double half = 0.5 * peak_tolerance;
  int kept = 0;  // +1: lo moved last, -1: hi moved last
  bool bisect = false;
  double before = hi - lo, width = hi - lo;  // the widths one and two steps back
  for (int step = 0; step < 200 && hi - lo > peak_tolerance; ++step) {
    before = width;
    width = hi - lo;
    double x = (lo * ghi - hi * glo) / (ghi - glo);
    if (bisect || !(x > lo && x < hi)) x = lo + 0.5 * width;
    if (x - lo < half)
      x = lo + half;
    else if (hi - x < half)
      x = hi - half;
    const double g = slope_at(c, x);
    if (g > 0.0) {
      lo = x;
      glo = g;
      if (kept == 1) ghi *= 0.5;
      kept = 1;
    } else if (g < 0.0) {
      hi = x;
      ghi = g;
      if (kept == -1) glo *= 0.5;
      kept = -1;
    } else {
      lo = hi = x;
    }
    // Two steps that did not halve the bracket are followed by a bisection.
    bisect = !bisect && hi - lo > 0.5 * before;
  }
  const double x = lo + 0.5 * (hi - lo);
  *fmax = curve_at(x, &c);
  return x;
}

// jackstat's error of a per-group sequence x[1..jack] about its mean.
void jack_error(const Array<double> &x, int jack, double *err) {
  *err = rova::jack_error(x.data(), jack, rova::jack_mean(x.data(), jack));
}


// Per distinct energy: the counts and the sums of O and O^2 over a set of
// groups.
struct LevelSums {
  Array<double> n, s1, s2;
};

void clear(LevelSums &a, std::size_t levels) {
  a.n.assign(levels, 0.0);
  a.s1.assign(levels, 0.0);
  a.s2.assign(levels, 0.0);
}

void add_group(LevelSums &a, const EnergyTable &t, std::size_t g) {
  for (long m = t.first[g]; m < t.first[g + 1]; ++m) {
    const std::size_t i = static_cast<std::size_t>(m);
    const std::size_t l = static_cast<std::size_t>(t.entry_level[i]);
    a.n[l] += t.n[i];
    a.s1[l] += t.s1[i];
    a.s2[l] += t.s2[i];
  }
}

// a = b + c, level by level.
void sum_into(LevelSums &a, const LevelSums &b, const LevelSums &c) {
  for (std::size_t l = 0; l < b.n.size(); ++l) {
    a.n[l] = b.n[l] + c.n[l];
    a.s1[l] = b.s1[l] + c.s1[l];
    a.s2[l] = b.s2[l] + c.s2[l];
  }
}

// A finite distinct energy of the sample next to its mean (0 when there
// is none).
double reference_energy(const EnergyTable &t) {
  double sum = 0.0, count = 0.0;
  for (std::size_t i = 0; i < t.e.size(); ++i)
    if (std::isfinite(t.e[i])) {
      sum += t.e[i] * t.n[i];
      count += t.n[i];
    }
  if (count == 0.0) return 0.0;
  const double mean = sum / count;
  double r = 0.0, best = INFINITY;
  for (const double e : t.level)
    if (std::isfinite(e) && std::fabs(e - mean) < best) {
      best = std::fabs(e - mean);
      r = e;
    }
  return r;
}

// The refinement of one curve from the list value v (NaNs for a NaN v),
// over the distinct list values in ascending order: first up the curve
// from list value to list value to the best one near v (v is the best of
// the printed lines, whose raw moments may have lost digits that these
// curves keep), then between its neighbours.
// *from is the list value it climbed to.
void refine_from(Curve &c, const Array<double> &sorted, double v, double *at, double *mx,
                 double *from = nullptr) {
  *at = NAN;
  *mx = NAN;
  if (from != nullptr) *from = NAN;
  if (std::isnan(v)) return;
  std::size_t i = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), v) -
                                           sorted.begin());
  const std::size_t n = sorted.size();
  double f = curve_at(sorted[i], &c);
  for (int dir : {1, -1}) {
    bool moved = false;
    for (;;) {
      const std::size_t j = i + static_cast<std::size_t>(dir);
      if (dir < 0 ? i == 0 : j >= n) break;
      const double g = curve_at(sorted[j], &c);
      if (!(g > f)) break;
      i = j;
      f = g;
      moved = true;
    }
    if (moved) break;
  }
  const double a = sorted[i > 0 ? i - 1 : i], b = sorted[i + 1 < n ? i + 1 : i];
  if (from != nullptr) *from = sorted[i];
  *at = refine(c, a, sorted[i], b, mx);
}

// The peaks from the items of the whole sample (`all`) and of each
// complement, which each_complement(refine) hands to refine(k, items) for
// k = 1..JACK in turn; with slots, every slot's refined peak as well.
// Each complement's refinement is an item of its own: it reads the
// shared items and writes only its own slots of at and mx, with the
// scratch of the worker it runs on (refine_complement(k, items, worker)).
template <class Complements>
Status peaks_core(const Settings &s, std::size_t J, double beta0, double r, const Items &all,
                  const Array<double> &values, const PeakTrack track[2], Peak peaks[2],
                  PeakSlots *slots, Array<double> &scratch, const rova::Execution &x,
                  Complements each_complement) {
  double lo = values[0], hi = values[0];
  for (const double u : values) {
    if (u < lo) lo = u;
    if (u > hi) hi = u;
  }
  for (int c = 0; c < 2; ++c) peaks[c] = Peak{false, false, lo, hi, NAN, NAN, NAN, NAN};
  Array<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (slots != nullptr)
    for (int c = 0; c < 2; ++c) {
      slots->at[c].assign(J + 1, NAN);
      slots->max[c].assign(J + 1, NAN);
    }
  // The whole sample: from the best list value of the printed lines, up
  // the curve to its best list value; flat when the lines' values differ
  // by no more than flat_part of the size of the curve's terms there.
  Array<long> ends;
  Curve full{&s, beta0, r, all, &scratch, &ends, 0};
  bool wanted[2] = {false, false};
  auto search = [&](int c, Curve &curve) {
    Peak &pk = peaks[c];
    const long i0 = track[c].at[0];
    if (i0 < 0) return;
    curve.which = c;
    double v0;
    refine_from(curve, sorted, values[static_cast<std::size_t>(i0)], &pk.at, &pk.max, &v0);
    if (!(v0 > lo && v0 < hi)) {
      pk.at = pk.max = NAN;
      return;
    }
    const Point p = evaluate_once(curve, v0);
    const double size = c == 0 ? std::fabs(p.cv) : std::fabs(p.o2);
    if (track[c].best[0] - track[c].least <= flat_part * size) {
      pk.at = pk.max = NAN;
      pk.flat = true;
      return;
    }
    pk.inside = wanted[c] = true;
  };
  if (rova::workers_for(x, 2) > 1) {
    // CV and CHI each on a thread, with a curve (and last evaluations) of
    // its own: the shared one only spares evaluations, never changes one.
    Array<double> scratch2;
    Array<long> ends2;
    Curve second{&s, beta0, r, all, &scratch2, &ends2, 1};
    const Status st = rova::for_each_item(x, 2, [&](long c, const rova::Run &) {
      return guard_memory([&] {
        search(static_cast<int>(c), c == 0 ? full : second);
        return rova::ok_status();
      });
    });
    if (!st.ok()) return st;
  } else {
    for (int c = 0; c < 2; ++c) search(c, full);
  }
  if (!wanted[0] && !wanted[1]) return rova::ok_status();

  // The complements k = 1..JACK, each from its own sums and its own best
  // list value.
  Array<double> at[2], mx[2];
  for (int c = 0; c < 2; ++c) {
    at[c].assign(J + 1, NAN);
    mx[c].assign(J + 1, NAN);
  }
  Array<Array<double>> wscratch;
  Array<Array<long>> wends;
  auto room = [&](int workers) {
    wscratch.resize(static_cast<std::size_t>(workers));
    wends.resize(static_cast<std::size_t>(workers));
  };
  auto refine_complement = [&](std::size_t k, const Items &items, int worker, Series *series) {
    const std::size_t w = static_cast<std::size_t>(worker);
    Curve comp{&s, beta0, r, items, &wscratch[w], &wends[w], 0, series, k};
    for (int c = 0; c < 2; ++c) {
      if (!wanted[c]) continue;
      comp.which = c;
      const long ik = track[c].at[k];
      refine_from(comp, sorted, ik < 0 ? NAN : values[static_cast<std::size_t>(ik)], &at[c][k],
                  &mx[c][k]);
    }
  };
  const Status st = each_complement(room, refine_complement);
  if (!st.ok()) return st;
  for (int c = 0; c < 2; ++c) {
    if (!wanted[c]) continue;
    Peak &pk = peaks[c];
    jack_error(at[c], static_cast<int>(J), &pk.dat);
    jack_error(mx[c], static_cast<int>(J), &pk.dmax);
    if (slots != nullptr) {
      at[c][0] = pk.at;
      mx[c][0] = pk.max;
      slots->at[c] = at[c];
      slots->max[c] = mx[c];
    }
    for (double *v : {&pk.at, &pk.dat, &pk.max, &pk.dmax})
      if (std::isnan(*v)) *v = std::numeric_limits<double>::quiet_NaN();
  }
  return rova::ok_status();
}


Status peaks_of(const Settings &s, const EnergyTable &t, double beta0, const Array<double> &values,
                const PeakTrack track[2], Peak peaks[2], PeakSlots *slots,
                const rova::Execution &x, PeakCurves curves) {
  const std::size_t J = static_cast<std::size_t>(t.jack);
  Array<double> sorted;  // the distinct list values, ascending, for the series
  const std::size_t levels = t.level.size();
  Array<double> scratch;
  const double r = reference_energy(t);

  // By distinct energy unless the tables held below would outgrow the
  // table itself.
  const std::size_t block =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(J)))));
  const std::size_t held = J / block + block + 4;
  const bool by_level = 3 * levels * held <= 5 * t.e.size();
  LevelSums whole;
  const long level_runs[2] = {0, static_cast<long>(levels)};
  Items all{t.e.data(), t.n.data(), t.s1.data(), t.s2.data(), t.first.data(), J, J};
  if (by_level) {
    clear(whole, levels);
    for (std::size_t g = 0; g < J; ++g) add_group(whole, t, g);
    all = Items{t.level.data(), whole.n.data(), whole.s1.data(), whole.s2.data(), level_runs, 1, 1};
  }

  auto complements = [&](auto room, auto refine_complement) -> Status {
    if (!by_level) {
      // The entries of every group but k: nothing to form, each
      // complement an item; on a large table, from the series about the
      // list values.
      std::unique_ptr<Series> series;
      const bool use_series =
          curves == PeakCurves::series ||
          (curves == PeakCurves::automatic && J > 1 && t.e.size() >= series_entries);
      if (use_series) {
        series.reset(new Series);
        Series &sr = *series;
        sr.t = &t;
        sr.beta0 = beta0;
        sr.r = r;
        sr.c = bulk_energy(t);
        sorted.assign(values.begin(), values.end());
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        // The grid's half cell.
        const std::size_t nv = sorted.size();
        sr.lo = sorted[0];
        const double span = sorted[nv - 1] - sorted[0];
        double gap = span;
        for (std::size_t i = 1; i < nv; ++i) gap = std::min(gap, sorted[i] - sorted[i - 1]);
        Array<double> spread;
        const std::size_t stride = std::max<std::size_t>(1, t.e.size() / 65536);
        for (std::size_t i = 0; i < t.e.size(); i += stride)
          if (std::isfinite(t.e[i])) spread.push_back(std::fabs(t.e[i] - sr.c));
        double V = 0.0;
        if (!spread.empty()) {
          const std::size_t q = (spread.size() - 1) * 999 / 1000;
          std::nth_element(spread.begin(), spread.begin() + static_cast<long>(q), spread.end());
          V = spread[q];
        }
        sr.H = V > 0.0 ? far_reach / V : span;
        sr.H = std::min(std::max(sr.H, 0.5 * gap), 0.5 * span);
        sr.cells = sr.H > 0.0 ? static_cast<std::size_t>(std::ceil(span / (2.0 * sr.H))) : 0;
        if (sr.cells > 4 * nv + 4) sr.cells = 0;  // no grid finer than the list's needs
        sr.centre.resize(sr.cells);
        sr.state.assign(sr.cells, 0);
      }
      room(rova::workers_for(x, static_cast<long>(J)));
      return rova::for_each_item(x, static_cast<long>(J), [&](long i, const rova::Run &run) {
        if (run.check()) return rova::ok_status();
        return guard_memory([&] {
          const std::size_t k = static_cast<std::size_t>(i) + 1;
          Items items = all;
          items.skip = k - 1;
          refine_complement(k, items, run.worker(), series.get());
          return rova::ok_status();
        });
      });
    }
    // By distinct energy: the groups before k (P, grown as k moves on)
    // plus the groups after it, S(k+1).  The suffixes S(j) are kept at
    // j = J+1, J+1-block, ... and formed again from there for one block of
    // k at a time, so that some 2*sqrt(JACK) tables are held and every
    // group is added about three times in all.  Each sum is formed in the
    // same order whatever the blocks: S from group JACK down, P from
    // group 1 up, a table copied where a block starts.  A block is an
    // item; on more than one thread the prefixes where the blocks start
    // are kept as well, so that a block starts from its own.
    Array<LevelSums> checkpoint(1);  // checkpoint[q] = S(J + 1 - q*block)
    clear(checkpoint[0], levels);
    {
      LevelSums S;
      clear(S, levels);
      for (std::size_t j = J; j >= 2; --j) {
        add_group(S, t, j - 1);
        if ((J + 1 - j) % block == 0) checkpoint.push_back(S);
      }
    }
    const long blocks = static_cast<long>((J + block - 1) / block);
    const int workers = rova::workers_for(x, blocks);
    room(workers);
    Array<LevelSums> before;  // before[b] = P(b*block), on more than one thread
    if (workers > 1) {
      before.resize(static_cast<std::size_t>(blocks));
      LevelSums P;
      clear(P, levels);
      for (std::size_t b = 0; b < static_cast<std::size_t>(blocks); ++b) {
        before[b] = P;
        for (std::size_t g = b * block; g < std::min(J, (b + 1) * block); ++g) add_group(P, t, g);
      }
    }
    // Per worker: P, the complement's items, S and the block's suffixes.
    struct BlockRoom {
      LevelSums P, item, S;
      Array<LevelSums> suffix;
    };
    Array<BlockRoom> wroom(static_cast<std::size_t>(workers));
    for (BlockRoom &b : wroom) {
      clear(b.P, levels);
      clear(b.item, levels);
      b.suffix.resize(block);
    }
    return rova::for_each_item(x, blocks, [&](long bi, const rova::Run &run) {
      if (run.check()) return rova::ok_status();
      return guard_memory([&] {
        BlockRoom &b = wroom[static_cast<std::size_t>(run.worker())];
        const std::size_t k0 = static_cast<std::size_t>(bi) * block + 1;
        const std::size_t k1 = std::min(k0 + block - 1, J);
        if (workers > 1) b.P = before[static_cast<std::size_t>(bi)];
        // From the checkpoint at or above k1 + 1 down to k0 + 1:
        // suffix[k - k0] = S(k + 1) for k = k0..k1.
        const std::size_t q = (J - k1) / block;
        b.S = checkpoint[q];
        for (std::size_t j = J + 1 - q * block; j > k1 + 1; --j) add_group(b.S, t, j - 2);
        for (std::size_t k = k1;; --k) {
          b.suffix[k - k0] = b.S;
          if (k == k0) break;
          add_group(b.S, t, k - 1);
        }
        for (std::size_t k = k0; k <= k1; ++k) {
          sum_into(b.item, b.P, b.suffix[k - k0]);
          refine_complement(k, Items{t.level.data(), b.item.n.data(), b.item.s1.data(),
                                     b.item.s2.data(), level_runs, 1, 1},
                            run.worker(), nullptr);
          add_group(b.P, t, k - 1);
        }
        return rova::ok_status();
      });
    });
  };
  return peaks_core(s, J, beta0, r, all, values, track, peaks, slots, scratch, x, complements);
}

// Curves whose items come from the caller, one run of ascending energies
// each: the whole sample's from worker 0's room, each complement an item
// with the room of worker 1 + its thread's worker.
Status peaks_of_items(const Settings &s, int jack, double beta0, double r, ItemsAt items,
                      void *ctx, const Array<double> &values, const PeakTrack track[2],
                      Peak peaks[2], PeakSlots *slots, const rova::Execution &x) {
  const std::size_t J = static_cast<std::size_t>(jack);
  Array<double> scratch;
  CurveItems full;
  items(ctx, 0, 0, &full);
  const long all_runs[2] = {0, static_cast<long>(full.count)};
  const Items all{full.e, full.n, full.s1, full.s2, all_runs, 1, 1, full.logw};
  auto complements = [&](auto room, auto refine_complement) {
    room(rova::workers_for(x, static_cast<long>(J)));
    return rova::for_each_item(x, static_cast<long>(J), [&](long i, const rova::Run &run) {
      if (run.check()) return rova::ok_status();
      return guard_memory([&] {
        const std::size_t k = static_cast<std::size_t>(i) + 1;
        CurveItems c;
        items(ctx, static_cast<int>(k), 1 + run.worker(), &c);
        const long runs[2] = {0, static_cast<long>(c.count)};
        refine_complement(k, Items{c.e, c.n, c.s1, c.s2, runs, 1, 1, c.logw}, run.worker(),
                          nullptr);
        return rova::ok_status();
      });
    });
  };
  return peaks_core(s, J, beta0, r, all, values, track, peaks, slots, scratch, x, complements);
}

}  // namespace

// Brent's procedure for a local minimum, applied to -f.  Each step is a
// parabola through the three best points when it falls well inside the
// bracket and moves less than half the step before last, else a golden
// section step into the larger part of the bracket; no two evaluations
// are closer than tol1.  The bracket [a, b] always holds x, the best point.
//
// tol1 = tol/3 plus four units in the last place of x: the stop comes when
// x lies within 2*tol1 of the middle of a bracket at most 4*tol1 wide, so x
// is then within tol of every point of the bracket.
double maximise(double (*f)(double, void *), void *ctx, double a, double x0, double b,
                double tol, double *fmax) {
  const double golden = 0.5 * (3.0 - std::sqrt(5.0));
  double x = x0, w = x0, v = x0;
  double fx = -f(x, ctx);
  double fw = fx, fv = fx;
  double d = 0.0, e = 0.0;
  for (int step = 0; step < 500; ++step) {
    const double m = 0.5 * (a + b);
    const double tol1 = tol / 3.0 + 4.0 * DBL_EPSILON * std::fabs(x);
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) break;
    double p = 0.0, q = 0.0, r = 0.0;
    if (std::fabs(e) > tol1) {
      r = (x - w) * (fx - fv);
      q = (x - v) * (fx - fw);
      p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0)
        p = -p;
      else
        q = -q;
      r = e;
      e = d;
    }
    if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
      d = p / q;
      const double u = x + d;
      if (u - a < tol2 || b - u < tol2) d = x < m ? tol1 : -tol1;
    } else {
      e = (x < m ? b : a) - x;
      d = golden * e;
    }
    const double u = x + (std::fabs(d) >= tol1 ? d : (d > 0.0 ? tol1 : -tol1));
    const double fu = -f(u, ctx);
    if (fu <= fx) {
      if (u < x)
        b = x;
      else
        a = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  *fmax = -fx;
  return x;
}

Status start_peaks(PeakTrack track[2], int jack) {
  return guard_memory([&] {
    for (int c = 0; c < 2; ++c) {
      track[c].best.assign(static_cast<std::size_t>(jack) + 1, 0.0);
      track[c].at.assign(static_cast<std::size_t>(jack) + 1, -1);
      track[c].least = NAN;
    }
    return rova::ok_status();
  });
}

void track_peaks(const Settings &s, PeakTrack track[2], long i, const Reweighted &rw,
                 double beta_prime) {
  const std::size_t slots = track[0].at.size();
  for (std::size_t k = 0; k < slots; ++k) {
    double v[2];
    cv_chi_of(s, k == 0 ? rw.full : rw.comp[k], beta_prime, &v[0], &v[1]);
    for (int c = 0; c < 2; ++c) {
      if (std::isnan(v[c])) continue;
      if (k == 0 && !(v[c] >= track[c].least)) track[c].least = v[c];
      if (track[c].at[k] < 0 || v[c] > track[c].best[k]) {
        track[c].best[k] = v[c];
        track[c].at[k] = i;
      }
    }
  }
}

Status find_peaks(const Settings &s, const EnergyTable &t, double beta0,
                  const Array<double> &values, const PeakTrack track[2], Peak peaks[2],
                  PeakSlots *slots, const rova::Execution &x, PeakCurves curves) {
  return guard_memory(
      [&] { return peaks_of(s, t, beta0, values, track, peaks, slots, x, curves); });
}

Status find_peaks_of(const Settings &s, int jack, double beta0, double r, ItemsAt items,
                     void *ctx, const Array<double> &values, const PeakTrack track[2],
                     Peak peaks[2], PeakSlots *slots, const rova::Execution &x) {
  return guard_memory([&] {
    return peaks_of_items(s, jack, beta0, r, items, ctx, values, track, peaks, slots, x);
  });
}
