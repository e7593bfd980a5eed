// Fuzz target: the whole analysis of jackstat on arbitrary bytes.
//
// The first eight bytes choose the settings, the rest is the sample:
//   byte 0      JACK = 1 + byte % 64
//   bytes 1, 2  maxdat: high bit of byte 1 set gives the default (-1,
//               fixed up to 100000), else 1 + (15-bit value % 4096)
//   bytes 3-6   N, M, NE, beta, each an entry of the table below
//   byte 7      bit 0: VERBOSE
// The run follows the program: fix-ups, arrays from the array library,
// read_sample, the bin width check, accumulation, estimators and the
// report, written into memory.  The fast accumulation must give the bits
// of the plain one, and the fast reader those of the plain reader; the
// report must be sixteen lines.  Where the accumulation can be run on a
// chosen instruction set, every one that the processor has is compared.  Everything is released afterwards so
// that the leak checker sees only real leaks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fuzz-common.h"
#include "isa.h"
#include "kalvoutil.h"
#include "narrow.h"
#include "rova-rar.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

constexpr double setting_values[32] = {
    1.0,     4.0,     0.5,      2.0,     -1.0,    0.0,     -0.0,   std::numeric_limits<double>::quiet_NaN(),
    inf,     -inf,    1e-300,   1e300,   3.0,     0.1,     -2.5,   1e-310,
    std::numeric_limits<double>::max(),  std::numeric_limits<double>::min(),
    16.0,    1024.0,  7.0,      0.3,     100.0,   -0.5,    1e-5,   65536.0,
    1.0 / 3.0, 10.0,  20.0,     0.123456789, -1e10, std::numeric_limits<double>::denorm_min()};

uint8_t byte_at(const uint8_t *data, size_t size, size_t i) { return i < size ? data[i] : 0; }

double *cleared(int jack) { return cdvector(1, jack); }

Moments new_moments(int jack) {
  return {cleared(jack), cleared(jack), cleared(jack), cleared(jack), cleared(jack),
          cleared(jack), cleared(jack), cleared(jack), cleared(jack)};
}

void free_moments(const Moments &m, int jack) {
  double *all[] = {m.O, m.O2, m.O4, m.OE, m.O2E, m.O4E, m.E, m.E2, m.E4};
  for (double *v : all) free_dvector(v, 1, jack);
}

void compare_moments(const Moments &want, const Moments &got, int jack) {
  const double *w[] = {want.O, want.O2, want.O4, want.OE, want.O2E, want.O4E, want.E, want.E2, want.E4};
  const double *g[] = {got.O, got.O2, got.O4, got.OE, got.O2E, got.O4E, got.E, got.E2, got.E4};
  const char *names[] = {"momO", "momO2", "momO4", "momOE", "momO2E", "momO4E", "momE", "momE2", "momE4"};
  for (int a = 0; a < 9; ++a)
    for (int k = 1; k <= jack; ++k) fuzz_check_bits(names[a], k, w[a][k], g[a][k]);
}

