// Fuzz target: jackrew's list parser, energy table and reweighting on
// arbitrary lists and samples.
//
//   byte 0      bits 0-2: JACK - 1; bit 3: the pairs are 16-bit integers
//               (else doubles); bits 4-5: the beta the sample was
//               simulated at, from a small table
//   byte 1      the length L of the -B list (at most 80)
//   L bytes     the list, as text
//   the rest    the pairs: two int16_t or two doubles each, little-endian
// The parser must stay inside its text and keep to its contract; the
// counted, the sorted and the narrow (16- and 32-bit) tables must be the
// same table bit for bit; the weighted sums must have the same bits in
// every weight mode and at every instruction-set level, and on three
// threads as on one; the estimates and the peaks run, the peaks the same
// bits on three threads, and the complements' curves from their series
// as well (forced, however small the table) keep their peaks inside the
// list's range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz-common.h"
#include "isa.h"
#include "jackrew.h"
#include "memory.h"
#include "rova-rar.h"

namespace {

// NaNs count as one value: the sign of a NaN from two NaNs depends on the
// operand order, which vector code may swap (jackrew prints them as nan).
void check(const char *what, int k, double want, double got) {
  if (std::isnan(want) && std::isnan(got)) return;
  fuzz_check_bits(what, k, want, got);
}

void check_array(const char *what, const Array<double> &a, const Array<double> &b) {
  if (a.size() != b.size()) fuzz_fail(what);
  for (std::size_t i = 0; i < a.size(); ++i) check(what, static_cast<int>(i), a[i], b[i]);
}

void check_table(const EnergyTable &a, const EnergyTable &b) {
  if (a.first != b.first || a.entry_level != b.entry_level || a.nused != b.nused ||
      a.single != b.single || a.group_finite != b.group_finite)
    fuzz_fail("the tables differ in their layout");
  check_array("level", a.level, b.level);
  check_array("entry energy", a.e, b.e);
  check_array("entry count", a.n, b.n);
  check_array("entry sum of o", a.s1, b.s1);
  check_array("entry sum of o^2", a.s2, b.s2);
  check_array("entry sum of o^4", a.s4, b.s4);
}

void check_sums(const WeightedSums &a, const WeightedSums &b, int k) {
  const double x[12] = {a.W, a.O, a.O2, a.O4, a.E, a.E2, a.E4, a.OE, a.O2E, a.O4E, a.W2, a.E3};
  const double y[12] = {b.W, b.O, b.O2, b.O4, b.E, b.E2, b.E4, b.OE, b.O2E, b.O4E, b.W2, b.E3};
  for (int i = 0; i < 12; ++i) check("weighted sum", 12 * k + i, x[i], y[i]);
}

void check_reweighted(const Reweighted &a, const Reweighted &b) {
  if (a.comp.size() != b.comp.size()) fuzz_fail("complement counts differ");
  for (std::size_t k = 1; k < a.comp.size(); ++k) check_sums(a.comp[k], b.comp[k], static_cast<int>(k));
  check_sums(a.full, b.full, 0);
  check("effective sample", 0, a.ess, b.ess);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const unsigned flags = data[0];
  const size_t len = data[1] > 80 ? 80 : data[1];
  data += 2;
  size -= 2;
  if (size < len) return 0;
  constexpr double betas[4] = {1.0, 0.44, -0.5, 0.0};
  Settings set;
  set.JACK = static_cast<int>(flags & 7) + 1;
  set.beta = betas[(flags >> 4) & 3];
  const bool ints = (flags & 8) != 0;

  // The list, from a copy of exactly its length (and the end).
  std::vector<char> text(data, data + len);
  text.push_back('\0');
  data += len;
  size -= len;
  Array<double> values;
  const char *bad = nullptr;
  const ListError le = parse_beta_list(text.data(), values, &bad, set.beta);
  if (le == ListError::no_memory) fuzz_fail("the list parser ran out of memory");
  if (le != ListError::none) {
    if (bad < text.data() || bad > text.data() + len) fuzz_fail("the item at fault is outside the list");
    values.clear();
  } else {
    if (values.empty() || static_cast<long>(values.size()) > max_beta_values)
      fuzz_fail("a parsed list of no or too many values");
    for (const double v : values)
      if (!std::isfinite(v)) fuzz_fail("a value of the list is not finite");
  }
  if (values.empty()) values = {set.beta + 0.25, set.beta - 1.5, set.beta};
  if (values.size() > 16) values.resize(16);

  // The sample, as doubles and, for integers, kept narrow.
  FuzzSample sample = fuzz_sample(data, size, ints);
  const long n = sample.n;
  const int binw = static_cast<int>(n / set.JACK);
  if (binw < 1) return 0;
  std::vector<double> &e = sample.e, &o = sample.o, &e16 = sample.e16, &e32 = sample.e32;

  EnergyTable table, sorted;
  if (!build_table(e.data(), o.data(), set.JACK, binw, &table).ok() ||
      !build_table_sorted(e.data(), o.data(), set.JACK, binw, &sorted).ok())
    fuzz_fail("the table ran out of memory");
  check_table(table, sorted);
  if (ints) {
    const struct {
      const double *edat;
      SampleWidth width;
    } narrow[2] = {{e16.data(), SampleWidth::i16}, {e32.data(), SampleWidth::i32}};
    for (const auto &s : narrow) {
      EnergyTable t;
      bool counted = false;
      if (!build_table_narrow(s.edat, nullptr, s.width, set.JACK, binw, &t, &counted).ok())
        fuzz_fail("the narrow table ran out of memory");
      if (counted) check_table(table, t);
    }
  }

  // The sums in every mode at every level against the plain per-entry
  // sums at the baseline.
  Reweighted want, got;
  Array<double> scratch;
  std::vector<double> group(static_cast<size_t>(set.JACK) * 18 + 18);
  PeakTrack track[2];
  if (!start_peaks(track, set.JACK).ok()) fuzz_fail("start_peaks ran out of memory");
  for (size_t i = 0; i < values.size(); ++i) {
    const double d = values[i] - set.beta;
    rova::isa_override(rova::Isa::baseline);
    if (!reweight(table, d, want, scratch, WeightMode::per_entry).ok()) fuzz_fail("reweight");
    for (int level = 0; level < rova::isa_levels; ++level) {
      const rova::Isa isa = static_cast<rova::Isa>(level);
      if (!rova::isa_supported(isa)) continue;
      rova::isa_override(isa);
      for (const WeightMode mode : {WeightMode::per_level, WeightMode::per_entry, WeightMode::automatic}) {
        if (!reweight(table, d, got, scratch, mode).ok()) fuzz_fail("reweight");
        check_reweighted(want, got);
      }
    }
    rova::isa_reset();
    double *p = group.data();
    const size_t J = static_cast<size_t>(set.JACK) + 1;
    const Moments mom{p, p + J, p + 2 * J, p + 3 * J, p + 4 * J, p + 5 * J, p + 6 * J, p + 7 * J, p + 8 * J};
    const Estimators est{p + 9 * J,  p + 10 * J, p + 11 * J, p + 12 * J,
                         p + 13 * J, p + 14 * J, p + 15 * J, p + 16 * J};
    JackEstimates r = reweighted_estimates(set, got, values[i], mom, est, p + 17 * J);
    plain_nans(r);
    track_peaks(set, track, static_cast<long>(i), got, values[i]);
  }
  // The list on three threads: every value's sums and line the bits of
  // the loop above (its last value is in `got` and `r`).
  {
    rova::Execution three;
    three.threads = 3;
    const long count = static_cast<long>(values.size());
    ValuesWork work;
    Array<Reweighted> rws(values.size());
    Array<JackEstimates> lines(values.size());
    if (!prepare_values(table, count, three, work, rws.data()).ok() ||
        !reweight_values(set, table, values.data(), count, JackEstimates{}, three, work, rws.data(),
                         lines.data())
             .ok())
      fuzz_fail("reweight_values");
    for (size_t i = 0; i < values.size(); ++i) {
      if (!reweight(table, values[i] - set.beta, want, scratch).ok()) fuzz_fail("reweight");
      check_reweighted(want, rws[i]);
    }
  }
  Peak peaks[2], threaded[2], series[2];
  PeakSlots slots, tslots, sslots;
  rova::Execution one, three;
  three.threads = 3;
  if (!find_peaks(set, table, set.beta, values, track, peaks, &slots).ok() ||
      !find_peaks(set, table, set.beta, values, track, threaded, &tslots, three).ok() ||
      !find_peaks(set, table, set.beta, values, track, series, &sslots, one, PeakCurves::series).ok())
    fuzz_fail("find_peaks");
  for (int c = 0; c < 2; ++c) {
    check("peak position on three threads", c, peaks[c].at, threaded[c].at);
    check("peak error on three threads", c, peaks[c].dat, threaded[c].dat);
    for (size_t k = 0; k < slots.at[c].size(); ++k) {
      check("slot's peak on three threads", static_cast<int>(k), slots.at[c][k], tslots.at[c][k]);
      check("slot's maximum on three threads", static_cast<int>(k), slots.max[c][k],
            tslots.max[c][k]);
    }
  }
  for (const Peak *set_of : {peaks, series})
    for (int c = 0; c < 2; ++c) {
      const Peak &pk = set_of[c];
      if (pk.inside && !(pk.at >= pk.lo && pk.at <= pk.hi) && !std::isnan(pk.at))
        fuzz_fail("a peak outside the list's range");
    }
  for (int c = 0; c < 2; ++c)
    for (const double a : sslots.at[c])
      if (!std::isnan(a) && !(a >= peaks[c].lo && a <= peaks[c].hi))
        fuzz_fail("a complement's peak from its series outside the list's range");
  return 0;
}
