// Fuzz target: the array library.
//
// Each input is a sequence of commands.  A command picks a family
// (vectors, matrices, views, tensors) and bounds within the contract:
// ranges of a few elements whose lows are small, moderate, or near the
// ends of the int range, unequal per index.  Every element is written
// with a value of its own, then all are read back, so that overlapping
// rows or elements written out of their block show up as a wrong value
// (or as an AddressSanitizer report).  The element addresses must form
// one row-major run.  The zeroing routines run first on an empty range
// (nothing may change) and then on the whole array; the cleared
// allocators must return zeros.  Every array is released with the
// allocation's bounds.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz-common.h"
#include "kalvoutil.h"

namespace {

// A cursor over the input. It is passed by reference, so every picker takes its bytes from the
// same front and the order of the calls decides which byte means what.
struct Bytes {
  const uint8_t *p, *end;
};

// Past the end this yields 0 without moving, so a command that the input cuts short still
// completes, with zeros for its remaining choices.
unsigned next(Bytes &b) { return b.p < b.end ? *b.p++ : 0u; }
bool more(const Bytes &b) { return b.p < b.end; }

// Both bounds are inclusive, and an empty range is written as high == low - 1.
struct Range {
  int low, high;
};

// A range of count elements (count >= 0) with its low chosen by the bytes.
Range pick_range(Bytes &b, int count) {
  // Five of the eight modes give small lows; 5, 6 and 7 take one each of the other kinds. Two
  // bytes are used in every mode, and mode 5 takes a third.
  const unsigned mode = next(b) % 8;
  const unsigned v = next(b);
  int low;
  if (mode < 5) {
    // Lows from -8 to 8, so ranges that start below, at and above zero all occur.
    low = static_cast<int>(v % 17) - 8;
  } else if (mode == 5) {
    low = static_cast<int>(((v << 8) | next(b)) % 200001) - 100000;
  } else if (mode == 6) {
    // INT_MIN itself only for ranges that are not empty: the empty range
    // there would need a high below INT_MIN.
    low = INT_MIN + static_cast<int>(v % 4) + (count == 0);
  } else {
    // The low is moved back by count - 1 so that the high still fits in an int. With count 3 and v
    // % 4 == 1 the range is INT_MAX - 3 to INT_MAX - 1.
    low = INT_MAX - static_cast<int>(v % 4) - (count > 0 ? count - 1 : 0);
  }
  // The parentheses matter: low + count would overflow for one element at INT_MAX, while low +
  // (count - 1) stays in range.
  return {low, low + (count - 1)};
}

int count_of(const Range &r) { return r.high - r.low + 1; }

template <class T>
T value_for(long long n) {
  // Values run from 1 to 251: never 0, so a written element cannot pass for a cleared one, and
  // small enough to be exact in every element type, unsigned char included. They repeat only after
  // 251 elements, more than the largest array built here (81, a 3x3x3x3 tensor).
  return static_cast<T>(n % 251 + 1);
}

// The number reported is a zero-based position counted from the low corner, not the array's own
// subscripts.
[[noreturn]] void fail_at(const char *family, const char *what, long long flat) {
  std::fprintf(stderr, "%s: %s at element %lld\n", family, what, flat);
  std::abort();
}

// ---- vectors ----

template <class T>
void exercise_vector(T *v, Range r, bool cleared, const char *family) {
  long long n = 0;
  // The index is wider than int because r.high may be INT_MAX, where an int counter would overflow
  // before the loop could end. The other element loops use long long for the same reason. For an
  // empty range the body never runs, so nothing is dereferenced.
  for (long long i = r.low; i <= r.high; ++i, ++n) {
    // This has to look at the element before the write below replaces what the allocator left
    // there.
    if (cleared && v[i] != T(0)) fail_at(family, "not cleared", n);
    if (&v[i] != &v[r.low] + n) fail_at(family, "not contiguous", n);
    v[i] = value_for<T>(n);
  }
  n = 0;
  // A separate pass after all the writes: if two elements shared storage, the earlier one would
  // now hold the later one's value. Checking right after each write would miss that.
  for (long long i = r.low; i <= r.high; ++i, ++n)
    if (v[i] != value_for<T>(n)) fail_at(family, "value lost", n);
}

// Expects the array as exercise_vector left it, since the value pattern is what shows whether the
// empty call touched anything.
template <class T, class Zero>
void zero_vector(T *v, Range r, Zero zero, const char *family) {
  // An empty range at INT_MIN would need low - 1, which overflows, so the call is skipped there.
  if (r.low > INT_MIN) zero(v, r.low, r.low - 1);
  long long n = 0;
  for (long long i = r.low; i <= r.high; ++i, ++n)
    if (v[i] != value_for<T>(n)) fail_at(family, "changed by zeroing an empty range", n);
  zero(v, r.low, r.high);
  n = 0;
  for (long long i = r.low; i <= r.high; ++i, ++n)
    if (v[i] != T(0)) fail_at(family, "not zeroed", n);
}

void vectors(Bytes &b) {
  const unsigned which = next(b) % 8;
  // Lengths from 0 to 32. Only vectors are tried empty; matrices and tensors have at least one
  // element per index.
  const Range r = pick_range(b, static_cast<int>(next(b) % 33));
  switch (which) {
    case 0: { float *v = vector(r.low, r.high); exercise_vector(v, r, false, "vector"); free_vector(v, r.low, r.high); break; }
    case 1: { int *v = ivector(r.low, r.high); exercise_vector(v, r, false, "ivector");
              zero_vector(v, r, zero_ivector, "ivector"); free_ivector(v, r.low, r.high); break; }
    case 2: { unsigned char *v = cvector(r.low, r.high); exercise_vector(v, r, false, "cvector"); free_cvector(v, r.low, r.high); break; }
    case 3: { unsigned long *v = lvector(r.low, r.high); exercise_vector(v, r, false, "lvector"); free_lvector(v, r.low, r.high); break; }
    case 4: { double *v = dvector(r.low, r.high); exercise_vector(v, r, false, "dvector");
              zero_vector(v, r, zero_dvector, "dvector"); free_dvector(v, r.low, r.high); break; }
    case 5: { long *v = slvector(r.low, r.high); exercise_vector(v, r, false, "slvector"); free_slvector(v, r.low, r.high); break; }
    // The cleared allocators have no release function of their own here: civector pairs with
    // free_ivector and cdvector, below, with free_dvector.
    case 6: { int *v = civector(r.low, r.high); exercise_vector(v, r, true, "civector"); free_ivector(v, r.low, r.high); break; }
    default: { double *v = cdvector(r.low, r.high); exercise_vector(v, r, true, "cdvector"); free_dvector(v, r.low, r.high); break; }
  }
}

// ---- matrices ----

template <class T>
void exercise_matrix(T **m, Range rr, Range cr, bool cleared, const char *family) {
  // Takes the address of the low corner, so both ranges must hold at least one element.
  const T *first = &m[rr.low][cr.low];
  long long n = 0;
  for (long long i = rr.low; i <= rr.high; ++i)
    for (long long j = cr.low; j <= cr.high; ++j, ++n) {
      // Comparing with a running count, not row by row, also catches a gap or a wrong step between
      // the end of one row and the start of the next.
      if (&m[i][j] != first + n) fail_at(family, "not one row-major run", n);
      if (cleared && m[i][j] != T(0)) fail_at(family, "not cleared", n);
      m[i][j] = value_for<T>(n);
    }
  n = 0;
  for (long long i = rr.low; i <= rr.high; ++i)
    for (long long j = cr.low; j <= cr.high; ++j, ++n)
      if (m[i][j] != value_for<T>(n)) fail_at(family, "value lost", n);
}

template <class T, class Zero>
void zero_matrix(T **m, Range rr, Range cr, Zero zero, const char *family) {
  // Emptiness is tried on each index separately: first all rows with no columns, then no rows with
  // all columns. Either call may be skipped when its low is INT_MIN.
  if (cr.low > INT_MIN) zero(m, rr.low, rr.high, cr.low, cr.low - 1);
  if (rr.low > INT_MIN) zero(m, rr.low, rr.low - 1, cr.low, cr.high);
  long long n = 0;
  for (long long i = rr.low; i <= rr.high; ++i)
    for (long long j = cr.low; j <= cr.high; ++j, ++n)
      if (m[i][j] != value_for<T>(n)) fail_at(family, "changed by zeroing an empty range", n);
  zero(m, rr.low, rr.high, cr.low, cr.high);
  n = 0;
  for (long long i = rr.low; i <= rr.high; ++i)
    for (long long j = cr.low; j <= cr.high; ++j, ++n)
      if (m[i][j] != T(0)) fail_at(family, "not zeroed", n);
}

// A view over a sub-block of a float matrix, renumbered, and a matrix
// over caller storage.
void views(Bytes &b, Range rr, Range cr) {
  float **m = matrix(rr.low, rr.high, cr.low, cr.high);
  exercise_matrix(m, rr, cr, false, "matrix");
  const int rows = count_of(rr), cols = count_of(cr);
  // The sub-block's corner and last row always lie inside the source. With rows 4..8, a byte of 7
  // gives r0 = 4 + 7 % 5 = 6, and then a byte of 5 gives r1 = 6 + 5 % 3 = 8. The columns run from
  // c0 to the source's last one.
  const int r0 = rr.low + static_cast<int>(next(b) % static_cast<unsigned>(rows));
  const int r1 = r0 + static_cast<int>(next(b) % static_cast<unsigned>(rr.high - r0 + 1));
  const int c0 = cr.low + static_cast<int>(next(b) % static_cast<unsigned>(cols));
  // The new numbering has the same extents as the sub-block but lows of its own, so the view may
  // be indexed near one end of the int range while its source sits near the other.
  const Range nr = pick_range(b, r1 - r0 + 1);
  const Range nc = pick_range(b, cr.high - c0 + 1);
  float **s = submatrix(m, r0, r1, c0, cr.high, nr.low, nc.low);
  for (long long r = 0; r <= r1 - r0; ++r)
    for (long long c = 0; c <= cr.high - c0; ++c) {
      if (&s[nr.low + r][nc.low + c] != &m[r0 + r][c0 + c]) fail_at("submatrix", "wrong element", r * cols + c);
      // -1 lies outside the values of value_for, so finding it through m in the next loop proves
      // that the write went through the view.
      s[nr.low + r][nc.low + c] = -1.0f;
    }
  for (long long r = 0; r <= r1 - r0; ++r)
    for (long long c = 0; c <= cr.high - c0; ++c)
      if (m[r0 + r][c0 + c] != -1.0f) fail_at("submatrix", "write did not reach the source", r * cols + c);
  // The view goes first, while the matrix whose elements it refers to still exists.
  free_submatrix(s, nr.low, nr.high, nc.low, nc.high);
  free_matrix(m, rr.low, rr.high, cr.low, cr.high);

  std::vector<float> storage(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  float **v = convert_matrix(storage.data(), rr.low, rr.high, cr.low, cr.high);
  long long n = 0;
  // exercise_matrix measures only from the matrix's own first element, so a block shifted as a
  // whole would pass there. This loop ties each element to the caller's storage.
  for (long long i = rr.low; i <= rr.high; ++i)
    for (long long j = cr.low; j <= cr.high; ++j, ++n)
      if (&v[i][j] != storage.data() + n) fail_at("convert_matrix", "wrong element", n);
  exercise_matrix(v, rr, cr, false, "convert_matrix");
  // The elements belong to the vector, which frees them itself when the function returns.
  free_convert_matrix(v, rr.low, rr.high, cr.low, cr.high);
}

void matrices(Bytes &b) {
  const unsigned which = next(b) % 6;
  // One to five rows and columns, never none, as exercise_matrix and the remainders in views
  // require.
  const Range rr = pick_range(b, 1 + static_cast<int>(next(b) % 5));
  const Range cr = pick_range(b, 1 + static_cast<int>(next(b) % 5));
  switch (which) {
    case 0: { float **m = matrix(rr.low, rr.high, cr.low, cr.high); exercise_matrix(m, rr, cr, false, "matrix");
              free_matrix(m, rr.low, rr.high, cr.low, cr.high); break; }
    case 1: { double **m = dmatrix(rr.low, rr.high, cr.low, cr.high); exercise_matrix(m, rr, cr, false, "dmatrix");
              zero_matrix(m, rr, cr, zero_dmatrix, "dmatrix"); free_dmatrix(m, rr.low, rr.high, cr.low, cr.high); break; }
    case 2: { int **m = imatrix(rr.low, rr.high, cr.low, cr.high); exercise_matrix(m, rr, cr, false, "imatrix");
              zero_matrix(m, rr, cr, zero_imatrix, "imatrix"); free_imatrix(m, rr.low, rr.high, cr.low, cr.high); break; }
    case 3: { int **m = cimatrix(rr.low, rr.high, cr.low, cr.high); exercise_matrix(m, rr, cr, true, "cimatrix");
              free_imatrix(m, rr.low, rr.high, cr.low, cr.high); break; }
    case 4: { double **m = cdmatrix(rr.low, rr.high, cr.low, cr.high); exercise_matrix(m, rr, cr, true, "cdmatrix");
              free_dmatrix(m, rr.low, rr.high, cr.low, cr.high); break; }
    default: views(b, rr, cr); break;
  }
}

// ---- tensors ----

template <class T>
void exercise_3(T ***t, Range a, Range b, Range c, bool cleared, const char *family) {
  const T *first = &t[a.low][b.low][c.low];
  long long n = 0;
  for (long long i = a.low; i <= a.high; ++i)
    for (long long j = b.low; j <= b.high; ++j)
      for (long long k = c.low; k <= c.high; ++k, ++n) {
        if (&t[i][j][k] != first + n) fail_at(family, "not one row-major run", n);
        if (cleared && t[i][j][k] != T(0)) fail_at(family, "not cleared", n);
        t[i][j][k] = value_for<T>(n);
      }
  n = 0;
  for (long long i = a.low; i <= a.high; ++i)
    for (long long j = b.low; j <= b.high; ++j)
      for (long long k = c.low; k <= c.high; ++k, ++n)
        if (t[i][j][k] != value_for<T>(n)) fail_at(family, "value lost", n);
}

// With zeroed false it expects the pattern from exercise_3, so it must run after that and before
// the full zeroing.
void check_zero_3(double ***t, Range a, Range b, Range c, bool zeroed, const char *family) {
  long long n = 0;
  for (long long i = a.low; i <= a.high; ++i)
    for (long long j = b.low; j <= b.high; ++j)
      for (long long k = c.low; k <= c.high; ++k, ++n)
        if (t[i][j][k] != (zeroed ? 0.0 : value_for<double>(n))) fail_at(family, "zeroing", n);
}

// Pass 0 checks addresses and cleared contents and writes; pass 1 only reads, once every element
// has been written.
void exercise_4(double ****q, const Range r[4], bool cleared, const char *family) {
  const double *first = &q[r[0].low][r[1].low][r[2].low][r[3].low];
  for (int pass = 0; pass < 2; ++pass) {
    long long n = 0;
    for (long long i = r[0].low; i <= r[0].high; ++i)
      for (long long j = r[1].low; j <= r[1].high; ++j)
        for (long long k = r[2].low; k <= r[2].high; ++k)
          for (long long l = r[3].low; l <= r[3].high; ++l, ++n) {
            double &x = q[i][j][k][l];
            if (pass == 0) {
              if (&x != first + n) fail_at(family, "not one row-major run", n);
              if (cleared && x != 0.0) fail_at(family, "not cleared", n);
              x = value_for<double>(n);
            } else if (x != value_for<double>(n)) {
              fail_at(family, "value lost", n);
            }
          }
  }
}

void check_zero_4(double ****q, const Range r[4], bool zeroed) {
  long long n = 0;
  for (long long i = r[0].low; i <= r[0].high; ++i)
    for (long long j = r[1].low; j <= r[1].high; ++j)
      for (long long k = r[2].low; k <= r[2].high; ++k)
        for (long long l = r[3].low; l <= r[3].high; ++l, ++n)
          if (q[i][j][k][l] != (zeroed ? 0.0 : value_for<double>(n))) fail_at("d4tensor", "zeroing", n);
}

void tensors(Bytes &b) {
  const unsigned which = next(b) % 5;
  Range r[4];
  // One to three elements per index. All four ranges are drawn even for the three-index tensors,
  // so each family uses up input in the same way.
  for (Range &x : r) x = pick_range(b, 1 + static_cast<int>(next(b) % 3));
  switch (which) {
    case 0: {
      float ***t = f3tensor(r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high);
      exercise_3(t, r[0], r[1], r[2], false, "f3tensor");
      free_f3tensor(t, r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high);
      break;
    }
    case 1:
    case 2: {
      const bool c = which == 2;
      double ***t = c ? cd3tensor(r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high)
                      : d3tensor(r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high);
      exercise_3(t, r[0], r[1], r[2], c, c ? "cd3tensor" : "d3tensor");
      // The innermost index is emptied first, then the outermost; one check afterwards covers both
      // calls.
      if (r[2].low > INT_MIN) zero_d3tensor(t, r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].low - 1);
      if (r[0].low > INT_MIN) zero_d3tensor(t, r[0].low, r[0].low - 1, r[1].low, r[1].high, r[2].low, r[2].high);
      check_zero_3(t, r[0], r[1], r[2], false, "zero_d3tensor, empty range");
      zero_d3tensor(t, r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high);
      check_zero_3(t, r[0], r[1], r[2], true, "zero_d3tensor");
      free_d3tensor(t, r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high);
      break;
    }
    default: {
      const bool c = which == 4;
      double ****q = c ? cd4tensor(r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high, r[3].low, r[3].high)
                       : d4tensor(r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high, r[3].low, r[3].high);
      exercise_4(q, r, c, c ? "cd4tensor" : "d4tensor");
      // Here the empty range is on the third index, with the fourth left full.
      if (r[2].low > INT_MIN)
        zero_d4tensor(q, r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].low - 1, r[3].low, r[3].high);
      check_zero_4(q, r, false);
      zero_d4tensor(q, r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high, r[3].low, r[3].high);
      check_zero_4(q, r, true);
      free_d4tensor(q, r[0].low, r[0].high, r[1].low, r[1].high, r[2].low, r[2].high, r[3].low, r[3].high);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes b = {data, data + size};
  // The cap of 64 commands bounds the work for one input however long it is; bytes left over are
  // ignored.
  for (int commands = 0; more(b) && commands < 64; ++commands) {
    switch (next(b) % 3) {
      case 0: vectors(b); break;
      case 1: matrices(b); break;
      default: tensors(b); break;
    }
  }
  return 0;
}
