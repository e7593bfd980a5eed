// combine.cpp - one set of runs from the samples to the curve, the peaks
// and the crossings of the Binder ratio: what jackmulti prints and what
// the library's callers get, computed once.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "jacktau.h"
#include "memory.h"
#include "multi.h"
#include "narrow.h"

namespace multi {

namespace {

// Room for slot_sums and its kin over the levels of one or two pools.
double *scratch_for(const Pool &a, const Pool *b) {
  long L = a.nlevel;
  if (b != nullptr && b->nlevel > L) L = b->nlevel;
  return rova::allocate_array<double>(6 * static_cast<std::size_t>(L) + 2);
}

// The jackknife's moment and estimator arrays, handles over [1..jack], in
// one block.
struct GroupArrays {
  double *block = nullptr;
  Moments mom;
  Estimators est;
  double *wsum;
};

bool group_arrays(int jack, GroupArrays *a) {
  const std::size_t len = static_cast<std::size_t>(jack) + 1;
  a->block = rova::allocate_array<double>(18 * len, true);
  if (a->block == nullptr) return false;
  double *p[18];
  for (std::size_t i = 0; i < 18; ++i) p[i] = a->block + i * len;
  a->mom = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
  a->est = {p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16]};
  a->wsum = p[17];
  return true;
}

// The items of the peak searches: room for 4*nlevel doubles per worker
// of find_peaks_of (worker 0 the whole sample's, kept through the call).
struct Curves {
  const Pool *pool;
  const Solution *sol;
  double *room;
};

void curve_items(void *ctx, int slot, int worker, CurveItems *out) {
  const Curves &c = *static_cast<Curves *>(ctx);
  const std::size_t width = 4 * static_cast<std::size_t>(c.pool->nlevel);
  slot_items(*c.pool, *c.sol, slot, c.room + static_cast<std::size_t>(worker) * width, out);
}

// The threads of the peak searches: x's, but no more than keep the
// complements' rooms (4*nlevel doubles each) within the larger of 64 MiB
// and the pool's own entries (six numbers each).  Where nearly every
// energy is its own level a room is as large as the pool, and the search
// takes fewer threads rather than a copy of the pool per core; the
// results do not depend on the count.
rova::Execution peak_execution(const Pool &p, const rova::Execution &x) {
  rova::Execution px = x;
  const double room = 32.0 * static_cast<double>(p.nlevel);
  double budget = 48.0 * static_cast<double>(p.nentry);
  if (budget < 64.0 * 1024 * 1024) budget = 64.0 * 1024 * 1024;
  const double most = room > 0.0 ? budget / room : 1.0;
  const int n = rova::thread_count(x.threads);
  px.threads = most < static_cast<double>(n) ? (most < 1.0 ? 1 : static_cast<int>(most)) : n;
  return px;
}


// Per-worker working rows of `width` doubles each, in one block.
struct WorkerRows {
  double *block = nullptr;
  std::size_t width = 0;
  double *row(int worker) const { return block + static_cast<std::size_t>(worker) * width; }
};

bool worker_rows(int workers, std::size_t width, WorkerRows *w) {
  w->width = width;
  w->block = rova::allocate_array<double>(static_cast<std::size_t>(workers) * width);
  return w->block != nullptr;
}

// The most beta' values whose sums for every slot are held at once.
std::size_t round_of(std::size_t nv, std::size_t nslot) {
  std::size_t r = (std::size_t{1} << 18) / nslot;
  if (r < 64) r = 64;
  return nv < r ? nv : r;
}

// The sums of every slot k = 0..jack at v[0..count-1] into
// sums[k*count + i].  An item is one slot (its denominators formed once
// for all the values when they are not kept) or, when they are kept, one
// slot on a stretch of the values; every sum is that of slot_sums_with,
// whichever thread forms it.
Status all_slot_sums(const Pool &p, const Solution &sol, const double *v, long count,
                     const rova::Execution &x, WeightedSums *sums) {
  const long nslot = static_cast<long>(p.jack) + 1;
  long pieces = 1;
  if (sol.lnD != nullptr) {
    const long want = 4L * rova::thread_count(x.threads);
    pieces = (want + nslot - 1) / nslot;
    if (pieces > count) pieces = count;
    if (pieces < 1) pieces = 1;
  }
  const long stretch = (count + pieces - 1) / pieces;
  const long items = nslot * pieces;
  const std::size_t L = static_cast<std::size_t>(p.nlevel);
  WorkerRows rows;
  if (!worker_rows(rova::workers_for(x, items), 5 * L + 2, &rows)) return rova::no_memory();
  const Status st = rova::for_each_item(x, items, [&](long item, const rova::Run &run) {
    const int k = static_cast<int>(item / pieces);
    const long from = (item % pieces) * stretch;
    const long n = count - from < stretch ? count - from : stretch;
    if (n <= 0) return rova::ok_status();
    double *w = rows.row(run.worker());
    const double *lnD = slot_denominators(p, sol, k, w + 4 * L + 1);
    slot_sums_with(p, k, lnD, v + from, n, w, sums + k * count + from, &run);
    return rova::ok_status();
  });
  rova::release(rows.block);
  return st;
}
}  // namespace

