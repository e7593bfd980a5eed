// Fast jackknife accumulation: the same additions as accumulate_plain,
// in far fewer instructions.
//
// Element k of a moment array must end up as the sum, in input order, of
// the terms of every used point outside group k, each addition rounded to
// a double and stored.  Two facts cut the work without changing a single
// addition:
//
//  1. While the points of group g are added, every element k > g holds the
//     same value: the sum of all points of groups 1..g-1, added in order.
//     One running sum stands for all of them.  It lives in element g during
//     group g (element g itself takes no point of group g): when group g
//     starts, the running sum moves on from element g-1 to element g, and
//     element g-1 gets back the value it held when its own group started,
//     which is exactly its complement sum so far.  After the last group,
//     element JACK gets back its saved value the same way.
//
//  2. During group g the elements 1..g (g-1 complement sums and the running
//     sum) all receive the same terms in the same order, independently of
//     each other.  They are updated W at a time in vector registers: a
//     tile of W consecutive elements of one moment is loaded, a run of up
//     to `chunk` terms is added to it one term at a time (the term broadcast
//     to all lanes), and it is stored back.  Each lane sees exactly the
//     scalar sequence ((s + t1) + t2) + ..., every addition rounded to
//     double; keeping the partial sum in a register instead of memory
//     changes nothing, since a double register is a double.  Tiles are run
//     in batches so that enough independent additions are in flight to
//     keep the adders busy.
//
// The terms are formed as in the plain loop: O^2 = O*O, O^4 = (O*O^2)*O,
// E^2 = E*E, E^4 = (E^2*E)*E, O*E, O^2*E, O^4*E.  No term product is
// fused with anything: -ffp-contract=off keeps the compiler from it, so
// the wide instruction sets (chosen at run time) give the same bits as
// SSE2.  The one multiply-add here (add_to_rows_fma) multiplies a term by
// 1.0, which is exact, and so is an addition done by another unit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formulas.h"
#include "isa.h"
#include "memory.h"
#include "narrow.h"
#include "rova-rar.h"

#if ROVA_X86_FAST
#include <immintrin.h>
#endif

