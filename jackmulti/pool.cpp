// The runs' tables pooled by group and distinct energy, and the free
// energies of every jackknife slot.
#include <algorithm>
#include <cmath>

#include "formulas.h"
#include "memory.h"
#include "multi.h"

namespace multi {

namespace {

template <class T>
bool get(T **p, std::size_t count, bool zeroed = false) {
  *p = rova::allocate_array<T>(count, zeroed);
  return *p != nullptr;
}

// The index of e among the ascending distinct values level[0..L-1].
long index_of(const double *level, long L, double e) {
  return static_cast<long>(std::lower_bound(level, level + L, e) - level);
}

}  // namespace

void slot_counts(const Pool &p, int k, double *c);

namespace {

// p->ref from the whole sample's counts, formed into a block of its own.
bool set_reference(Pool *p) {
  double *c = nullptr;
  if (!get(&c, static_cast<std::size_t>(p->nlevel) + 1)) return false;
  slot_counts(*p, 0, c);
  p->ref = p->nlevel > 0 ? solve_reference(p->nlevel, p->level, c) : 0.0;
  rova::release(c);
  return true;
}

}  // namespace

void free_pool(Pool *p) {
  for (double *d : {p->level, p->n, p->n2, p->s1, p->s2, p->s4, p->beta, p->size, p->csize})
    rova::release(d);
  rova::release(p->first);
  rova::release(p->lev);
  rova::release(p->nused);
  *p = Pool{};
}

Status build_pool(const RunInput *runs, int R, int jack, Pool *p) {
  *p = Pool{};
  p->runs = R;
  p->jack = jack;
  const std::size_t r = static_cast<std::size_t>(R);
  std::size_t levels = 0;
  for (int t = 0; t < R; ++t) levels += runs[t].t->level.size();
  long **map = nullptr;  // per run: its level index -> pooled level index
  long *cursor = nullptr;
  bool ok = get(&p->level, levels + 1) && get(&p->first, static_cast<std::size_t>(jack) + 1) &&
            get(&p->beta, r) && get(&p->size, r) && get(&p->csize, r) && get(&p->nused, r) &&
            get(&map, r, true) && get(&cursor, r);
  for (int t = 0; ok && t < R; ++t) ok = get(&map[t], runs[t].t->level.size() + 1);
  if (!ok) {
    if (map != nullptr)
      for (int t = 0; t < R; ++t) rova::release(map[t]);
    rova::release(map);
    rova::release(cursor);
    free_pool(p);
    return rova::no_memory();
  }

  // The distinct energies of all runs.
  long L = 0;
  for (int t = 0; t < R; ++t)
    for (const double e : runs[t].t->level) p->level[L++] = e;
  std::sort(p->level, p->level + L);
  L = static_cast<long>(std::unique(p->level, p->level + L) - p->level);
  p->nlevel = L;
  for (int t = 0; t < R; ++t) {
    const Array<double> &lv = runs[t].t->level;
    for (std::size_t i = 0; i < lv.size(); ++i) map[t][i] = index_of(p->level, L, lv[i]);
    const double inv = 1.0 / runs[t].g;
    p->beta[t] = runs[t].beta;
    p->nused[t] = static_cast<long>(jack) * runs[t].binw;
    p->size[t] = static_cast<double>(p->nused[t]) * inv;
    p->csize[t] = static_cast<double>(static_cast<long>(jack - 1) * runs[t].binw) * inv;
  }

  // Group by group, the runs' entries merged by energy (each run's are
  // ascending): first counted, then filled.
  for (int pass = 0; pass < 2 && ok; ++pass) {
    long m = 0;
    for (int g = 0; g < jack; ++g) {
      p->first[g] = m;
      for (int t = 0; t < R; ++t) cursor[t] = runs[t].t->first[static_cast<std::size_t>(g)];
      for (;;) {
        long lowest = L;
        for (int t = 0; t < R; ++t) {
          const EnergyTable &tb = *runs[t].t;
          if (cursor[t] < tb.first[static_cast<std::size_t>(g) + 1])
            lowest = std::min(lowest,
                              map[t][tb.entry_level[static_cast<std::size_t>(cursor[t])]]);
        }
        if (lowest == L) break;
        double n = 0.0, n2 = 0.0, s1 = 0.0, s2 = 0.0, s4 = 0.0;
        for (int t = 0; t < R; ++t) {
          const EnergyTable &tb = *runs[t].t;
          const std::size_t i = static_cast<std::size_t>(cursor[t]);
          if (cursor[t] < tb.first[static_cast<std::size_t>(g) + 1] &&
              map[t][tb.entry_level[i]] == lowest) {
            const double inv = 1.0 / runs[t].g;
            n += tb.n[i] * inv;
            n2 += tb.n[i] * (inv * inv);
            s1 += tb.s1[i] * inv;
            s2 += tb.s2[i] * inv;
            s4 += tb.s4[i] * inv;
            ++cursor[t];
          }
        }
        if (pass == 1) {
          const std::size_t j = static_cast<std::size_t>(m);
          p->lev[j] = lowest;
          p->n[j] = n;
          p->n2[j] = n2;
          p->s1[j] = s1;
          p->s2[j] = s2;
          p->s4[j] = s4;
        }
        ++m;
      }
    }
    p->first[jack] = m;
    if (pass == 0) {
      p->nentry = m;
      const std::size_t e = static_cast<std::size_t>(m) + 1;
      ok = get(&p->lev, e) && get(&p->n, e) && get(&p->n2, e) && get(&p->s1, e) &&
           get(&p->s2, e) && get(&p->s4, e);
    }
  }
  for (int t = 0; t < R; ++t) rova::release(map[t]);
  rova::release(map);
  rova::release(cursor);
  ok = ok && set_reference(p);
  if (!ok) {
    free_pool(p);
    return rova::no_memory();
  }
  return rova::ok_status();
}

Status start_pool(int R, int jack, Pool *p) {
  *p = Pool{};
  p->runs = R;
  p->jack = jack;
  const std::size_t r = static_cast<std::size_t>(R);
  if (!get(&p->first, static_cast<std::size_t>(jack) + 1, true) || !get(&p->beta, r, true) ||
      !get(&p->size, r, true) || !get(&p->csize, r, true) || !get(&p->nused, r, true) ||
      !get(&p->level, 1) || !get(&p->lev, 1) || !get(&p->n, 1) || !get(&p->n2, 1) ||
      !get(&p->s1, 1) || !get(&p->s2, 1) || !get(&p->s4, 1)) {
    free_pool(p);
    return rova::no_memory();
  }
  return rova::ok_status();
}

// build_pool adds, entry by entry, the terms of the runs in run order to
// sums that start from 0.0; a pool of one run holds exactly its terms
// (0.0 + term).  Folding the pools of runs 0, 1, 2, ... in that order adds
// the same terms in the same order, so the pool folded run by run is
// build_pool's bit for bit, while only one run's table is held at a time.
Status fold_run(Pool *acc, const Pool &one, int r) {
  const long La = acc->nlevel, Lb = one.nlevel;
  const int jack = acc->jack;
  Pool out = *acc;
  out.level = nullptr;
  out.lev = nullptr;
  out.n = out.n2 = out.s1 = out.s2 = out.s4 = nullptr;
  out.first = nullptr;
  long *ma = nullptr, *mb = nullptr;
  auto done = [&](bool ok) {
    rova::release(ma);
    rova::release(mb);
    ok = ok && set_reference(&out);
    if (!ok) {
      for (double *d : {out.level, out.n, out.n2, out.s1, out.s2, out.s4}) rova::release(d);
      rova::release(out.lev);
      rova::release(out.first);
      return rova::no_memory();
    }
    for (double *d : {acc->level, acc->n, acc->n2, acc->s1, acc->s2, acc->s4}) rova::release(d);
    rova::release(acc->lev);
    rova::release(acc->first);
    *acc = out;
    return rova::ok_status();
  };
  const std::size_t lv = static_cast<std::size_t>(La + Lb) + 1;
  if (!get(&out.level, lv) || !get(&ma, static_cast<std::size_t>(La) + 1) ||
      !get(&mb, static_cast<std::size_t>(Lb) + 1) ||
      !get(&out.first, static_cast<std::size_t>(jack) + 1))
    return done(false);
  // The union of the energies, both lists ascending.
  long L = 0;
  for (long i = 0, j = 0; i < La || j < Lb;) {
    const double a = i < La ? acc->level[i] : INFINITY, b = j < Lb ? one.level[j] : INFINITY;
    const double e = j >= Lb || (i < La && a <= b) ? a : b;
    if (i < La && a == e) ma[i++] = L;
    if (j < Lb && b == e) mb[j++] = L;
    out.level[L++] = e;
  }
  out.nlevel = L;
  // The entries, group by group, merged by energy: counted, then filled.
  for (int pass = 0; pass < 2; ++pass) {
    long m = 0;
    for (int g = 0; g < jack; ++g) {
      out.first[g] = m;
      long i = acc->first[g], j = one.first[g];
      const long ie = acc->first[g + 1], je = one.first[g + 1];
      while (i < ie || j < je) {
        const long la = i < ie ? ma[acc->lev[i]] : L, lb = j < je ? mb[one.lev[j]] : L;
        const long at = la < lb ? la : lb;
        if (pass == 1) {
          const std::size_t k = static_cast<std::size_t>(m);
          out.lev[k] = at;
          out.n[k] = 0.0;
          out.n2[k] = 0.0;
          out.s1[k] = 0.0;
          out.s2[k] = 0.0;
          out.s4[k] = 0.0;
          if (la == at) {
            out.n[k] = acc->n[i];
            out.n2[k] = acc->n2[i];
            out.s1[k] = acc->s1[i];
            out.s2[k] = acc->s2[i];
            out.s4[k] = acc->s4[i];
          }
          if (lb == at) {
            out.n[k] += one.n[j];
            out.n2[k] += one.n2[j];
            out.s1[k] += one.s1[j];
            out.s2[k] += one.s2[j];
            out.s4[k] += one.s4[j];
          }
        }
        if (la == at) ++i;
        if (lb == at) ++j;
        ++m;
      }
    }
    out.first[jack] = m;
    if (pass == 0) {
      out.nentry = m;
      const std::size_t e = static_cast<std::size_t>(m) + 1;
      if (!get(&out.lev, e) || !get(&out.n, e) || !get(&out.n2, e) || !get(&out.s1, e) ||
          !get(&out.s2, e) || !get(&out.s4, e))
        return done(false);
    }
  }
  out.beta[r] = one.beta[0];
  out.size[r] = one.size[0];
  out.csize[r] = one.csize[0];
  out.nused[r] = one.nused[0];
  return done(true);
}

void slot_counts(const Pool &p, int k, double *c) {
  for (long l = 0; l < p.nlevel; ++l) c[l] = 0.0;
  for (int g = 0; g < p.jack; ++g) {
    if (g == k - 1) continue;
    for (long m = p.first[g]; m < p.first[g + 1]; ++m) c[p.lev[m]] += p.n[m];
  }
}

void free_solution(Solution *sol) {
  rova::release(sol->f);
  rova::release(sol->h);
  rova::release(sol->lnD);
  *sol = Solution{};
}

// The complements start from the solution of the whole sample, which
// differs from theirs by about an error bar: Newton's method then takes a
// step or two.  Each complement is an item of its own (its counts, its
// solve, its denominators), so the threads change nothing but the time.
// The denominators are kept for every slot when they fit in a few
// megabytes, else formed again where they are needed.
Status solve_all(const Pool &p, Solution *sol, const rova::Execution &x,
                 const char *const *names) {
  *sol = Solution{};
  sol->runs = p.runs;
  sol->jack = p.jack;
  const std::size_t R = static_cast<std::size_t>(p.runs);
  const std::size_t slots = static_cast<std::size_t>(p.jack) + 1;
  const std::size_t L = static_cast<std::size_t>(p.nlevel);
  const int workers = rova::workers_for(x, static_cast<long>(slots) - 1);
  double *c = nullptr;  // per worker: the counts of its slot
  SolveInfo *infos = nullptr;
  auto done = [&](const Status &st) {
    rova::release(c);
    rova::release(infos);
    if (!st.ok()) free_solution(sol);
    return st;
  };
  if (!get(&sol->f, slots * R, true) || !get(&sol->h, slots * R, true) ||
      !get(&c, (L + 1) * static_cast<std::size_t>(workers)) || !get(&infos, slots, true))
    return done(rova::no_memory());
  if (slots * L <= (std::size_t{1} << 20) && !get(&sol->lnD, slots * L + 1))
    return done(rova::no_memory());
  bool empty_complements = true;  // one group: a complement holds no pair
  for (std::size_t t = 0; t < R; ++t) empty_complements = empty_complements && !(p.csize[t] > 0.0);
  auto solve_slot = [&](std::size_t k, double *counts) {
    double *f = sol->f + k * R, *h = sol->h + k * R;
    if (k > 0 && empty_complements) {
      // As jackstat's complements of no pair: NaN, and every value from
      // them NaN.
      for (std::size_t t = 0; t < R; ++t) f[t] = h[t] = NAN;
      if (sol->lnD != nullptr)
        for (std::size_t l = 0; l < L; ++l) sol->lnD[k * L + l] = NAN;
      infos[k] = SolveInfo{0, 0, 0.0};
      return rova::ok_status();
    }
    if (k > 0)
      for (std::size_t t = 0; t < R; ++t) h[t] = sol->h[t];
    slot_counts(p, static_cast<int>(k), counts);
    const double *n = k == 0 ? p.size : p.csize;
    const Status st = solve_about(p.runs, p.beta, n, p.nlevel, p.level, counts, p.ref, h,
                                  solve_tolerance, &infos[k], names);
    if (!st.ok()) return st;
    // f as solve_free_energies forms it from h.
    for (std::size_t t = 0; t < R; ++t) f[t] = h[t] + (p.beta[t] - p.beta[0]) * p.ref;
    if (sol->lnD != nullptr)
      log_denominators(p.runs, p.beta, n, h, p.nlevel, p.level, p.ref, sol->lnD + k * L);
    return rova::ok_status();
  };
  Status st = solve_slot(0, c);
  if (!st.ok()) return done(st);
  st = rova::for_each_item(x, static_cast<long>(slots) - 1, [&](long i, const rova::Run &run) {
    return solve_slot(static_cast<std::size_t>(i) + 1,
                      c + static_cast<std::size_t>(run.worker()) * (L + 1));
  });
  if (!st.ok()) return done(st);
  sol->worst = SolveInfo{0, 0, 0.0};
  for (std::size_t k = 0; k < slots; ++k) {
    sol->worst.newton_steps = std::max(sol->worst.newton_steps, infos[k].newton_steps);
    sol->worst.plain_steps = std::max(sol->worst.plain_steps, infos[k].plain_steps);
    sol->worst.residual = std::max(sol->worst.residual, infos[k].residual);
  }
  return done(rova::ok_status());
}

double slot_error(const double *x, int jack, int stride, int r, double *buf) {
  for (int k = 1; k <= jack; ++k) buf[k] = x[k * stride + r];
  return rova::jack_error(buf, jack, rova::jack_mean(buf, jack));
}

}  // namespace multi
