// Memory refused at every allocation in turn: the list parser, the table
// builders, the reweighting and the peak finder come back with the
// allocation failure as a status (and, under the sanitizers, leak
// nothing), and succeed with the same results once memory is there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jackrew.h"
#include "memory.h"

namespace {

struct Refusing : ::testing::Test {
  void TearDown() override { rova::refuse_allocations(-1); }
};

void expect_refused(const Status &st) {
  EXPECT_EQ(static_cast<int>(st.fault), static_cast<int>(rova::Fault::no_memory));
  EXPECT_EQ(static_cast<int>(st.form), static_cast<int>(rova::Form::array_library));
  EXPECT_STREQ(st.text, "allocation failure in dvector()");
}

// Runs step() with the first `after` allocations granted, for after =
// 0, 1, ... until it succeeds; every earlier try must report the refusal.
template <class F>
long refused_until_done(F step) {
  for (long after = 0; after < 10000; ++after) {
    rova::refuse_allocations(after);
    const Status st = step();
    rova::refuse_allocations(-1);
    if (st.ok()) return after;
    expect_refused(st);
    if (::testing::Test::HasFailure()) return -1;
  }
  ADD_FAILURE() << "never succeeded";
  return -1;
}

// Small integer energies (counted) and continuous ones (sorted).
void sample(bool integers, std::vector<double> &e, std::vector<double> &o) {
  e.assign(61, 0.0);
  o.assign(61, 0.0);
  for (int i = 1; i <= 60; ++i) {
    e[static_cast<std::size_t>(i)] = integers ? (i * 7) % 11 - 5 : std::sin(i * 1.3) * 4.0;
    o[static_cast<std::size_t>(i)] = 1.0 + (i * 5) % 7;
  }
}

TEST_F(Refusing, TheListComesBackRefused) {
  for (long after = 0; after < 30; ++after) {
    Array<double> values;
    rova::refuse_allocations(after);
    const ListError e = parse_beta_list("0.1:0.9:0.01,2,3", values, nullptr);
    rova::refuse_allocations(-1);
    if (e == ListError::none) {
      EXPECT_EQ(values.size(), 83u);
      return;
    }
    EXPECT_EQ(static_cast<int>(e), static_cast<int>(ListError::no_memory));
  }
  FAIL() << "never parsed";
}

TEST_F(Refusing, TableSumsAndPeaksComeBackRefused) {
  Settings set;
  set.JACK = 6;
  set.beta = 0.5;
  for (const bool integers : {true, false}) {
    SCOPED_TRACE(integers ? "counted table" : "sorted table");
    std::vector<double> e, o;
    sample(integers, e, o);
    EnergyTable t;
    EXPECT_GT(refused_until_done([&] { return build_table(e.data(), o.data(), 6, 10, &t); }), 0);
    EXPECT_EQ(t.nused, 60);
    EnergyTable sorted;
    refused_until_done([&] { return build_table_sorted(e.data(), o.data(), 6, 10, &sorted); });
    EXPECT_EQ(sorted.e.size(), t.e.size());

    Array<double> values;
    ASSERT_EQ(parse_beta_list("0:1.5:0.1", values, nullptr), ListError::none);
    for (const WeightMode mode : {WeightMode::per_level, WeightMode::per_entry}) {
      Reweighted rw, fresh;
      Array<double> scratch, scratch2;
      EXPECT_GT(refused_until_done([&] { return reweight(t, 0.3, rw, scratch, mode); }), 0);
      ASSERT_TRUE(reweight(t, 0.3, fresh, scratch2, mode).ok());
      EXPECT_EQ(std::memcmp(&rw.full, &fresh.full, sizeof rw.full), 0);
    }
    PeakTrack track[2];
    EXPECT_GT(refused_until_done([&] { return start_peaks(track, 6); }), 0);
    Reweighted rw;
    Array<double> scratch;
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_TRUE(reweight(t, values[i] - 0.5, rw, scratch).ok());
      track_peaks(set, track, static_cast<long>(i), rw, values[i]);
    }
    Peak want[2], got[2];
    ASSERT_TRUE(find_peaks(set, t, 0.5, values, track, want).ok());
    EXPECT_GT(refused_until_done([&] { return find_peaks(set, t, 0.5, values, track, got); }), 0);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(got[c].inside, want[c].inside);
      if (want[c].inside) {
        EXPECT_EQ(got[c].at, want[c].at);
        EXPECT_EQ(got[c].max, want[c].max);
      }
    }
  }
}

}  // namespace