Status start_set(int R, RunSet *set) {
  *set = RunSet{};
  set->R = R;
  const std::size_t n = static_cast<std::size_t>(R);
  set->beta = rova::allocate_array<double>(n);
  set->g = rova::allocate_array<double>(n);
  set->binw = rova::allocate_array<int>(n);
  if (set->beta == nullptr || set->g == nullptr || set->binw == nullptr) return rova::no_memory();
  return rova::ok_status();
}

void free_set(RunSet *set) {
  rova::release(set->beta);
  rova::release(set->g);
  rova::release(set->binw);
  free_pool(&set->pool);
  free_solution(&set->sol);
  *set = RunSet{};
}

Status add_run(const Settings &s, bool weigh, int r, double beta, Analysis &run, RunSet *set,
               bool *of_run) {
  if (of_run != nullptr) *of_run = true;
  const long nused = static_cast<long>(s.JACK) * run.binw;
  if (run.width == SampleWidth::f64)
    for (long j = 1; j <= nused; ++j)
      if (!std::isfinite(run.edat[j]))
        return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                                 "the energy of pair %ld is not finite", j);
  set->beta[r] = beta;
  set->g[r] = 1.0;
  if (weigh) {
    const tau::Sample smp{run.edat, run.odat, nused, run.width};
    tau::Study study;
    const Status analysed = tau::analyse(s, smp, 1.5, &study);
    if (!analysed.ok()) {
      if (of_run != nullptr) *of_run = false;
      return analysed;
    }
    const double g = 2.0 * study.r[0].tau;
    if (study.r[0].finite && std::isfinite(g) && g > 0.0) set->g[r] = g;
    tau::release(&study);
  }
  if (set->pool.first == nullptr) {
    const Status started = start_pool(set->R, s.JACK, &set->pool);
    if (!started.ok()) {
      if (of_run != nullptr) *of_run = false;
      return started;
    }
  }
  EnergyTable table;
  bool counted = false;
  Status st = build_table_narrow(run.edat, run.odat, run.width, s.JACK, run.binw, &table, &counted);
  if (st.ok() && !counted) {
    if (run.width != SampleWidth::f64) widen_sample(run.edat, run.odat, run.ndat, run.width);
    run.width = SampleWidth::f64;
    st = build_table(run.edat, run.odat, s.JACK, run.binw, &table);
  }
  if (!st.ok()) return st;
  // The pool reads the entries' levels, counts and sums alone: the
  // energies per entry go at once.
  table.e = Array<double>();
  const RunInput in{beta, set->g[r], &table, run.binw};
  Pool one;
  st = build_pool(&in, 1, s.JACK, &one);
  table = EnergyTable();
  if (st.ok()) st = fold_run(&set->pool, one, r);
  free_pool(&one);
  if (!st.ok()) {
    if (of_run != nullptr) *of_run = false;
    return st;
  }
  set->binw[r] = run.binw;
  set->binw_sum += run.binw;
  if (nused > set->largest) set->largest = nused;
  return rova::ok_status();
}

Status combine_set(RunSet *set, int jack, const rova::Execution &x, const char *const *names) {
  if (set->pool.first == nullptr || set->pool.jack != jack)
    return rova::make_status(rova::Fault::bad_input, rova::Form::line,
                             "no run to combine with %d groups", jack);
  return solve_all(set->pool, &set->sol, x, names);
}

