// isa.h - the one way the analyses pick vector code.
//
// The fast paths are compiled for a few instruction-set levels, each
// including the ones below it.  The level they run at is the widest one
// that the processor has and the build has code for, detected once; the
// tests override it to run every level the machine has against the plain
// code (all levels give the same bits).  The environment variable
// ROVA_ISA, read once with the detection, names a level to run at instead
// ("baseline", "avx2", "avx2_fma", "avx512"; one the machine or build
// lacks means the widest it has below that one; any other value is
// ignored), so that whole programs can be run at every level.
//
// ROVA_X86_FAST is 1 when the x86 fast paths are compiled in: on x86-64,
// unless the build defines ROVA_NO_X86 (CMake option ROVA_X86=OFF), which
// compiles them out as the build for another processor would; then only
// the baseline level exists.
#ifndef ROVA_ISA_H
#define ROVA_ISA_H

#if defined(__x86_64__) && !defined(ROVA_NO_X86)
#define ROVA_X86_FAST 1
#else
#define ROVA_X86_FAST 0
#endif

// The attribute that compiles one function for a wider level, e.g.
// ROVA_TARGET("avx2"): nothing where the fast paths are compiled out (the
// function is then plain code that isa_active() never picks).
#if ROVA_X86_FAST
#define ROVA_TARGET(features) __attribute__((target(features)))
#else
#define ROVA_TARGET(features)
#endif

namespace rova {

enum class Isa : int {
  baseline,  // the compiler's default target (SSE2 on x86-64), plain loops elsewhere
  avx2,      // AVX2 with BMI1 and BMI2
  avx2_fma,  // and FMA
  avx512,    // and AVX-512F
};
inline constexpr int isa_levels = 4;

// "baseline", "avx2", "avx2_fma", "avx512".
const char *isa_name(Isa level);
// Whether the build has code for the level and this processor runs it.
bool isa_supported(Isa level);
// The level the fast paths run at: the override when one is set, else
// ROVA_ISA's level, else the widest supported level.  Safe to call from
// any thread.
Isa isa_active();
// For the tests: run at `level` (a supported one) from now on, or, with
// isa_reset, at the level chosen at start (ROVA_ISA's or the widest).
void isa_override(Isa level);
void isa_reset();

}  // namespace rova

#endif  // ROVA_ISA_H
