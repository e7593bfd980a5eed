// A caller's sample that another thread writes into while the table is
// built: the table comes out well-formed (every index in range, the group
// bounds in order), whatever numbers it holds.  The energies flip between
// a small integer span (the counted table), values far outside it and
// NaN (the sorted one), so that both builders see values change between
// the read that checks them and the reads that place them.  Under the
// sanitizer build a write or read outside an array fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include "jackrew.h"

namespace {

void expect_well_formed(const EnergyTable &t, int jack) {
  ASSERT_EQ(t.first.size(), static_cast<std::size_t>(jack) + 1);
  EXPECT_EQ(t.first[0], 0);
  for (int g = 0; g < jack; ++g) EXPECT_LE(t.first[g], t.first[g + 1]);
  const std::size_t entries = static_cast<std::size_t>(t.first[static_cast<std::size_t>(jack)]);
  ASSERT_EQ(t.e.size(), entries);
  ASSERT_EQ(t.entry_level.size(), entries);
  for (const int l : t.entry_level) {
    ASSERT_GE(l, 0);
    ASSERT_LT(static_cast<std::size_t>(l), t.level.size());
  }
}

TEST(TableRace, ArrayWrittenWhileTheTableIsBuilt) {
  const int jack = 8, binw = 4000;
  const std::size_t ndat = static_cast<std::size_t>(jack) * binw;
  std::vector<double> e(ndat + 1), o(ndat + 1, 0.5);
  for (std::size_t i = 1; i <= ndat; ++i) e[i] = static_cast<double>(i % 50);
  std::atomic<bool> done{false};
  // Writes through a volatile pointer, so that every store happens.
  std::thread writer([&] {
    volatile double *v = e.data();
    const double values[4] = {1e9, -1e9, NAN, 3.0};
    for (unsigned long round = 0; !done.load(std::memory_order_relaxed); ++round)
      for (std::size_t i = 1 + round % 7; i <= ndat; i += 7)
        v[i] = (round & 1) != 0 ? values[(i + round) % 4] : static_cast<double>(i % 50);
  });
  for (int r = 0; r < 200; ++r) {
    EnergyTable t;
    // Either builder, whichever the energies seen first call for.
    ASSERT_TRUE(build_table(e.data(), o.data(), jack, binw, &t).ok());
    expect_well_formed(t, jack);
    EnergyTable sorted;
    ASSERT_TRUE(build_table_sorted(e.data(), o.data(), jack, binw, &sorted).ok());
    expect_well_formed(sorted, jack);
  }
  done = true;
  writer.join();
}

}  // namespace
