// Fuzz target: the sample reader.
//
// The same bytes are read three ways: by the literal loop over
// fscanf(in, "%lg%lg") that the input format is defined by, by
// read_sample_plain, and by read_sample, the fast reader the programs use
// (and by the narrow reader of jackstat's run, widened afterwards).
// All must store the same number of pairs with the same bits, and the
// readers must report the same end.  Each input is read once with
// no effective limit and once with a small maxdat taken from its bytes, so
// that the stop at maxdat is crossed at every position.  Where the fast
// reader lets its block size be chosen, it is also run with a small block
// taken from the bytes, so that block boundaries fall inside numbers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz-common.h"
#include "rova-rar.h"
#if __has_include("fastpaths.h")
#include "fastpaths.h"
#define FUZZ_HAVE_BLOCKS 1
#endif

namespace {

// The definition: pairs scanned with "%lg%lg" into edat[i], odat[i] until
// a scan converts fewer than two numbers or maxdat pairs are stored.
int scan_pairs(const uint8_t *data, size_t size, double *edat, double *odat, int max_pairs) {
  std::FILE *in = fuzz_open_bytes(data, size);
  int i = 1;
  for (;;) {
    if (std::fscanf(in, "%lg%lg", &edat[i], &odat[i]) != 2) break;
    if (i == max_pairs) {
      ++i;
      break;
    }
    ++i;
  }
  std::fclose(in);
  return i - 1;
}

void check_reader(const uint8_t *data, size_t size, int max_pairs, size_t block) {
  const size_t slots = static_cast<size_t>(max_pairs) + 1;
  std::vector<double> e0(slots), o0(slots), e1(slots), o1(slots), e2(slots), o2(slots);

  const int n0 = scan_pairs(data, size, e0.data(), o0.data(), max_pairs);

  std::FILE *in = fuzz_open_bytes(data, size);
  const SampleRead plain = read_sample_plain(in, e1.data(), o1.data(), max_pairs);
  std::fclose(in);

  in = fuzz_open_bytes(data, size);
  const SampleRead fast = read_sample(in, e2.data(), o2.data(), max_pairs);
  std::fclose(in);

  if (plain.ndat != n0) fuzz_fail_count("read_sample_plain against fscanf", max_pairs, n0, plain.ndat);
  if (fast.ndat != n0) fuzz_fail_count("read_sample against fscanf", max_pairs, n0, fast.ndat);
  if (fast.end != plain.end)
    fuzz_fail_count("read_sample end against read_sample_plain", max_pairs,
                    static_cast<int>(plain.end), static_cast<int>(fast.end));
  if ((plain.end == ReadEnd::maxdat_reached) != (plain.ndat == max_pairs))
    fuzz_fail_count("read_sample_plain: maxdat end without maxdat pairs", max_pairs, max_pairs, plain.ndat);
  for (int i = 1; i <= n0; ++i) {
    fuzz_check_bits("read_sample_plain E", i, e0[static_cast<size_t>(i)], e1[static_cast<size_t>(i)]);
    fuzz_check_bits("read_sample_plain O", i, o0[static_cast<size_t>(i)], o1[static_cast<size_t>(i)]);
    fuzz_check_bits("read_sample E", i, e0[static_cast<size_t>(i)], e2[static_cast<size_t>(i)]);
    fuzz_check_bits("read_sample O", i, o0[static_cast<size_t>(i)], o2[static_cast<size_t>(i)]);
  }

#ifdef FUZZ_HAVE_BLOCKS
  std::vector<double> e3(slots), o3(slots);
  in = fuzz_open_bytes(data, size);
  const SampleRead small = read_sample_blocks(in, e3.data(), o3.data(), max_pairs, block);
  std::fclose(in);
  if (small.ndat != n0) fuzz_fail_count("read_sample_blocks against fscanf", max_pairs, n0, small.ndat);
  if (small.end != plain.end)
    fuzz_fail_count("read_sample_blocks end against read_sample_plain", max_pairs,
                    static_cast<int>(plain.end), static_cast<int>(small.end));
  for (int i = 1; i <= n0; ++i) {
    fuzz_check_bits("read_sample_blocks E", i, e0[static_cast<size_t>(i)], e3[static_cast<size_t>(i)]);
    fuzz_check_bits("read_sample_blocks O", i, o0[static_cast<size_t>(i)], o3[static_cast<size_t>(i)]);
  }

  // The narrow reader: the same pairs once widened, whatever width it kept.
  std::vector<double> e4(slots), o4(slots);
  SampleWidth width = SampleWidth::f64;
  in = fuzz_open_bytes(data, size);
  const SampleRead narrow = read_sample_narrow_blocks(in, e4.data(), o4.data(), max_pairs, &width, block);
  std::fclose(in);
  if (narrow.ndat != n0) fuzz_fail_count("read_sample_narrow against fscanf", max_pairs, n0, narrow.ndat);
  if (narrow.end != plain.end)
    fuzz_fail_count("read_sample_narrow end against read_sample_plain", max_pairs,
                    static_cast<int>(plain.end), static_cast<int>(narrow.end));
  widen_sample(e4.data(), o4.data(), narrow.ndat, width);
  for (int i = 1; i <= n0; ++i) {
    fuzz_check_bits("read_sample_narrow E", i, e0[static_cast<size_t>(i)], e4[static_cast<size_t>(i)]);
    fuzz_check_bits("read_sample_narrow O", i, o0[static_cast<size_t>(i)], o4[static_cast<size_t>(i)]);
  }
#else
  (void)block;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Two numbers take at least three bytes, so this many pairs never fill.
  const int unbounded = static_cast<int>(size / 2 + 2);
  const uint32_t h = fuzz_hash(data, size);
  const size_t block = 1 + (h >> 8) % 67;
  check_reader(data, size, unbounded, block);
  check_reader(data, size, 1 + static_cast<int>(h % 8), 1 + (h >> 16) % 5);
  return 0;
}