namespace {

constexpr int chunk = 256;  // points per run of terms: 9 runs of 2 KiB stay in L1

// Eight of the nine moments are worked side by side: row k of the scratch
// table holds element k of O, O2, O4, OE, O2E, O4E, E, E2 (in this order,
// the order of the terms of a point in `t8`), so that one point's eight
// terms are one to four vector loads and every element k gets them with
// the same instructions.  E4, the ninth, is worked in its own scratch
// array, W elements k per vector, its term broadcast to all lanes.
constexpr int nrow = 8;

// Point j of the sample in width S (fastpaths.h has the layouts); an
// integer converts to its double exactly.
template <SampleWidth S>
__attribute__((always_inline)) inline void load_point(const double *edat, const double *odat,
                                                      long j, double *e, double *o) {
  if constexpr (S == SampleWidth::f64) {
    *e = edat[j];
    *o = odat[j];
  } else if constexpr (S == SampleWidth::i32) {
    std::int32_t w[2];
    std::memcpy(w, edat + j, sizeof w);
    *e = w[0];
    *o = w[1];
  } else {
    std::int16_t h[2];
    std::memcpy(h, reinterpret_cast<const char *>(edat + 1) + 4 * static_cast<std::size_t>(j - 1),
                sizeof h);
    *e = h[0];
    *o = h[1];
  }
}

template <SampleWidth S>
__attribute__((always_inline)) inline void form_terms(const double *edat, const double *odat,
                                                      int first, int count, double (*t8)[nrow],
                                                      double *t9) {
  for (int i = 0; i < count; ++i) {
    double e, o;
    load_point<S>(edat, odat, static_cast<long>(first) + i, &e, &o);
    const rova::Terms<double> t = rova::term_products(e, o);
    t8[i][0] = t.O;
    t8[i][1] = t.O2;
    t8[i][2] = t.O4;
    t8[i][3] = t.OE;
    t8[i][4] = t.O2E;
    t8[i][5] = t.O4E;
    t8[i][6] = t.E;
    t8[i][7] = t.E2;
    t9[i] = t.E4;
  }
}

// form_terms four points at a time with AVX2, for the 16-bit sample and
// for doubles: every lane forms its terms with the operations and the
// order of form_terms, and two 4 x 4 transposes put each point's eight
// terms in its row.  The points from the last multiple of four on go
// through form_terms.
#if ROVA_X86_FAST
__attribute__((target("avx2"), always_inline)) inline void terms_of_four(__m256d e, __m256d o,
                                                                        double (*t8)[nrow],
                                                                        double *t9) {
  typedef double v4 __attribute__((vector_size(32)));
  const v4 ev = e, ov = o;
  rova::Terms<v4> t;
  rova::form_terms(ev, ov, t);
  const __m256d o2 = t.O2, o4 = t.O4, e2 = t.E2, e4 = t.E4, oe = t.OE, o2e = t.O2E, o4e = t.O4E;
  // Rows of four: (o, o2, o4, oe) and (o2e, o4e, e, e2) of each point.
  const __m256d a0 = _mm256_unpacklo_pd(o, o2), a1 = _mm256_unpackhi_pd(o, o2);
  const __m256d a2 = _mm256_unpacklo_pd(o4, oe), a3 = _mm256_unpackhi_pd(o4, oe);
  const __m256d b0 = _mm256_unpacklo_pd(o2e, o4e), b1 = _mm256_unpackhi_pd(o2e, o4e);
  const __m256d b2 = _mm256_unpacklo_pd(e, e2), b3 = _mm256_unpackhi_pd(e, e2);
  _mm256_store_pd(&t8[0][0], _mm256_permute2f128_pd(a0, a2, 0x20));
  _mm256_store_pd(&t8[0][4], _mm256_permute2f128_pd(b0, b2, 0x20));
  _mm256_store_pd(&t8[1][0], _mm256_permute2f128_pd(a1, a3, 0x20));
  _mm256_store_pd(&t8[1][4], _mm256_permute2f128_pd(b1, b3, 0x20));
  _mm256_store_pd(&t8[2][0], _mm256_permute2f128_pd(a0, a2, 0x31));
  _mm256_store_pd(&t8[2][4], _mm256_permute2f128_pd(b0, b2, 0x31));
  _mm256_store_pd(&t8[3][0], _mm256_permute2f128_pd(a1, a3, 0x31));
  _mm256_store_pd(&t8[3][4], _mm256_permute2f128_pd(b1, b3, 0x31));
  _mm256_storeu_pd(t9, e4);
}

// The four pairs of the 16-bit sample are one 16-byte load, split into
// the E and O lanes and converted exactly.
__attribute__((target("avx2"), noinline)) void form_terms_i16_avx2(const double *edat,
                                                                  int first, int count,
                                                                  double (*t8)[nrow],
                                                                  double *t9) {
  const char *src = reinterpret_cast<const char *>(edat + 1) + 4 * static_cast<std::size_t>(first - 1);
  // E of the four pairs to the low 8 bytes, O to the high 8 bytes.
  const __m128i split = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i pairs = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * static_cast<std::size_t>(i))),
        split);
    const __m256d e = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(pairs));
    const __m256d o = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_srli_si128(pairs, 8)));
    terms_of_four(e, o, t8 + i, t9 + i);
  }
  if (i < count) form_terms<SampleWidth::i16>(edat, nullptr, first + i, count - i, t8 + i, t9 + i);
}

// Doubles: four points whose E and O are all finite are formed in the
// lanes.  A product of finite numbers is finite, an infinity, or (0 times
// an infinity, which only the last products of a term can meet) the one
// NaN that the processor makes of an invalid operation, whichever operand
// comes first, so the lanes give the bits of form_terms.  Four points with
// an infinity or a NaN among them go through form_terms, whose NaNs follow
// from its operands as the plain loop's do.
__attribute__((target("avx2"), noinline)) void form_terms_f64_avx2(const double *edat,
                                                                  const double *odat, int first,
                                                                  int count, double (*t8)[nrow],
                                                                  double *t9) {
  const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d e = _mm256_loadu_pd(edat + first + i);
    const __m256d o = _mm256_loadu_pd(odat + first + i);
    // All exponent bits set: an infinity or a NaN.
    const __m256d special = _mm256_or_pd(
        _mm256_cmp_pd(_mm256_and_pd(e, exponent), exponent, _CMP_EQ_OQ),
        _mm256_cmp_pd(_mm256_and_pd(o, exponent), exponent, _CMP_EQ_OQ));
    if (_mm256_movemask_pd(special) != 0)
      form_terms<SampleWidth::f64>(edat, odat, first + i, 4, t8 + i, t9 + i);
    else
      terms_of_four(e, o, t8 + i, t9 + i);
  }
  if (i < count) form_terms<SampleWidth::f64>(edat, odat, first + i, count - i, t8 + i, t9 + i);
}
#endif

