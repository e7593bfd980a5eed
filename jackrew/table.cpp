// The used points by jackknife group and distinct energy.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formulas.h"
#include "jackrew.h"
#include "narrow.h"

namespace {

// One entry being filled.
struct Cell {
  double n, s1, s2, s4;
};

void add_point(Cell &c, double o) {
  const rova::Terms<double> t = rova::term_products(0.0, o);
  c.n += 1.0;
  c.s1 += t.O;
  c.s2 += t.O2;
  c.s4 += t.O4;
}

void push_entry(EnergyTable &t, int level, const Cell &c) {
  t.entry_level.push_back(level);
  t.e.push_back(t.level[static_cast<std::size_t>(level)]);
  t.n.push_back(c.n);
  t.s1.push_back(c.s1);
  t.s2.push_back(c.s2);
  t.s4.push_back(c.s4);
}

// The flags of the table, single and group_finite.
void mark_single(EnergyTable &t) {
  t.single = true;
  for (const double n : t.n) t.single = t.single && n == 1.0;
  t.pad = NAN;
  for (const double e : t.level)
    if (!std::isnan(e) && (std::isnan(t.pad) || std::fabs(e) < std::fabs(t.pad))) t.pad = e;
  t.group_finite.assign(static_cast<std::size_t>(t.jack), 1);
  for (std::size_t g = 0; g < static_cast<std::size_t>(t.jack); ++g) {
    for (long m = t.first[g]; m < t.first[g + 1]; ++m) {
      const std::size_t i = static_cast<std::size_t>(m);
      const double e = t.e[i];
      if (!(std::isfinite(((e * e) * e) * e) && std::isfinite(t.s1[i]) && std::isfinite(t.s2[i]) &&
            std::isfinite(t.s4[i])))
        t.group_finite[g] = 0;
    }
  }
}

// Adding 0.0 turns -0.0 into 0.0 and leaves every other value as it is.
double stored(double e) { return e + 0.0; }

// Ascending, NaNs last; points of equal energy (and NaNs among
// themselves) in input order.  The key is the energy's bits turned into
// an unsigned number of the same order (negative numbers with every bit
// flipped, positive ones with the sign bit set), every NaN above +inf, so
// that the sort compares integers.
struct Keyed {
  std::uint64_t key;
  long j;
};

std::uint64_t order_key(double e) {
  if (std::isnan(e)) return ~std::uint64_t{0};
  std::uint64_t u;
  std::memcpy(&u, &e, sizeof u);
  return (u >> 63) != 0 ? ~u : u | (std::uint64_t{1} << 63);
}

// Integer energies in a span of at most this many values, and not many
// more than there are points, are counted in arrays indexed by energy.
constexpr double max_span = 1 << 24;

// The used pairs in chunks, as doubles, from a sample kept in any width
// (sample_pairs of fastpaths.h; a copy for f64).
struct PairSource {
  const double *edat, *odat;
  SampleWidth width;
};

constexpr long chunk = 8192;

// f(j, e, o) for the pairs j = from..to in input order.
template <class F>
void each_pair(const PairSource &src, long from, long to, F f) {
  double e[chunk], o[chunk];
  for (long j0 = from; j0 <= to; j0 += chunk) {
    const long n = std::min(chunk, to - j0 + 1);
    sample_pairs(src.edat, src.odat, src.width, j0, n, e, o);
    for (long k = 0; k < n; ++k) f(j0 + k, e[k], o[k]);
  }
}

bool counted_span(const PairSource &src, long nused, double *lo, double *hi) {
  bool ok = true;
  double mn = INFINITY, mx = -INFINITY;
  each_pair(src, 1, nused, [&](long, double e, double) {
    if (!(std::fabs(e) <= 4503599627370496.0) || std::trunc(e) != e) ok = false;
    mn = std::min(mn, e);
    mx = std::max(mx, e);
  });
  if (!ok) return false;
  const double span = mx - mn + 1.0;
  if (span > max_span || span > 4.0 * static_cast<double>(nused) + 65536.0) return false;
  *lo = mn;
  *hi = mx;
  return true;
}

// The slot of energy e in the span [lo, lo + span).  counted_span checked
// every energy on one read of the caller's array; an array that changes
// meanwhile (another thread of the caller writing into it) must not make
// an index outside the span, so every slot is bounded here: the worst
// such a race can do is wrong numbers.
std::size_t slot_of(double e, double lo, std::size_t span) {
  const double x = e - lo;
  if (!(x >= 0.0)) return 0;  // NaN too
  if (!(x < static_cast<double>(span))) return span - 1;
  return static_cast<std::size_t>(x);
}

EnergyTable counted(const PairSource &src, int jack, int binw, double lo, double hi) {
  EnergyTable t;
  t.jack = jack;
  t.nused = static_cast<long>(jack) * binw;
  const std::size_t span = static_cast<std::size_t>(hi - lo) + 1;

  // The distinct energies and the index of each among them.
  Array<int> index(span, -1);
  Array<double> total(span, 0.0);
  each_pair(src, 1, t.nused,
            [&](long, double e, double) { total[slot_of(e, lo, span)] += 1.0; });
  for (std::size_t s = 0; s < span; ++s) {
    if (total[s] == 0.0) continue;
    index[s] = static_cast<int>(t.level.size());
    t.level.push_back(lo + static_cast<double>(s));
  }
  // Every slot has a level, the nearest one met below (or the first), so
  // that an energy the counting did not see, which only an array changed
  // between the passes can give, still has a level in range.
  for (std::size_t s = 0, last = 0; s < span; ++s) {
    if (index[s] >= 0)
      last = static_cast<std::size_t>(index[s]);
    else
      index[s] = static_cast<int>(last);
  }

  // Group by group: the cells of the energies met, then the entries in
  // ascending energy (a scan of the span when it is short, else a sort
  // of the energies met).
  Array<Cell> cell(span, Cell{0.0, 0.0, 0.0, 0.0});
  Array<std::size_t> met;
  t.first.push_back(0);
  for (long g = 0; g < jack; ++g) {
    met.clear();
    each_pair(src, g * binw + 1, (g + 1) * binw, [&](long, double e, double o) {
      const std::size_t s = slot_of(e, lo, span);
      if (cell[s].n == 0.0) met.push_back(s);
      add_point(cell[s], o);
    });
    if (span <= 8 * met.size()) {
      for (std::size_t s = 0; s < span; ++s) {
        if (cell[s].n == 0.0) continue;
        push_entry(t, index[s], cell[s]);
        cell[s] = Cell{0.0, 0.0, 0.0, 0.0};
      }
    } else {
      std::sort(met.begin(), met.end());
      for (const std::size_t s : met) {
        push_entry(t, index[s], cell[s]);
        cell[s] = Cell{0.0, 0.0, 0.0, 0.0};
      }
    }
    t.first.push_back(static_cast<long>(t.e.size()));
  }
  return t;
}

}  // namespace

