// Detection of the instruction-set levels, once per process.
#include "isa.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace rova {

namespace {

bool detect(Isa level) {
#if ROVA_X86_FAST
  __builtin_cpu_init();
  // Every processor with AVX2 has POPCNT, which the reader's AVX2 loops
  // use too; it is asked for all the same.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  switch (level) {
    case Isa::baseline: return true;
    case Isa::avx2: return avx2;
    case Isa::avx2_fma: return avx2 && __builtin_cpu_supports("fma");
    case Isa::avx512:
      return avx2 && __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx512f");
  }
  return false;
#else
  return level == Isa::baseline;
#endif
}

struct Detected {
  bool supported[isa_levels];
  Isa widest;  // the level run when nothing overrides it: ROVA_ISA's, else the widest supported
};

// The level ROVA_ISA names, brought down to the widest supported one at or
// below it; `widest` when the variable is unset or names no level.
Isa environment_level(const bool supported[isa_levels], Isa widest) {
  const char *name = std::getenv("ROVA_ISA");
  if (name == nullptr) return widest;
  for (int i = 0; i < isa_levels; ++i)
    if (std::strcmp(name, isa_name(static_cast<Isa>(i))) == 0) {
      while (i > 0 && !supported[i]) --i;
      return static_cast<Isa>(i);
    }
  return widest;
}

const Detected &detected() {
  static const Detected d = [] {
    Detected r{};
    r.widest = Isa::baseline;
    for (int i = 0; i < isa_levels; ++i) {
      r.supported[i] = detect(static_cast<Isa>(i));
      if (r.supported[i]) r.widest = static_cast<Isa>(i);
    }
    r.widest = environment_level(r.supported, r.widest);
    return r;
  }();
  return d;
}

// -1: no override.
std::atomic<int> forced{-1};

}  // namespace

const char *isa_name(Isa level) {
  switch (level) {
    case Isa::baseline: return "baseline";
    case Isa::avx2: return "avx2";
    case Isa::avx2_fma: return "avx2_fma";
    case Isa::avx512: return "avx512";
  }
  return "?";
}

bool isa_supported(Isa level) {
  const int i = static_cast<int>(level);
  return i >= 0 && i < isa_levels && detected().supported[i];
}

Isa isa_active() {
  const int f = forced.load(std::memory_order_relaxed);
  return f >= 0 ? static_cast<Isa>(f) : detected().widest;
}

void isa_override(Isa level) {
  forced.store(isa_supported(level) ? static_cast<int>(level) : 0, std::memory_order_relaxed);
}

void isa_reset() { forced.store(-1, std::memory_order_relaxed); }

}  // namespace rova