// Whether any of the terms is an infinity or a NaN: its exponent bits are
// all ones, and adding one to the exponent field carries into the sign.
__attribute__((always_inline)) inline bool any_not_finite(const double *t, int n) {
  constexpr std::uint64_t exponent = 0x7ff0000000000000u;
  constexpr std::uint64_t carry = std::uint64_t{1} << 52;
  // Four words at a time in the lanes of a vector (the terms of a run are
  // thousands of words, and this test is on every run of doubles).
  typedef std::uint64_t u4 __attribute__((vector_size(4 * sizeof(std::uint64_t))));
  u4 lanes = {0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    u4 b;
    std::memcpy(&b, &t[i], sizeof b);
    lanes |= (b & exponent) + carry;
  }
  std::uint64_t top = lanes[0] | lanes[1] | lanes[2] | lanes[3];
  for (; i < n; ++i) {
    std::uint64_t b;
    std::memcpy(&b, &t[i], sizeof b);
    top |= (b & exponent) + carry;
  }
  return (top >> 63) != 0;
}

// The additions one element at a time, for runs of terms with a NaN among
// them.  When both operands of an addition are NaNs, the result is the
// quieted first operand, the partial sum, on this processor; the vector
// kernels below give the same, as does the plain loop, but only as long
// as the compiler keeps the partial sum first.  Spelled out, a sum that
// has become a NaN stays that very NaN, whatever instructions the compiler
// picks.
inline double add_to_sum(double sum, double t) { return std::isnan(sum) ? sum : sum + t; }

inline void add_one_by_one(double *rows, int nrows, const double (*t8)[nrow], double *y,
                           const double *t9, int count) {
  for (int k = 0; k < nrows; ++k) {
    for (int m = 0; m < nrow; ++m) {
      double s = rows[k * nrow + m];
      for (int i = 0; i < count; ++i) s = add_to_sum(s, t8[i][m]);
      rows[k * nrow + m] = s;
    }
    double s = y[k];
    for (int i = 0; i < count; ++i) s = add_to_sum(s, t9[i]);
    y[k] = s;
  }
}

template <int W>
struct Lanes {
  typedef double V __attribute__((vector_size(W * sizeof(double))));
};

// The same for 4 lanes on a processor with FMA: every third sum of the
// batch is formed as fma(t, 1.0, sum) instead of sum + t.  t * 1.0 is t
// exactly, so the one rounding of t + sum gives the very bits of the
// addition (for finite operands; runs with an infinity or a NaN never get
// here).  The multiply-add units are a second pair of adders beside the
// two adders of the processor, so the 12 sums of a batch of 6 rows take 4
// cycles a point instead of 6.  The 1.0 is hidden from the compiler, so
// that it can neither turn the multiply-add back into an addition nor see
// any other product to fuse (-ffp-contract=off forbids that anyway).
#if ROVA_X86_FAST
template <int R>
__attribute__((target("avx2,fma"), noinline)) void add_to_rows_fma(double *rows,
                                                                   const double (*t8)[nrow],
                                                                   int count) {
  constexpr int H = 2;
  __m256d one = _mm256_set1_pd(1.0);
  __asm__("" : "+x"(one));
  __m256d v[R * H];
#pragma GCC unroll 32
  for (int q = 0; q < R * H; ++q) v[q] = _mm256_loadu_pd(rows + q * 4);
  for (int i = 0; i < count; ++i) {
    const __m256d t[H] = {_mm256_loadu_pd(&t8[i][0]), _mm256_loadu_pd(&t8[i][4])};
#pragma GCC unroll 32
    for (int q = 0; q < R * H; ++q)
      v[q] = q % 3 == 2 ? _mm256_fmadd_pd(t[q % H], one, v[q]) : _mm256_add_pd(v[q], t[q % H]);
  }
#pragma GCC unroll 32
  for (int q = 0; q < R * H; ++q) _mm256_storeu_pd(rows + q * 4, v[q]);
}
#endif

