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
#include <limits>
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

struct Curve {
  const Settings *s;
  double beta0, r;
  Items items;
  Array<double> *scratch;  // the live items' exponents and weights
  int which;                  // 0 CV, 1 CHI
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
  // The weights of the live items, run by run in the order of the sums;
  // both passes below walk the same stretches with the same skips, so
  // that weight m belongs to the m-th item they meet.
  Array<double> &w = *c.scratch;
  const std::size_t most = static_cast<std::size_t>(it.first[it.runs] - it.first[0]);
  if (w.size() < most) w.resize(most);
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
  // f(i, m) for the m-th live item i (count 0 passed over), in run order.
  auto each_live = [&](auto f) {
    std::size_t m = 0;
    for (std::size_t r = 0; r < it.runs; ++r) {
      if (r == it.skip) continue;
      long from, to, hi, end;
      stretch(r, &from, &to, &hi, &end);
      for (long i = from; i < to; ++i)
        if (it.n[i] != 0.0) f(i, m++, false);
      for (long i = hi; i < end; ++i)
        if (it.n[i] != 0.0) f(i, m++, true);
    }
    return m;
  };
  const std::size_t count = each_live([&](long i, std::size_t m, bool nan) {
    w[m] = nan ? NAN : exponent(i) - xmax;
  });
  weights_of(w.data(), w.data(), count);
  double W = 0.0, U = 0.0, O1 = 0.0, O2 = 0.0;
  each_live([&](long i, std::size_t m, bool) {
    W += w[m] * it.n[i];
    U += (w[m] * (it.e[i] - c.r)) * it.n[i];
    O1 += w[m] * it.s1[i];
    O2 += w[m] * it.s2[i];
  });
  const double mean = U / W;
  double c2 = 0.0, c3 = 0.0, co = 0.0, co2 = 0.0;
  each_live([&](long i, std::size_t m, bool) {
    const double du = (it.e[i] - c.r) - mean;
    c2 += (w[m] * (du * du)) * it.n[i];
    c3 += (w[m] * ((du * du) * du)) * it.n[i];
    co += (w[m] * du) * it.s1[i];
    co2 += (w[m] * du) * it.s2[i];
  });
  const Settings &st = *c.s;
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

// evaluate, or the same Point again when x (to the bit) is among the
// curve's last evaluations.
Point evaluate_once(Curve &c, double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  for (int i = 0; i < c.memo_count; ++i)
    if (c.memo_x[i] == u) return c.memo_p[i];
  const Point p = evaluate(c, x);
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
                  PeakSlots *slots, Array<double> &scratch, Complements each_complement) {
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
  Curve full{&s, beta0, r, all, &scratch, 0};
  bool wanted[2] = {false, false};
  for (int c = 0; c < 2; ++c) {
    Peak &pk = peaks[c];
    const long i0 = track[c].at[0];
    if (i0 < 0) continue;
    full.which = c;
    double v0;
    refine_from(full, sorted, values[static_cast<std::size_t>(i0)], &pk.at, &pk.max, &v0);
    if (!(v0 > lo && v0 < hi)) {
      pk.at = pk.max = NAN;
      continue;
    }
    const Point p = evaluate_once(full, v0);
    const double size = c == 0 ? std::fabs(p.cv) : std::fabs(p.o2);
    if (track[c].best[0] - track[c].least <= flat_part * size) {
      pk.at = pk.max = NAN;
      pk.flat = true;
      continue;
    }
    pk.inside = wanted[c] = true;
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
  auto room = [&](int workers) { wscratch.resize(static_cast<std::size_t>(workers)); };
  auto refine_complement = [&](std::size_t k, const Items &items, int worker) {
    const std::size_t w = static_cast<std::size_t>(worker);
    Curve comp{&s, beta0, r, items, &wscratch[w], 0};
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
    for (double *x : {&pk.at, &pk.dat, &pk.max, &pk.dmax})
      if (std::isnan(*x)) *x = std::numeric_limits<double>::quiet_NaN();
  }
  return rova::ok_status();
}


Status peaks_of(const Settings &s, const EnergyTable &t, double beta0, const Array<double> &values,
                const PeakTrack track[2], Peak peaks[2], PeakSlots *slots,
                const rova::Execution &x) {
  const std::size_t J = static_cast<std::size_t>(t.jack);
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
      // complement an item.
      room(rova::workers_for(x, static_cast<long>(J)));
      return rova::for_each_item(x, static_cast<long>(J), [&](long i, const rova::Run &run) {
        if (run.check()) return rova::ok_status();
        return guard_memory([&] {
          const std::size_t k = static_cast<std::size_t>(i) + 1;
          Items items = all;
          items.skip = k - 1;
          refine_complement(k, items, run.worker());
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
                            run.worker());
          add_group(b.P, t, k - 1);
        }
        return rova::ok_status();
      });
    });
  };
  return peaks_core(s, J, beta0, r, all, values, track, peaks, slots, scratch, complements);
}

// Curves whose items come from the caller, one run of ascending energies
// each.
Status peaks_of_items(const Settings &s, int jack, double beta0, double r, ItemsAt items,
                      void *ctx, const Array<double> &values, const PeakTrack track[2],
                      Peak peaks[2], PeakSlots *slots) {
  const std::size_t J = static_cast<std::size_t>(jack);
  Array<double> scratch;
  CurveItems full;
  items(ctx, 0, &full);
  const long all_runs[2] = {0, static_cast<long>(full.count)};
  const Items all{full.e, full.n, full.s1, full.s2, all_runs, 1, 1, full.logw};
  // The caller's items stay valid only until its next call: one complement
  // after the other.
  auto complements = [&](auto room, auto refine_complement) {
    room(1);
    for (std::size_t k = 1; k <= J; ++k) {
      CurveItems c;
      items(ctx, static_cast<int>(k), &c);
      const long runs[2] = {0, static_cast<long>(c.count)};
      refine_complement(k, Items{c.e, c.n, c.s1, c.s2, runs, 1, 1, c.logw}, 0);
    }
    return rova::ok_status();
  };
  return peaks_core(s, J, beta0, r, all, values, track, peaks, slots, scratch, complements);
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
                  PeakSlots *slots, const rova::Execution &x) {
  return guard_memory([&] { return peaks_of(s, t, beta0, values, track, peaks, slots, x); });
}

Status find_peaks_of(const Settings &s, int jack, double beta0, double r, ItemsAt items,
                     void *ctx, const Array<double> &values, const PeakTrack track[2],
                     Peak peaks[2], PeakSlots *slots) {
  return guard_memory(
      [&] { return peaks_of_items(s, jack, beta0, r, items, ctx, values, track, peaks, slots); });
}