namespace {

// The table sorted group by group: the keys of one group at a time (its
// pairs' energies in ascending order, input order within an energy), so
// that nothing beyond the sample, the table and one group's keys is held.
// Each group is sorted twice, once to count its entries and once to fill
// them in place; the distinct energies then come from merging the groups'
// ascending runs.
EnergyTable sorted_table(const double *edat, const double *odat, int jack, int binw,
                         const rova::Execution &x) {
  EnergyTable t;
  t.jack = jack;
  t.nused = static_cast<long>(jack) * binw;
  const std::size_t groups = static_cast<std::size_t>(jack);
  const std::size_t width = static_cast<std::size_t>(binw);

  // The groups are sorted on x's threads, each with the keys of its
  // worker; a group's entries depend on its own pairs alone.
  const int workers = rova::workers_for(x, jack);
  Array<Array<Keyed>> keys(static_cast<std::size_t>(workers));
  for (Array<Keyed> &k : keys) k.resize(width);
  auto sort_group = [&](std::size_t g, Array<Keyed> &key) {
    for (std::size_t j = 0; j < width; ++j) {
      const long pos = static_cast<long>(g * width + j + 1);
      key[j] = {order_key(stored(edat[pos])), pos};
    }
    std::sort(key.begin(), key.end(), [](const Keyed &a, const Keyed &b) {
      return a.key < b.key || (a.key == b.key && a.j < b.j);
    });
  };
  auto each_group = [&](auto f) {
    const Status st = rova::for_each_item(x, jack, [&](long g, const rova::Run &run) {
      return guard_memory([&] {
        f(static_cast<std::size_t>(g), keys[static_cast<std::size_t>(run.worker())]);
        return rova::ok_status();
      });
    });
    if (!st.ok()) throw std::bad_alloc();
  };
  // A new entry starts at every energy that differs from the one before
  // (every NaN is an entry of its own).
  Array<long> count(groups, 0);
  each_group([&](std::size_t g, Array<Keyed> &key) {
    sort_group(g, key);
    long c = 0;
    for (std::size_t i = 0; i < width; ++i)
      c += i == 0 || !(stored(edat[key[i].j]) == stored(edat[key[i - 1].j])) ? 1 : 0;
    count[g] = c;
  });
  t.first.assign(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g) t.first[g + 1] = t.first[g] + count[g];
  const std::size_t entries = static_cast<std::size_t>(t.first[groups]);
  for (auto *v : {&t.e, &t.n, &t.s1, &t.s2, &t.s4}) v->assign(entries, 0.0);
  t.entry_level.assign(entries, 0);
  // Each energy is read once here, and the entry index is bounded by the
  // group's count of the first sort: a caller's array that changes between
  // the two sorts gives wrong numbers, never a write out of the table.
  each_group([&](std::size_t g, Array<Keyed> &key) {
    sort_group(g, key);
    const std::size_t m0 = static_cast<std::size_t>(t.first[g]);
    const std::size_t mlast = static_cast<std::size_t>(t.first[g + 1]) - 1;
    std::size_t m = m0;
    double before = 0.0;
    for (std::size_t i = 0; i < width; ++i) {
      const double e = stored(edat[key[i].j]);
      if (i > 0 && !(e == before) && m < mlast) ++m;
      before = e;
      t.e[m] = e;
      const rova::Terms<double> p = rova::term_products(0.0, odat[key[i].j]);
      t.n[m] += 1.0;
      t.s1[m] += p.O;
      t.s2[m] += p.O2;
      t.s4[m] += p.O4;
    }
  });
  keys = Array<Array<Keyed>>();

  // The distinct energies: the groups' runs of energies that are not NaN
  // merged in ascending order (a heap of the runs' next entries), then one
  // for each NaN entry, group by group, which is input order.
  Array<std::size_t> end(groups), at(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    std::size_t hi = static_cast<std::size_t>(t.first[g + 1]);
    while (hi > static_cast<std::size_t>(t.first[g]) && std::isnan(t.e[hi - 1])) --hi;
    end[g] = hi;
    at[g] = static_cast<std::size_t>(t.first[g]);
  }
  Array<std::size_t> heap;
  heap.reserve(groups);
  auto later = [&](std::size_t a, std::size_t b) { return t.e[at[a]] > t.e[at[b]]; };
  for (std::size_t g = 0; g < groups; ++g)
    if (at[g] < end[g]) heap.push_back(g);
  std::make_heap(heap.begin(), heap.end(), later);
  int level = -1;
  double last = 0.0;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const std::size_t g = heap.back();
    const std::size_t i = at[g]++;
    if (level < 0 || !(t.e[i] == last)) ++level;
    last = t.e[i];
    t.entry_level[i] = level;
    if (at[g] < end[g])
      std::push_heap(heap.begin(), heap.end(), later);
    else
      heap.pop_back();
  }
  for (std::size_t g = 0; g < groups; ++g)
    for (std::size_t i = end[g]; i < static_cast<std::size_t>(t.first[g + 1]); ++i)
      t.entry_level[i] = ++level;
  t.level.assign(static_cast<std::size_t>(level + 1), 0.0);
  for (std::size_t i = 0; i < entries; ++i)
    t.level[static_cast<std::size_t>(t.entry_level[i])] = t.e[i];
  return t;
}

