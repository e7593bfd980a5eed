// Helpers shared by the fuzz targets: bytes as a stream, bit comparison
// of doubles, and the abort that libFuzzer records as a finding.
#ifndef ROVA_FUZZ_COMMON_H
#define ROVA_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The bytes as a read-only stream.  fmemopen does not write to a buffer
// opened with "r"; an empty input still gets a valid (empty) stream.
inline std::FILE *fuzz_open_bytes(const uint8_t *data, size_t size) {
  static char empty[1];
  void *buf = size ? const_cast<uint8_t *>(data) : static_cast<void *>(empty);
  std::FILE *in = fmemopen(buf, size, "r");
  if (!in) {
    std::perror("fmemopen");
    std::abort();
  }
  return in;
}

inline uint64_t fuzz_bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

[[noreturn]] inline void fuzz_fail_bits(const char *what, int index, double want, double got) {
  std::fprintf(stderr, "%s differs at %d: want %a, got %a\n", what, index, want, got);
  std::abort();
}

inline void fuzz_check_bits(const char *what, int index, double want, double got) {
  if (fuzz_bits(want) != fuzz_bits(got)) fuzz_fail_bits(what, index, want, got);
}

[[noreturn]] inline void fuzz_fail_count(const char *what, int maxdat, int want, int got) {
  std::fprintf(stderr, "%s (maxdat %d): want %d, got %d\n", what, maxdat, want, got);
  std::abort();
}

[[noreturn]] inline void fuzz_fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// FNV-1a, to derive a setting from the bytes without spending any of them.
inline uint32_t fuzz_hash(const uint8_t *data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

// The sample of a fuzz input in the layouts of the reader: pairs of two
// doubles (16 bytes each), or with ints pairs of two 16-bit integers (4
// bytes each), then also kept narrow in e16 (16-bit layout) and e32
// (32-bit layout).  The vectors are handles over [1..n], n the pairs.
struct FuzzSample {
  long n = 0;
  std::vector<double> e, o, e16, e32;
};

inline FuzzSample fuzz_sample(const uint8_t *data, size_t size, bool ints) {
  FuzzSample s;
  const size_t width = ints ? 4 : 16;
  s.n = static_cast<long>(size / width);
  s.e.assign(static_cast<size_t>(s.n) + 1, 0.0);
  s.o = s.e16 = s.e32 = s.e;
  for (long i = 1; i <= s.n; ++i) {
    const uint8_t *p = data + static_cast<size_t>(i - 1) * width;
    if (ints) {
      int16_t v[2];
      std::memcpy(v, p, sizeof v);
      s.e[static_cast<size_t>(i)] = v[0];
      s.o[static_cast<size_t>(i)] = v[1];
      std::memcpy(reinterpret_cast<unsigned char *>(s.e16.data() + 1) + 4 * (i - 1), v, sizeof v);
      const int32_t w[2] = {v[0], v[1]};
      std::memcpy(s.e32.data() + i, w, sizeof w);
    } else {
      std::memcpy(&s.e[static_cast<size_t>(i)], p, 8);
      std::memcpy(&s.o[static_cast<size_t>(i)], p + 8, 8);
    }
  }
  return s;
}

#endif  // ROVA_FUZZ_COMMON_H
