// Items handed out one at a time from a shared counter: an item's results
// depend only on the item, so the order in which threads pick them up
// changes nothing but the time.
#include "parallel.h"

#include <mutex>
#include <thread>
#include <vector>

#include "memory.h"

namespace rova {

struct RunAccess {
  static Run make(int worker, std::atomic<bool> *stop, const Execution *x) {
    return Run(worker, stop, x);
  }
};

int thread_count(int requested) {
  if (requested < 0) return 1;
  if (requested == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores > static_cast<unsigned>(max_threads) ? max_threads
                                                                        : static_cast<int>(cores);
  }
  return requested > max_threads ? max_threads : requested;
}

int workers_for(const Execution &x, long count) {
  const int t = thread_count(x.threads);
  if (count < 1) return 1;
  return count < t ? static_cast<int>(count) : t;
}

bool Run::check() const {
  if (worker_ == 0 && x_->cancelled != nullptr && !stop_->load(std::memory_order_relaxed) &&
      x_->cancelled(x_->cancel_ctx))
    stop_->store(true, std::memory_order_relaxed);
  return stop_->load(std::memory_order_relaxed);
}

namespace {

struct Shared {
  const Execution *x;
  long count;
  ItemWork work;
  void *ctx;
  std::atomic<long> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;        // guards the two below
  long failed_at;         // the lowest item that failed, count when none
  Status failure;         // its Status
};

void drain(Shared *sh, int worker) {
  const Run run = RunAccess::make(worker, &sh->stop, sh->x);
  while (!run.check()) {
    const long i = sh->next.fetch_add(1);
    if (i >= sh->count) return;
    Status st = sh->work(sh->ctx, i, run);
    if (st.ok()) continue;
    {
      std::lock_guard<std::mutex> hold(sh->lock);
      if (i < sh->failed_at) {
        sh->failed_at = i;
        sh->failure = st;
      }
    }
    sh->stop.store(true);
    return;
  }
}

}  // namespace

Status for_each_item(const Execution &x, long count, ItemWork work, void *ctx) {
  if (count <= 0) return ok_status();
  const int workers = workers_for(x, count);
  Shared sh;
  sh.x = &x;
  sh.count = count;
  sh.work = work;
  sh.ctx = ctx;
  sh.failed_at = count;
  if (workers == 1) {
    drain(&sh, 0);
  } else {
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers - 1));
    for (int w = 1; w < workers; ++w) {
      try {
        pool.emplace_back(drain, &sh, w);
      } catch (...) {
        break;  // the threads already started, and this one, share the items
      }
    }
    drain(&sh, 0);
    for (std::thread &t : pool) t.join();
  }
  if (sh.failed_at < count) return sh.failure;
  if (sh.stop.load()) return make_status(Fault::cancelled, Form::line, "interrupted");
  return ok_status();
}

}  // namespace rova
