// parallel.h - the one way the analyses spread independent work over
// threads, and the cancellation check of a long call.
//
// The work of an analysis falls into items that share nothing they write:
// a jackknife complement (its own free energies, sums and peak search), a
// beta' value, an estimator.  for_each_item runs item i, for every i in
// [0, count), exactly once, on one of min(threads, count) threads, the
// calling thread among them; an item writes only outputs of its own (its
// row, its slot) and reads only what no item writes.  What an item
// computes then does not depend on which thread runs it or when, so the
// results, and every byte printed from them, are the same for every
// thread count.  Reductions over items (sums, the smallest of a set) are
// done afterwards by the caller, in the order of i, on one thread.
//
// threads: 1 (the default everywhere) runs every item on the calling
// thread, in the order of i, with no thread started; 0 means every core
// (std::thread::hardware_concurrency).  Threads are started for the call
// and joined before it returns: nothing lives between calls.
#ifndef ROVA_PARALLEL_H
#define ROVA_PARALLEL_H

#include <atomic>
#include <utility>

#include "rova.h"

namespace rova {

// How a call may spend threads and how it learns that its caller wants it
// to stop: rova::Execution, defined in rova.h (callers of the library pass
// one).  `cancelled` (when not null) is called with cancel_ctx on the
// calling thread only, between items and wherever an item calls
// Run::check(); once it has returned true the call ends as soon as every
// running item has reached a check, with Fault::cancelled.

// The most threads a call takes (-t accepts 0 to this).
inline constexpr int max_threads = 1024;

// The threads a request means: 0 the number of cores (at least 1), a
// value above max_threads max_threads, below 0 1.
int thread_count(int requested);

// What an item sees of its call: the worker it runs on (0 the calling
// thread; at most thread_count - 1), for scratch space kept per worker,
// and the cancellation check.
class Run {
 public:
  int worker() const { return worker_; }
  // True once the call is to stop (cancelled, or another item failed): a
  // long item returns early then (its outputs are not used).  On the
  // calling thread this is where the caller's check is asked.
  bool check() const;

 private:
  friend struct RunAccess;
  Run(int worker, std::atomic<bool> *stop, const Execution *x)
      : worker_(worker), stop_(stop), x_(x) {}
  int worker_;
  std::atomic<bool> *stop_;
  const Execution *x_;
};

using ItemWork = Status (*)(void *ctx, long item, const Run &run);

// The number of workers a call on `count` items uses: min(thread_count,
// count), at least 1.  Size per-worker scratch with it.
int workers_for(const Execution &x, long count);

// Runs work(ctx, i, run) for i in [0, count).  Returns ok, or the failed
// Status of the lowest item that failed (items after a failure may not
// have run), or Fault::cancelled ("interrupted") when the caller's check
// asked to stop.  A thread that cannot be started leaves its items to
// the others.
Status for_each_item(const Execution &x, long count, ItemWork work, void *ctx);

// The same with any callable f(long item, const Run &run) -> Status.
template <class F>
Status for_each_item(const Execution &x, long count, F &&f) {
  auto trampoline = [](void *ctx, long item, const Run &run) -> Status {
    return (*static_cast<std::remove_reference_t<F> *>(ctx))(item, run);
  };
  return for_each_item(x, count, static_cast<ItemWork>(trampoline),
                       const_cast<void *>(static_cast<const void *>(&f)));
}

}  // namespace rova

#endif  // ROVA_PARALLEL_H