// R consecutive rows of the table receive the terms t8[0..count-1], one
// point after the other; the R*8 partial sums stay in registers meanwhile.
template <int W, int R, bool Fma>
__attribute__((always_inline)) inline void add_to_rows(double *rows, const double (*t8)[nrow],
                                                       int count) {
  typedef typename Lanes<W>::V V;
  constexpr int H = nrow / W;  // vectors per row
  // Fewer than 12 sums wait on the latency of their additions, which is
  // shorter for the adders.
#if ROVA_X86_FAST
  if constexpr (Fma && R >= 6) {
    add_to_rows_fma<R>(rows, t8, count);
    return;
  }
#endif
  V v[R * H];
#pragma GCC unroll 32
  for (int q = 0; q < R * H; ++q) std::memcpy(&v[q], rows + q * W, sizeof(V));
  for (int i = 0; i < count; ++i) {
    V t[H];
#pragma GCC unroll 8
    for (int h = 0; h < H; ++h) std::memcpy(&t[h], &t8[i][h * W], sizeof(V));
#pragma GCC unroll 32
    for (int q = 0; q < R * H; ++q) v[q] += t[q % H];
  }
#pragma GCC unroll 32
  for (int q = 0; q < R * H; ++q) std::memcpy(rows + q * W, &v[q], sizeof(V));
}

// Any number of rows: R at a time, and the rest in one batch of the next
// power of two, which may run into rows beyond the last one asked for
// (rows that the caller does not need: they are overwritten before they
// are read, or are spare rows behind the table).  One batch instead of a
// batch of each smaller size: the additions of a batch are independent,
// and a small batch waits on the latency of its additions anyway.
template <int W, int R, bool Fma>
__attribute__((always_inline)) inline void add_to_rest_of_rows(double *rows, int nrows,
                                                               const double (*t8)[nrow],
                                                               int count) {
  if constexpr (R > 1) {
    if (nrows <= R / 2) {
      add_to_rest_of_rows<W, R / 2, Fma>(rows, nrows, t8, count);
      return;
    }
  }
  add_to_rows<W, R, Fma>(rows, t8, count);
}

template <int W, int R, bool Fma>
__attribute__((always_inline)) inline void add_to_all_rows(double *rows, int nrows,
                                                           const double (*t8)[nrow], int count) {
  int r = 0;
  for (; r + R <= nrows; r += R) add_to_rows<W, R, Fma>(rows + r * nrow, t8, count);
  if (r < nrows) add_to_rest_of_rows<W, R, Fma>(rows + r * nrow, nrows - r, t8, count);
}

// B vectors of W consecutive elements receive t[0..count-1] in every lane.
// The same for 4 lanes with FMA: every third vector through fma(t, 1.0,
// sum), exactly the addition (see add_to_rows_fma).
#if ROVA_X86_FAST
template <int B>
__attribute__((target("avx2,fma"), noinline)) void add_to_lanes_fma(double *y, const double *t,
                                                                    int count) {
  __m256d one = _mm256_set1_pd(1.0);
  __asm__("" : "+x"(one));
  __m256d v[B];
#pragma GCC unroll 32
  for (int q = 0; q < B; ++q) v[q] = _mm256_loadu_pd(y + q * 4);
  for (int i = 0; i < count; ++i) {
    const __m256d s = _mm256_broadcast_sd(t + i);
#pragma GCC unroll 32
    for (int q = 0; q < B; ++q)
      v[q] = q % 3 == 2 ? _mm256_fmadd_pd(s, one, v[q]) : _mm256_add_pd(v[q], s);
  }
#pragma GCC unroll 32
  for (int q = 0; q < B; ++q) _mm256_storeu_pd(y + q * 4, v[q]);
}
#endif

template <int W, int B, bool Fma>
__attribute__((always_inline)) inline void add_to_lanes(double *y, const double *t, int count) {
  // Fewer than 12 vectors wait on the latency of their sums, which is
  // shorter for the adders.
#if ROVA_X86_FAST
  if constexpr (Fma && B >= 12) {
    add_to_lanes_fma<B>(y, t, count);
    return;
  }
#endif
  typedef typename Lanes<W>::V V;
  V v[B];
#pragma GCC unroll 32
  for (int q = 0; q < B; ++q) std::memcpy(&v[q], y + q * W, sizeof(V));
  for (int i = 0; i < count; ++i) {
    const double s = t[i];
#pragma GCC unroll 32
    for (int q = 0; q < B; ++q) v[q] += s;
  }
#pragma GCC unroll 32
  for (int q = 0; q < B; ++q) std::memcpy(y + q * W, &v[q], sizeof(V));
}