// Each pair of neighbours is an item; the smallest is taken afterwards in
// the order of beta.
Status smallest_overlap(const RunSet &set, SmallestOverlap *out, const rova::Execution &x) {
  const int R = set.R;
  if (R < 2) {
    *out = {NAN, 0, 0};
    return rova::ok_status();
  }
  int *order = rova::allocate_array<int>(static_cast<std::size_t>(R));
  double *scratch = scratch_for(set.pool, nullptr);
  double *o = rova::allocate_array<double>(static_cast<std::size_t>(R));
  auto done = [&](const Status &st) {
    rova::release(order);
    rova::release(scratch);
    rova::release(o);
    return st;
  };
  if (order == nullptr || scratch == nullptr || o == nullptr) return done(rova::no_memory());
  for (int r = 0; r < R; ++r) order[r] = r;
  std::stable_sort(order, order + R,
                   [&](int a, int b) { return set.beta[a] < set.beta[b]; });
  double *c = scratch;
  slot_counts(set.pool, 0, c);
  const double *lnD = slot_denominators(set.pool, set.sol, 0, scratch + set.pool.nlevel);
  const Status st = rova::for_each_item(x, R - 1, [&](long i, const rova::Run &) {
    const int r = order[i], s = order[i + 1];
    // O_rs and O_sr are one sum times n_s and n_r.
    const double sum = pair_overlap(set.pool, set.sol, r, s, c, lnD) / set.pool.size[s];
    o[i] = std::fmin(set.pool.size[r], set.pool.size[s]) * sum;
    return rova::ok_status();
  });
  if (!st.ok()) return done(st);
  double smallest = INFINITY;
  int at = 0;
  for (int i = 0; i + 1 < R; ++i)
    if (o[i] < smallest || i == 0) {
      smallest = o[i];
      at = i;
    }
  *out = {smallest, order[at], order[at + 1]};
  return done(rova::ok_status());
}

Status heavy_pairs(const RunSet &set, HeavyPair *out, const rova::Execution &x) {
  const Pool &p = set.pool;
  const std::size_t R = static_cast<std::size_t>(p.runs);
  double *scratch = scratch_for(p, nullptr);
  double *zero = rova::allocate_array<double>(R, true);
  if (scratch == nullptr || zero == nullptr) {
    rova::release(scratch);
    rova::release(zero);
    return rova::no_memory();
  }
  const double *f = set.sol.h != nullptr ? set.sol.h : zero;
  double *c = scratch;
  slot_counts(p, 0, c);
  double *lnD = scratch + p.nlevel;
  log_denominators(p.runs, p.beta, p.size, f, p.nlevel, p.level, p.ref, lnD);
  // About the pool's ref (h for f, E - ref for E, ln D about ref: the
  // constants cancel), ln(w_s n_s) = (f_s + ln n_s) + (-beta_s E - ln D), at
  // most 0 in exact arithmetic; the second term is formed as the curve
  // forms a weight's exponent, so that a pair whose weight has lost its
  // digits there is seen here.
  const double bound = std::log(heavy_factor);
  const Status st = rova::for_each_item(x, set.R, [&](long s, const rova::Run &run) {
    const double lead = f[s] + std::log(p.size[s]);
    double worst = bound;
    HeavyPair h{-1, NAN, NAN};
    for (long l = 0; l < p.nlevel; ++l) {
      if ((l & 0xffff) == 0 && run.check()) break;
      if (!(c[l] > 0.0)) continue;
      const double y = lead + (-(p.beta[s] * (p.level[l] - p.ref)) - lnD[l]);
      if (y > worst) {
        worst = y;
        h = {l, p.level[l], std::exp(y - std::log(p.size[s]))};
        if (!std::isfinite(h.weight)) h.weight = NAN;
      }
    }
    out[s] = h;
    return rova::ok_status();
  });
  rova::release(scratch);
  rova::release(zero);
  return st;
}

