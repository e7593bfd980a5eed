// combine.cpp - one set of runs from the samples to the curve, the peaks
// and the crossings of the Binder ratio: what jackmulti prints and what
// the library's callers get, computed once.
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
  return rova::allocate_array<double>(2 * static_cast<std::size_t>(L) + 2);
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

struct Curves {
  const Pool *pool;
  const Solution *sol;
  double *room;
};

void curve_items(void *ctx, int slot, CurveItems *out) {
  const Curves &c = *static_cast<Curves *>(ctx);
  slot_items(*c.pool, *c.sol, slot, c.room, out);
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
  return guard_memory([&] {
    set->tables.resize(n);
    return rova::ok_status();
  });
}

void free_set(RunSet *set) {
  rova::release(set->beta);
  rova::release(set->g);
  rova::release(set->binw);
  free_pool(&set->pool);
  free_solution(&set->sol);
  set->tables = Array<EnergyTable>();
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
  EnergyTable &table = set->tables[static_cast<std::size_t>(r)];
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
  set->binw[r] = run.binw;
  set->binw_sum += run.binw;
  if (nused > set->largest) set->largest = nused;
  return rova::ok_status();
}

Status combine_set(RunSet *set, int jack) {
  RunInput *in = rova::allocate_array<RunInput>(static_cast<std::size_t>(set->R));
  if (in == nullptr) return rova::no_memory();
  for (int r = 0; r < set->R; ++r)
    in[r] = {set->beta[r], set->g[r], &set->tables[static_cast<std::size_t>(r)], set->binw[r]};
  Status st = build_pool(in, set->R, jack, &set->pool);
  rova::release(in);
  if (!st.ok()) return st;
  set->tables = Array<EnergyTable>();
  return solve_all(set->pool, &set->sol);
}

Status smallest_overlap(const RunSet &set, SmallestOverlap *out) {
  const int R = set.R;
  int *order = rova::allocate_array<int>(static_cast<std::size_t>(R));
  double *scratch = scratch_for(set.pool, nullptr);
  if (order == nullptr || scratch == nullptr) {
    rova::release(order);
    rova::release(scratch);
    return rova::no_memory();
  }
  for (int r = 0; r < R; ++r) order[r] = r;
  for (int i = 1; i < R; ++i)
    for (int j = i; j > 0 && set.beta[order[j]] < set.beta[order[j - 1]]; --j) {
      const int t = order[j];
      order[j] = order[j - 1];
      order[j - 1] = t;
    }
  double smallest = INFINITY;
  int at = 0;
  for (int i = 0; i + 1 < R; ++i) {
    const int r = order[i], s = order[i + 1];
    const double o = std::fmin(overlap(set.pool, set.sol, r, s, scratch),
                               overlap(set.pool, set.sol, s, r, scratch));
    if (o < smallest || i == 0) {
      smallest = o;
      at = i;
    }
  }
  *out = {smallest, order[at], order[at + 1]};
  rova::release(order);
  rova::release(scratch);
  return rova::ok_status();
}

// The list in blocks of 64 values: every slot's denominators are formed
// once per block.
Status multi_curve(const Settings &s, const RunSet &set, const Array<double> &values,
                   CurveOut *out) {
  const std::size_t nv = values.size();
  constexpr std::size_t block = 64;
  const std::size_t nslot = static_cast<std::size_t>(s.JACK) + 1;
  double *scratch = scratch_for(set.pool, nullptr);
  WeightedSums *sums = rova::allocate_array<WeightedSums>(block * nslot);
  GroupArrays arrays;
  Reweighted rw;
  PeakTrack track[2];
  double *room = nullptr;
  auto done = [&](const Status &st) {
    rova::release(scratch);
    rova::release(sums);
    rova::release(arrays.block);
    rova::release(room);
    return st;
  };
  if (scratch == nullptr || sums == nullptr || !group_arrays(s.JACK, &arrays))
    return done(rova::no_memory());
  Status st = guard_memory([&] {
    rw.comp.resize(nslot);
    return rova::ok_status();
  });
  if (!st.ok()) return done(st);
  if (out->peaks != nullptr && !(st = start_peaks(track, s.JACK)).ok()) return done(st);
  std::FILE *jfile = out->complements;
  if (jfile != nullptr && print_complement_title(jfile) != 0) out->complements_failed = true;
  for (std::size_t i = 0; i < nv; ++i) {
    const double b = values[i];
    if (i % block == 0) {
      const int count = static_cast<int>(nv - i < block ? nv - i : block);
      for (std::size_t k = 0; k < nslot; ++k)
        slot_sums_at(set.pool, set.sol, static_cast<int>(k), &values[i], count, scratch,
                     sums + k * block);
    }
    for (std::size_t k = 1; k < nslot; ++k) rw.comp[k] = sums[k * block + i % block];
    rw.full = sums[i % block];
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
    room = rova::allocate_array<double>(4 * static_cast<std::size_t>(set.pool.nlevel));
    if (room == nullptr) return done(rova::no_memory());
    Curves curves{&set.pool, &set.sol, room};
    st = find_peaks_of(s, s.JACK, 0.0, reference_energy(set.pool), curve_items, &curves, values,
                       track, out->peaks, slots);
    if (!st.ok()) return done(st);
    if (jfile != nullptr && print_complement_peaks(jfile, *slots) != 0)
      out->complements_failed = true;
  }
  return done(rova::ok_status());
}