template <int W, int B, bool Fma>
__attribute__((always_inline)) inline void add_to_rest_of_lanes(double *y, int nvec,
                                                                const double *t, int count) {
  if constexpr (B > 1) {
    if (nvec <= B / 2) {
      add_to_rest_of_lanes<W, B / 2, Fma>(y, nvec, t, count);
      return;
    }
  }
  add_to_lanes<W, B, Fma>(y, t, count);
}

template <int W, int B, bool Fma>
__attribute__((always_inline)) inline void add_to_all_lanes(double *y, int nvec, const double *t,
                                                            int count) {
  int q = 0;
  for (; q + B <= nvec; q += B) add_to_lanes<W, B, Fma>(y + q * W, t, count);
  if (q < nvec) add_to_rest_of_lanes<W, B, Fma>(y + q * W, nvec - q, t, count);
}

// The whole accumulation for vectors of W lanes: R rows at a time for the
// table, B vectors at a time for E4.  Returns false, having done nothing,
// when the scratch memory is refused.
template <int W, int R, int B, SampleWidth S, bool Fma = false>
__attribute__((always_inline)) inline bool accumulate_lanes(const double *edat,
                                                            const double *odat, int jack,
                                                            int binw, const Moments &mom) {
  // One group: its complement is empty and nothing is added.
  if (jack <= 1 || binw < 1) return true;
  double *const arrays[nrow] = {mom.O, mom.O2, mom.O4, mom.OE,
                                mom.O2E, mom.O4E, mom.E, mom.E2};
  // Row k of the table and element k of y over [1..jack], with R spare
  // rows and B spare vectors behind them for the last batches; rows and
  // lanes beyond g take terms that are never read.
  const std::size_t nk = static_cast<std::size_t>(jack) + 1 + R;
  const std::size_t ny = static_cast<std::size_t>((jack + W - 1) / W + B) * W + 1;
  double *table = rova::allocate_array<double>(nk * nrow + ny, true);
  if (table == nullptr) return false;
  double *y = table + nk * nrow;

  alignas(64) double t8[chunk][nrow];
  alignas(64) double t9[chunk];
  double saved[nrow + 1];  // element g's values when group g started
  for (int m = 0; m < nrow; ++m) saved[m] = table[nrow + m] = arrays[m][1];
  saved[nrow] = y[1] = mom.E4[1];

  for (int g = 1; g <= jack; ++g) {
    if (g > 1) {
      double *row = table + static_cast<std::size_t>(g) * nrow;
      for (int m = 0; m < nrow; ++m) {
        row[m] = row[m - nrow];
        row[m - nrow] = saved[m];
        saved[m] = row[m];
      }
      y[g] = y[g - 1];
      y[g - 1] = saved[nrow];
      saved[nrow] = y[g];
    }
    const int first = (g - 1) * binw + 1;
    for (int c0 = 0; c0 < binw; c0 += chunk) {
      const int count = binw - c0 < chunk ? binw - c0 : chunk;
#if ROVA_X86_FAST
      if constexpr (S == SampleWidth::i16 && W == 4)
        form_terms_i16_avx2(edat, first + c0, count, t8, t9);
      else if constexpr (S == SampleWidth::f64 && W == 4)
        form_terms_f64_avx2(edat, odat, first + c0, count, t8, t9);
      else
#endif
        form_terms<S>(edat, odat, first + c0, count, t8, t9);
      // Integers below 2^31 give terms below 2^155: only doubles can bring
      // an infinity or a NaN.
      if (S == SampleWidth::f64 &&
          (any_not_finite(&t8[0][0], count * nrow) || any_not_finite(t9, count))) {
        add_one_by_one(table + nrow, g, t8, y + 1, t9, count);
      } else {
        add_to_all_rows<W, R, Fma>(table + nrow, g, t8, count);
        add_to_all_lanes<W, B, Fma>(y + 1, (g + W - 1) / W, t9, count);
      }
    }
  }
  for (int m = 0; m < nrow; ++m) table[static_cast<std::size_t>(jack) * nrow + m] = saved[m];
  y[jack] = saved[nrow];
  for (int k = 1; k <= jack; ++k) {
    for (int m = 0; m < nrow; ++m) arrays[m][k] = table[static_cast<std::size_t>(k) * nrow + m];
    mom.E4[k] = y[k];
  }
  rova::release(table);
  return true;
}