// f() into *t, or an empty *t and no_memory().
template <class F>
Status filled(EnergyTable *t, F f) {
  const Status st = guard_memory([&] {
    *t = f();
    mark_single(*t);
    return rova::ok_status();
  });
  if (!st.ok()) *t = EnergyTable{};
  return st;
}

}  // namespace

Status build_table_sorted(const double *edat, const double *odat, int jack, int binw,
                          EnergyTable *t, const rova::Execution &x) {
  return filled(t, [&] { return sorted_table(edat, odat, jack, binw, x); });
}

Status build_table(const double *edat, const double *odat, int jack, int binw, EnergyTable *t,
                   const rova::Execution &x) {
  const long nused = static_cast<long>(jack) * binw;
  const PairSource src{edat, odat, SampleWidth::f64};
  double lo, hi;
  if (counted_span(src, nused, &lo, &hi))
    return filled(t, [&] { return counted(src, jack, binw, lo, hi); });
  return build_table_sorted(edat, odat, jack, binw, t, x);
}

Status build_table_narrow(const double *edat, const double *odat, SampleWidth width, int jack,
                          int binw, EnergyTable *t, bool *counted_here) {
  const long nused = static_cast<long>(jack) * binw;
  const PairSource src{edat, odat, width};
  double lo, hi;
  *counted_here = counted_span(src, nused, &lo, &hi);
  if (!*counted_here) return rova::ok_status();
  return filled(t, [&] { return counted(src, jack, binw, lo, hi); });
}
