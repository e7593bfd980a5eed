// The allocation path and the statuses.
#include "memory.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace rova {

namespace {

// Grants left under the tests' limit; a negative count means no limit.
std::atomic<long> allowed{-1};

bool refused_by_test() {
  long left = allowed.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return true;
    // A failed exchange reloads left, so the loop checks for 0 again and threads racing for the
    // last grant cannot both take it.
    if (allowed.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
  }
  return false;
}

}  // namespace

void *allocate(std::size_t count, std::size_t size, bool zeroed) {
  std::size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  // malloc(0) may return null, which callers would take for a refusal.
  if (bytes == 0) bytes = 1;
  if (refused_by_test()) return nullptr;
  return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
}

void release(void *block) { std::free(block); }

double *one_based(long n, bool zeroed) {
  // Without this check n = -1 would wrap to a count of 0 and yield a one-byte block instead of
  // null.
  if (n < 0) return nullptr;
  return allocate_array<double>(static_cast<std::size_t>(n) + 1, zeroed);
}

void refuse_allocations(long after) { allowed.store(after, std::memory_order_relaxed); }

Status ok_status() { return Status{}; }

Status make_status(Fault fault, Form form, const char *format, ...) {
  Status s;
  s.fault = fault;
  s.form = form;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(s.text, sizeof s.text, format, ap);
  va_end(ap);
  return s;
}

Status no_memory() {
  return make_status(Fault::no_memory, Form::array_library, "allocation failure in dvector()");
}

}  // namespace rova
