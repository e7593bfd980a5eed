// The beta' values of a list spread over threads: each value is an item
// of its own (one reweighting of the whole table and the estimates from
// it), computed with its worker's scratch into its own slot, so that its
// bits are those of the one-thread loop whichever thread runs it.
#include <algorithm>

#include "jackrew.h"

namespace {

// The room that reweight asks of its scratch for this table: the weights
// of the largest group, and either five factors and an exponent per
// distinct energy or four groups' side-by-side chunk, as reweight.cpp
// picks its mode.
std::size_t scratch_size(const EnergyTable &t) {
  long largest = 0;
  for (std::size_t g = 0; g + 1 < t.first.size(); ++g)
    largest = std::max(largest, t.first[g + 1] - t.first[g]);
  const bool per_level = 4 * t.level.size() < t.e.size();
  return std::max(static_cast<std::size_t>(largest),
                  per_level ? 6 * t.level.size() : static_cast<std::size_t>(24 * 256));
}

}  // namespace

Status prepare_values(const EnergyTable &t, long batch, const rova::Execution &x,
                      ValuesWork &work, Reweighted *rw) {
  return guard_memory([&] {
    const std::size_t workers = static_cast<std::size_t>(rova::workers_for(x, batch));
    const std::size_t jack = static_cast<std::size_t>(t.jack);
    work.scratch.resize(workers);
    work.groups.resize(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      work.scratch[w].reserve(scratch_size(t));
      work.groups[w].assign(18 * (jack + 1), 0.0);
    }
    for (long i = 0; i < batch; ++i) {
      rw[i].comp.reserve(jack + 1);
      rw[i].group.reserve(jack);
    }
    return rova::ok_status();
  });
}

Status reweight_values(const Settings &s, const EnergyTable &t, const double *values, long count,
                       const JackEstimates &at_beta, const rova::Execution &x, ValuesWork &work,
                       Reweighted *rw, JackEstimates *lines) {
  const std::size_t len = static_cast<std::size_t>(t.jack) + 1;
  return rova::for_each_item(x, count, [&](long i, const rova::Run &run) -> Status {
    if (run.check()) return rova::ok_status();
    const std::size_t w = static_cast<std::size_t>(run.worker());
    const double b = values[i];
    const Status st = reweight(t, b - s.beta, rw[i], work.scratch[w]);
    if (!st.ok()) return st;
    if (b == s.beta) {
      lines[i] = at_beta;
      return rova::ok_status();
    }
    // Handles over [1..JACK]: slot 0 of each stretch is unused.
    double *p[18];
    for (std::size_t a = 0; a < 18; ++a) p[a] = work.groups[w].data() + a * len;
    const Moments mom{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
    const Estimators est{p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16]};
    lines[i] = reweighted_estimates(s, rw[i], b, mom, est, p[17]);
    plain_nans(lines[i]);
    return rova::ok_status();
  });
}