// The list in rounds of values: the sums of every slot at the values of a
// round are formed by the threads (all_slot_sums), then the estimates,
// peaks and -J lines of each value in the order of the list on this one.
Status multi_curve(const Settings &s, const RunSet &set, const Array<double> &values,
                   CurveOut *out, const rova::Execution &x) {
  const std::size_t nv = values.size();
  const std::size_t nslot = static_cast<std::size_t>(s.JACK) + 1;
  const std::size_t block = round_of(nv, nslot);
  WeightedSums *sums = rova::allocate_array<WeightedSums>(block * nslot);
  GroupArrays arrays;
  Reweighted rw;
  PeakTrack track[2];
  double *room = nullptr;
  auto done = [&](const Status &st) {
    rova::release(sums);
    rova::release(arrays.block);
    rova::release(room);
    return st;
  };
  if (sums == nullptr || !group_arrays(s.JACK, &arrays)) return done(rova::no_memory());
  Status st = guard_memory([&] {
    rw.comp.resize(nslot);
    return rova::ok_status();
  });
  if (!st.ok()) return done(st);
  if (out->peaks != nullptr && !(st = start_peaks(track, s.JACK)).ok()) return done(st);
  std::FILE *jfile = out->complements;
  if (jfile != nullptr && print_complement_title(jfile) != 0) out->complements_failed = true;
  std::size_t count = 0;
  for (std::size_t i = 0; i < nv; ++i) {
    const double b = values[i];
    const std::size_t j = i % block;
    if (j == 0) {
      count = nv - i < block ? nv - i : block;
      st = all_slot_sums(set.pool, set.sol, &values[i], static_cast<long>(count), x, sums);
      if (!st.ok()) return done(st);
    }
    for (std::size_t k = 1; k < nslot; ++k) rw.comp[k] = sums[k * count + j];
    rw.full = sums[j];
    rw.ess = (rw.full.W * rw.full.W) / rw.full.W2;
    out->ess[i] = rw.ess;
    JackEstimates r = reweighted_estimates(s, rw, b, arrays.mom, arrays.est, arrays.wsum);
    plain_nans(r);
    out->lines[i] = r;
    if (out->groups != nullptr) out->groups(out->groups_ctx, i, arrays.mom, arrays.est);
    if (out->peaks != nullptr) track_peaks(s, track, static_cast<long>(i), rw, b);
    if (jfile != nullptr && print_complement_values(jfile, s, b, rw) != 0)
      out->complements_failed = true;
  }
  if (out->peaks != nullptr) {
    PeakSlots own;
    PeakSlots *slots = out->slots != nullptr ? out->slots : jfile != nullptr ? &own : nullptr;
    const rova::Execution px = peak_execution(set.pool, x);
    const std::size_t rooms = 1 + static_cast<std::size_t>(rova::workers_for(px, s.JACK));
    room = rova::allocate_array<double>(rooms * 4 * static_cast<std::size_t>(set.pool.nlevel));
    if (room == nullptr) return done(rova::no_memory());
    Curves curves{&set.pool, &set.sol, room};
    st = find_peaks_of(s, s.JACK, 0.0, reference_energy(set.pool), curve_items, &curves, values,
                       track, out->peaks, slots, px);
    if (!st.ok()) return done(st);
    if (jfile != nullptr && print_complement_peaks(jfile, *slots) != 0)
      out->complements_failed = true;
  }
  return done(rova::ok_status());
}

namespace {

// -1, 0 or +1: the sign of d, zero within 1e-12 of |a| + |b| (the
// difference of two sets that are the same to rounding).
int sign_of(double d, double a, double b) {
  if (!(std::fabs(d) > 1e-12 * (std::fabs(a) + std::fabs(b)))) return std::isnan(d) ? 2 : 0;
  return d < 0.0 ? -1 : 1;
}

}  // namespace