// The baseline: vectors of two lanes, which every x86-64 processor has
// (SSE2) and which the compiler lowers to plain code elsewhere.
template <SampleWidth S>
bool accumulate_baseline(const double *edat, const double *odat, int jack, int binw,
                         const Moments &mom) {
  return accumulate_lanes<2, 2, 8, S>(edat, odat, jack, binw, mom);
}

#if ROVA_X86_FAST
template <SampleWidth S>
__attribute__((target("avx2"))) bool accumulate_avx2(const double *edat, const double *odat,
                                                     int jack, int binw, const Moments &mom) {
  return accumulate_lanes<4, 4, 8, S>(edat, odat, jack, binw, mom);
}

template <SampleWidth S>
__attribute__((target("avx2"))) bool accumulate_avx2_fma(const double *edat, const double *odat,
                                                         int jack, int binw, const Moments &mom) {
  return accumulate_lanes<4, 6, 12, S, true>(edat, odat, jack, binw, mom);
}

// avx512f would switch on fma with it; the additions have no use for it.
template <SampleWidth S>
__attribute__((target("avx512f,no-fma"))) bool accumulate_avx512(const double *edat,
                                                                 const double *odat, int jack,
                                                                 int binw, const Moments &mom) {
  return accumulate_lanes<8, 16, 16, S>(edat, odat, jack, binw, mom);
}
#endif

// The variant of the active level; false when its scratch memory is
// refused (then nothing was done).
template <SampleWidth S>
bool accumulate_width(const double *edat, const double *odat, int jack, int binw,
                      const Moments &mom) {
  switch (rova::isa_active()) {
    case rova::Isa::baseline: break;
#if ROVA_X86_FAST
    case rova::Isa::avx2: return accumulate_avx2<S>(edat, odat, jack, binw, mom);
    case rova::Isa::avx2_fma: return accumulate_avx2_fma<S>(edat, odat, jack, binw, mom);
    case rova::Isa::avx512: return accumulate_avx512<S>(edat, odat, jack, binw, mom);
#else
    default: break;
#endif
  }
  return accumulate_baseline<S>(edat, odat, jack, binw, mom);
}

}  // namespace

void accumulate(const double *edat, const double *odat, int jack, int binw,
                const Moments &mom) {
  // Without its few bytes of scratch memory the plain loop does the work.
  if (!accumulate_width<SampleWidth::f64>(edat, odat, jack, binw, mom))
    accumulate_plain(edat, odat, jack, binw, mom);
}

void accumulate_narrow(double *edat, double *odat, SampleWidth width, int jack, int binw,
                       const Moments &mom) {
  bool done = false;
  switch (width) {
    case SampleWidth::i16:
      done = accumulate_width<SampleWidth::i16>(edat, odat, jack, binw, mom);
      break;
    case SampleWidth::i32:
      done = accumulate_width<SampleWidth::i32>(edat, odat, jack, binw, mom);
      break;
    case SampleWidth::f64:
      done = accumulate_width<SampleWidth::f64>(edat, odat, jack, binw, mom);
      break;
  }
  if (!done) {
    const long used = static_cast<long>(jack) * binw;
    widen_sample(edat, odat, static_cast<int>(used), width);
    accumulate_plain(edat, odat, jack, binw, mom);
  }
}

bool accumulate_narrow_reading(const double *edat, const double *odat, SampleWidth width, int jack,
                               int binw, const Moments &mom) {
  switch (width) {
    case SampleWidth::i16: return accumulate_width<SampleWidth::i16>(edat, odat, jack, binw, mom);
    case SampleWidth::i32: return accumulate_width<SampleWidth::i32>(edat, odat, jack, binw, mom);
    case SampleWidth::f64: break;
  }
  return accumulate_width<SampleWidth::f64>(edat, odat, jack, binw, mom);
}
