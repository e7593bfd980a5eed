// The items of a call spread over threads: every item once, its output
// its own, the same results for every thread count; the lowest failure
// reported; a cancellation seen between items and inside a long one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "memory.h"
#include "parallel.h"

namespace {

// An item whose result depends on its index alone, with enough work for
// the threads to interleave.
double item_value(long i) {
  double x = 1.0 + static_cast<double>(i);
  for (int k = 0; k < 2000; ++k) x = x * 0.999 + 1.0 / (x + static_cast<double>(k));
  return x;
}

TEST(Parallel, EveryItemOnceSameBitsForEveryThreadCount) {
  const long count = 257;
  std::vector<double> one(count);
  for (long i = 0; i < count; ++i) one[static_cast<std::size_t>(i)] = item_value(i);
  for (int threads : {1, 2, 3, 8, 0}) {
    std::vector<double> got(count, 0.0);
    std::vector<std::atomic<int>> runs(count);
    std::atomic<int> top_worker{0};
    rova::Execution x;
    x.threads = threads;
    const rova::Status st = rova::for_each_item(x, count, [&](long i, const rova::Run &run) {
      runs[static_cast<std::size_t>(i)]++;
      int w = top_worker.load();
      while (run.worker() > w && !top_worker.compare_exchange_weak(w, run.worker())) {
      }
      got[static_cast<std::size_t>(i)] = item_value(i);
      return rova::ok_status();
    });
    ASSERT_TRUE(st.ok()) << st.text;
    EXPECT_LT(top_worker.load(), rova::workers_for(x, count));
    for (long i = 0; i < count; ++i) {
      ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "item " << i;
      std::uint64_t a, b;
      std::memcpy(&a, &one[static_cast<std::size_t>(i)], 8);
      std::memcpy(&b, &got[static_cast<std::size_t>(i)], 8);
      ASSERT_EQ(a, b) << "threads " << threads << " item " << i;
    }
  }
}

TEST(Parallel, ThreadCounts) {
  EXPECT_EQ(rova::thread_count(1), 1);
  EXPECT_EQ(rova::thread_count(-3), 1);
  EXPECT_GE(rova::thread_count(0), 1);
  EXPECT_EQ(rova::thread_count(100000), rova::max_threads);
  rova::Execution x;
  x.threads = 8;
  EXPECT_EQ(rova::workers_for(x, 3), 3);
  EXPECT_EQ(rova::workers_for(x, 0), 1);
}

TEST(Parallel, TheLowestFailureComesBack) {
  for (int threads : {1, 4}) {
    rova::Execution x;
    x.threads = threads;
    const rova::Status st = rova::for_each_item(x, 100, [](long i, const rova::Run &) {
      if (i == 37 || i == 90)
        return rova::make_status(rova::Fault::bad_input, rova::Form::line, "item %ld", i);
      return rova::ok_status();
    });
    EXPECT_EQ(st.fault, rova::Fault::bad_input);
    // With one thread the items run in order, so 37 is the one; with more,
    // 90 may fail first, but 37 is then run or has already failed.
    if (threads == 1) {
      EXPECT_STREQ(st.text, "item 37");
    }
  }
}

TEST(Parallel, CancellationStopsTheCall) {
  for (int threads : {1, 3}) {
    std::atomic<long> done{0};
    struct Ask {
      std::atomic<long> *done;
    } ask{&done};
    rova::Execution x;
    x.threads = threads;
    x.cancelled = [](void *ctx) { return static_cast<Ask *>(ctx)->done->load() >= 5; };
    x.cancel_ctx = &ask;
    const rova::Status st = rova::for_each_item(x, 100000, [&](long, const rova::Run &run) {
      // A long item that checks as it goes.
      for (int k = 0; k < 1000 && !run.check(); ++k) {
      }
      done++;
      return rova::ok_status();
    });
    EXPECT_EQ(st.fault, rova::Fault::cancelled);
    EXPECT_STREQ(st.text, "interrupted");
    EXPECT_LT(done.load(), 100000);
  }
}

}  // namespace