// The rows in rounds as the curve's lines; the crossings from the list
// sorted, each refined in every slot, a slot an item (its denominators of
// both sets formed once for all its crossings).
Status multi_crossings(const Settings &s, const RunSet &A, const RunSet &B,
                       const Array<double> &values, CrossOut *out, const rova::Execution &x) {
  const std::size_t nv = values.size();
  const std::size_t nslot = static_cast<std::size_t>(s.JACK) + 1;
  const std::size_t block = round_of(nv, nslot);
  WeightedSums *sums[2] = {rova::allocate_array<WeightedSums>(block * nslot),
                           rova::allocate_array<WeightedSums>(block * nslot)};
  double *buf = rova::one_based(s.JACK, true);
  double *bcA = rova::one_based(s.JACK, true);
  double *full = rova::allocate_array<double>(nv + 1);
  long *order = rova::allocate_array<long>(nv + 1);
  double *bcs = rova::allocate_array<double>(2 * nv + 2);
  double *at = nullptr, *val = nullptr;  // [crossing*nslot + k]
  WorkerRows rows;
  GroupArrays arrays;
  Reweighted rw;
  auto done = [&](const Status &st) {
    rova::release(sums[0]);
    rova::release(sums[1]);
    rova::release(buf);
    rova::release(bcA);
    rova::release(full);
    rova::release(order);
    rova::release(bcs);
    rova::release(at);
    rova::release(val);
    rova::release(rows.block);
    rova::release(arrays.block);
    return st;
  };
  if (sums[0] == nullptr || sums[1] == nullptr || buf == nullptr || bcA == nullptr ||
      full == nullptr || order == nullptr || bcs == nullptr ||
      !group_arrays(s.JACK, &arrays))
    return done(rova::no_memory());
  Status st = guard_memory([&] {
    rw.comp.resize(nslot);
    return rova::ok_status();
  });
  if (!st.ok()) return done(st);
  std::size_t count = 0;
  for (std::size_t i = 0; i < nv; ++i) {
    const double b = values[i];
    const std::size_t j = i % block;
    if (j == 0) {
      count = nv - i < block ? nv - i : block;
      st = all_slot_sums(A.pool, A.sol, &values[i], static_cast<long>(count), x, sums[0]);
      if (st.ok())
        st = all_slot_sums(B.pool, B.sol, &values[i], static_cast<long>(count), x, sums[1]);
      if (!st.ok()) return done(st);
    }
    double vA[10], vB[10];
    CrossRow &row = out->rows[i];
    // One set's curve at b: its full-sample values, its effective sample
    // and its estimates, the per-group BC left in arrays.est.bcJ.
    auto curve_of = [&](int set, double *v, double *ess, JackEstimates *r) {
      const WeightedSums *sm = sums[set];
      for (std::size_t k = 1; k < nslot; ++k) rw.comp[k] = sm[k * count + j];
      rw.full = sm[j];
      rw.ess = (rw.full.W * rw.full.W) / rw.full.W2;
      values_of_sums(s, rw.full, b, v);
      *ess = rw.ess;
      *r = reweighted_estimates(s, rw, b, arrays.mom, arrays.est, arrays.wsum);
    };
    JackEstimates ra, rb;
    curve_of(0, vA, &row.essA, &ra);
    for (int k = 1; k <= s.JACK; ++k) bcA[k] = arrays.est.bcJ[k];
    curve_of(1, vB, &row.essB, &rb);
    for (int k = 1; k <= s.JACK; ++k) buf[k] = bcA[k] - arrays.est.bcJ[k];
    plain_nans(ra);
    plain_nans(rb);
    double diff = ra.BC - rb.BC;
    double ddiff = rova::jack_error(buf, s.JACK, rova::jack_mean(buf, s.JACK));
    if (std::isnan(diff)) diff = NAN;
    if (std::isnan(ddiff)) ddiff = NAN;
    full[i] = vA[4] - vB[4];
    row.bcA = ra.BC;
    row.dbcA = ra.dBC;
    row.bcB = rb.BC;
    row.dbcB = rb.dBC;
    row.diff = diff;
    row.ddiff = ddiff;
    // The full-sample BC of each set, for the zero of the difference.
    bcs[2 * i] = vA[4];
    bcs[2 * i + 1] = vB[4];
  }
  // The list sorted (a value given twice counts once), each point signed.
  for (std::size_t i = 0; i < nv; ++i) order[i] = static_cast<long>(i);
  std::stable_sort(order, order + nv, [&](long a, long b) { return values[a] < values[b]; });
  out->lo = values[order[0]];
  out->hi = values[order[nv - 1]];
  // A crossing is a change of sign between the last point of nonzero sign
  // and the next; its bracket is the two values.
  long ncross = 0;
  long last = -1;  // the sorted index of the last point of nonzero sign
  int last_sign = 0;
  double prev = NAN;
  double *lohi = rova::allocate_array<double>(2 * nv + 2);
  if (lohi == nullptr) return done(rova::no_memory());
  for (std::size_t q = 0; q < nv; ++q) {
    const long i = order[q];
    if (q > 0 && values[i] == prev) continue;
    prev = values[i];
    const int sg = sign_of(full[i], bcs[2 * i], bcs[2 * i + 1]);
    if (sg == 2) {  // NaN: no sign, and no crossing across it
      last = -1;
      last_sign = 0;
      continue;
    }
    if (sg == 0) continue;
    if (last >= 0 && sg != last_sign) {
      lohi[2 * ncross] = values[order[last]];
      lohi[2 * ncross + 1] = values[i];
      ++ncross;
    }
    last = static_cast<long>(q);
    last_sign = sg;
  }
  out->nfound = ncross;
  if (ncross == 0) {
    rova::release(lohi);
    return done(rova::ok_status());
  }
  const std::size_t nc = static_cast<std::size_t>(ncross);
  at = rova::allocate_array<double>(nc * nslot);
  val = rova::allocate_array<double>(nc * nslot);
  const std::size_t LA = static_cast<std::size_t>(A.pool.nlevel);
  const std::size_t LB = static_cast<std::size_t>(B.pool.nlevel);
  const std::size_t L = LA > LB ? LA : LB;
  if (at == nullptr || val == nullptr ||
      !worker_rows(rova::workers_for(x, static_cast<long>(nslot)), L + LA + LB + 3, &rows)) {
    rova::release(lohi);
    return done(rova::no_memory());
  }
  st = rova::for_each_item(x, static_cast<long>(nslot), [&](long item, const rova::Run &run) {
    const int k = static_cast<int>(item);
    double *w = rows.row(run.worker());
    const double *lnDa = slot_denominators(A.pool, A.sol, k, w + L + 1);
    const double *lnDb = slot_denominators(B.pool, B.sol, k, w + L + LA + 2);
    for (std::size_t c = 0; c < nc; ++c) {
      if (run.check()) break;
      const double a = lohi[2 * c], b = lohi[2 * c + 1];
      double z = NAN;
      if (k == 0) {
        z = refine_crossing_with(s, A.pool, lnDa, B.pool, lnDb, 0, a, b, 1e-9, w);
      } else {
        // A complement's zero may lie a little outside the bracket of the
        // whole sample: the bracket widens by its width up to four times.
        for (int widen = 0; widen <= 4 && std::isnan(z); ++widen) {
          const double d = (b - a) * widen;
          z = refine_crossing_with(s, A.pool, lnDa, B.pool, lnDb, k, a - d, b + d, 1e-9, w);
        }
      }
      at[c * nslot + item] = z;
      val[c * nslot + item] = std::isnan(z) ? NAN : bc_with(s, A.pool, k, lnDa, z, w);
    }
    return rova::ok_status();
  });
  rova::release(lohi);
  if (!st.ok()) return done(st);
  for (std::size_t c = 0; c < nc; ++c) {
    // jack_error reads [1..jack] of a handle: slot k of crossing c.
    const double *ac = at + c * nslot, *vc = val + c * nslot;
    double dx = rova::jack_error(ac, s.JACK, rova::jack_mean(ac, s.JACK));
    double du = rova::jack_error(vc, s.JACK, rova::jack_mean(vc, s.JACK));
    if (std::isnan(dx)) dx = NAN;
    if (std::isnan(du)) du = NAN;
    out->found[c] = {ac[0], dx, vc[0], du};
    if (out->slots != nullptr)
      for (int k = 1; k <= s.JACK; ++k) {
        double *slot = out->slots + (c * static_cast<std::size_t>(s.JACK) + k - 1) * 2;
        slot[0] = ac[k];
        slot[1] = vc[k];
      }
  }
  if (out->complements != nullptr) {
    double *scratch = scratch_for(A.pool, nullptr);
    if (scratch == nullptr) return done(rova::no_memory());
    for (std::size_t c = 0; c < nc && !out->complements_failed; ++c)
      if (print_crossing_complements(out->complements, s, A.pool, A.sol, at + c * nslot,
                                     val + c * nslot, scratch) != 0)
        out->complements_failed = true;
    rova::release(scratch);
  }
  return done(rova::ok_status());
}

}  // namespace multi