Status multi_crossings(const Settings &s, const RunSet &A, const RunSet &B,
                       const Array<double> &values, CrossOut *out) {
  const std::size_t nv = values.size();
  double *scratch = scratch_for(A.pool, &B.pool);
  double *buf = rova::one_based(s.JACK, true);
  double *bcA = rova::one_based(s.JACK, true);
  double *at = rova::one_based(s.JACK, true);
  double *val = rova::one_based(s.JACK, true);
  double *full = rova::allocate_array<double>(nv + 1);
  GroupArrays arrays;
  Reweighted rw;
  auto done = [&](const Status &st) {
    rova::release(scratch);
    rova::release(buf);
    rova::release(bcA);
    rova::release(at);
    rova::release(val);
    rova::release(full);
    rova::release(arrays.block);
    return st;
  };
  if (scratch == nullptr || buf == nullptr || bcA == nullptr || at == nullptr ||
      val == nullptr || full == nullptr || !group_arrays(s.JACK, &arrays))
    return done(rova::no_memory());
  for (std::size_t i = 0; i < nv; ++i) {
    const double b = values[i];
    double vA[10], vB[10];
    CrossRow &row = out->rows[i];
    // One set's curve at b: its full-sample values, its effective sample
    // and its estimates, the per-group BC left in arrays.est.bcJ.
    auto curve_of = [&](const RunSet &set, double *v, double *ess, JackEstimates *r) {
      const Status st = guard_memory([&] {
        reweight_multi(set.pool, set.sol, b, scratch, rw);
        return rova::ok_status();
      });
      if (!st.ok()) return st;
      values_of_sums(s, rw.full, b, v);
      *ess = rw.ess;
      *r = reweighted_estimates(s, rw, b, arrays.mom, arrays.est, arrays.wsum);
      return st;
    };
    JackEstimates ra, rb;
    Status st = curve_of(A, vA, &row.essA, &ra);
    if (!st.ok()) return done(st);
    for (int k = 1; k <= s.JACK; ++k) bcA[k] = arrays.est.bcJ[k];
    st = curve_of(B, vB, &row.essB, &rb);
    if (!st.ok()) return done(st);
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
  }
  // The crossings: a sign change of the full-sample difference between
  // neighbouring list values, refined in every slot.
  double lo = values[0], hi = values[0];
  for (const double u : values) {
    lo = std::fmin(lo, u);
    hi = std::fmax(hi, u);
  }
  out->lo = lo;
  out->hi = hi;
  out->nfound = 0;
  for (std::size_t i = 0; i + 1 < nv; ++i) {
    if (!(full[i] * full[i + 1] < 0.0 || (full[i] == 0.0 && i > 0))) continue;
    const double a = std::fmin(values[i], values[i + 1]);
    const double b = std::fmax(values[i], values[i + 1]);
    const double x0 = refine_crossing(s, A.pool, A.sol, B.pool, B.sol, 0, a, b, 1e-9, scratch);
    const double u0 = bc_at(s, A.pool, A.sol, 0, x0, scratch);
    for (int k = 1; k <= s.JACK; ++k) {
      // A complement's zero may lie a little outside the bracket of the
      // whole sample: the bracket widens by its width up to four times.
      double x = NAN;
      for (int widen = 0; widen <= 4 && std::isnan(x); ++widen) {
        const double w = (b - a) * widen;
        x = refine_crossing(s, A.pool, A.sol, B.pool, B.sol, k, a - w, b + w, 1e-9, scratch);
      }
      at[k] = x;
      val[k] = std::isnan(x) ? NAN : bc_at(s, A.pool, A.sol, k, x, scratch);
      if (out->slots != nullptr) {
        double *slot = out->slots + (static_cast<std::size_t>(out->nfound) * s.JACK + k - 1) * 2;
        slot[0] = at[k];
        slot[1] = val[k];
      }
    }
    double dx = rova::jack_error(at, s.JACK, rova::jack_mean(at, s.JACK));
    double du = rova::jack_error(val, s.JACK, rova::jack_mean(val, s.JACK));
    if (std::isnan(dx)) dx = NAN;
    if (std::isnan(du)) du = NAN;
    out->found[out->nfound++] = {x0, dx, u0, du};
  }
  return done(rova::ok_status());
}

}  // namespace multi