void check_report(const Settings &set, int binw, const JackEstimates &r) {
  char *text = nullptr;
  size_t length = 0;
  std::FILE *out = open_memstream(&text, &length);
  if (!out) fuzz_fail("open_memstream failed");
  const int status = print_report(set, out, binw, r);
  if (std::fclose(out) != 0) fuzz_fail("report stream did not close");
  if (status != 0) fuzz_fail("print_report reported a failure on a memory stream");
  int lines = 0;
  for (size_t i = 0; i < length; ++i) lines += text[i] == '\n';
  if (lines != 16 || length == 0 || text[0] != '#' || text[length - 1] != '\n') {
    std::fprintf(stderr, "report of %d lines, %zu bytes:\n%.*s\n", lines, length,
                 static_cast<int>(length), text);
    fuzz_fail("the report is not sixteen lines");
  }
  std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t header = 8;
  Settings set;
  set.JACK = 1 + byte_at(data, size, 0) % 64;
  const int b1 = byte_at(data, size, 1), b2 = byte_at(data, size, 2);
  set.maxdat = (b1 & 0x80) ? rova::default_maxdat : 1 + (((b1 & 0x7f) << 8) | b2) % 4096;
  set.N = setting_values[byte_at(data, size, 3) % 32];
  set.M = setting_values[byte_at(data, size, 4) % 32];
  set.NE = setting_values[byte_at(data, size, 5) % 32];
  set.beta = setting_values[byte_at(data, size, 6) % 32];
  set.VERBOSE = byte_at(data, size, 7) & 1;
  // jackstat's fix-up of M.
  if (set.M <= 0) set.M = set.N;
  const int jack = set.JACK;
  const int maxdat = set.maxdat;

  const uint8_t *sample = size > header ? data + header : data;
  const size_t sample_size = size > header ? size - header : 0;

  double *edat = dvector(1, maxdat);
  double *odat = dvector(1, maxdat);
  std::FILE *in = fuzz_open_bytes(sample, sample_size);
  const SampleRead got = read_sample(in, edat, odat, maxdat);
  std::fclose(in);
  {
    double *e = dvector(1, maxdat);
    double *o = dvector(1, maxdat);
    in = fuzz_open_bytes(sample, sample_size);
    const SampleRead want = read_sample_plain(in, e, o, maxdat);
    std::fclose(in);
    if (want.ndat != got.ndat) fuzz_fail_count("read_sample against read_sample_plain", maxdat, want.ndat, got.ndat);
    if (want.end != got.end) fuzz_fail("read_sample ends unlike read_sample_plain");
    for (int i = 1; i <= want.ndat; ++i) {
      fuzz_check_bits("read_sample E", i, e[i], edat[i]);
      fuzz_check_bits("read_sample O", i, o[i], odat[i]);
    }
    free_dvector(e, 1, maxdat);
    free_dvector(o, 1, maxdat);
  }

  const int binw = got.ndat / jack;
  if (binw >= 1) {
    const Moments plain = new_moments(jack);
    const Moments fast = new_moments(jack);
    accumulate_plain(edat, odat, jack, binw, plain);
    accumulate(edat, odat, jack, binw, fast);
    compare_moments(plain, fast, jack);
    // Every instruction-set level this processor has, and jackstat's own
    // run: the sample read narrow and accumulated from the width it kept.
    {
      double *e = dvector(1, maxdat);
      double *o = dvector(1, maxdat);
      SampleWidth width = SampleWidth::f64;
      in = fuzz_open_bytes(sample, sample_size);
      const SampleRead narrow = read_sample_narrow(in, e, o, maxdat, &width);
      std::fclose(in);
      if (narrow.ndat != got.ndat || narrow.end != got.end)
        fuzz_fail("read_sample_narrow ends unlike read_sample");
      for (int level = 0; level < rova::isa_levels; ++level) {
        if (!rova::isa_supported(static_cast<rova::Isa>(level))) continue;
        rova::isa_override(static_cast<rova::Isa>(level));
        const Moments on = new_moments(jack);
        accumulate(edat, odat, jack, binw, on);
        compare_moments(plain, on, jack);
        free_moments(on, jack);
        const Moments from_narrow = new_moments(jack);
        accumulate_narrow(e, o, width, jack, binw, from_narrow);
        compare_moments(plain, from_narrow, jack);
        free_moments(from_narrow, jack);
      }
      rova::isa_reset();
      free_dvector(e, 1, maxdat);
      free_dvector(o, 1, maxdat);
    }

    const Estimators est = {cleared(jack), cleared(jack), cleared(jack), cleared(jack),
                            cleared(jack), cleared(jack), cleared(jack), cleared(jack)};
    const JackEstimates r = compute_estimates(set, binw, fast, est);
    check_report(set, binw, r);

    double *all[] = {est.chiJ, est.bcJ, est.cvJ, est.ecJ, est.bcdJ, est.loJ, est.lodJ, est.covJ};
    for (double *v : all) free_dvector(v, 1, jack);
    free_moments(plain, jack);
    free_moments(fast, jack);
  }
  free_dvector(edat, 1, maxdat);
  free_dvector(odat, 1, maxdat);
  return 0;
}
