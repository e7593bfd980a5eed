// Fuzz target: jackfss's reader of the -J files of jackmulti and jackrew
// (read_slots) on arbitrary files, for every quantity.
//
//   byte 0      bits 0-2: the quantity (cv-peak, chi-peak, cv-max,
//               chi-max, crossing, crossing-bc, slope; 7 the curve of a
//               collapse); bits 3-6: the field of the curve lines read
//               (2 + value % 10: E .. COV); bit 7: the slope at a beta'
//               inside the curve of BC (from the hash of the file), not at
//               the crossing
//   the rest    the file
// A refused file gives a message; an accepted one gives JACK >= 2 and a
// finite number in every slot, for the curve strictly ascending finite
// beta' and m*(JACK + 1) slots; a second reading gives the same bits.
// Nothing may crash, leak or read outside the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fss-read.h"
#include "fuzz-common.h"

namespace {

constexpr fss::Quantity quantities[8] = {
    fss::Quantity::cv_peak,  fss::Quantity::chi_peak,    fss::Quantity::cv_max,
    fss::Quantity::chi_max,  fss::Quantity::crossing,    fss::Quantity::crossing_bc,
    fss::Quantity::slope,    fss::Quantity::curve};

Status read_bytes(const uint8_t *data, size_t size, const fss::ReadSettings &rs, Array<double> &out,
                  int *jack, Array<double> *beta) {
  std::FILE *in = fuzz_open_bytes(data, size);
  const Status st = fss::read_slots(in, rs, out, jack, beta);
  std::fclose(in);
  return st;
}

void check_refusal(const Status &st) {
  if (st.fault != rova::Fault::bad_input && st.fault != rova::Fault::read_error)
    fuzz_fail("a refusal of another fault than bad input");
  if (std::memchr(st.text, '\0', sizeof st.text) == nullptr || st.text[0] == '\0')
    fuzz_fail("a refusal without its message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0];
  ++data;
  --size;
  fss::ReadSettings rs;
  rs.q = quantities[flags & 7];
  rs.column = 2 + static_cast<int>(((flags >> 3) & 15) % 10);
  if (rs.q == fss::Quantity::slope && (flags & 128) != 0) {
    // A beta' inside the curve of BC where there is one, else a plain one.
    fss::ReadSettings curve;
    curve.q = fss::Quantity::curve;
    Array<double> values, beta;
    int jack = 0;
    rs.at_beta = true;
    rs.beta = 0.44;
    if (read_bytes(data, size, curve, values, &jack, &beta).ok()) {
      const double t = static_cast<double>(fuzz_hash(data, size) % 1025) / 1024.0;
      rs.beta = beta.front() + t * (beta.back() - beta.front());
    }
  }

  Array<double> out, beta, again, beta_again;
  int jack = -1, jack_again = -1;
  const Status st = read_bytes(data, size, rs, out, &jack, &beta);
  const Status st2 = read_bytes(data, size, rs, again, &jack_again, &beta_again);
  if (st.ok() != st2.ok() || std::strcmp(st.text, st2.text) != 0)
    fuzz_fail("two readings of one file end differently");
  if (!st.ok()) {
    check_refusal(st);
    return 0;
  }
  if (jack < 2) fuzz_fail("an accepted file of JACK below 2");
  if (jack != jack_again || out.size() != again.size() || beta.size() != beta_again.size())
    fuzz_fail("two readings of one file differ in their sizes");
  const std::size_t stride = static_cast<std::size_t>(jack) + 1;
  if (rs.q == fss::Quantity::curve) {
    if (beta.size() < 2 || out.size() != beta.size() * stride)
      fuzz_fail("a curve of the wrong size");
    for (std::size_t j = 0; j < beta.size(); ++j) {
      if (!std::isfinite(beta[j])) fuzz_fail("a beta' of the curve that is not finite");
      if (j > 0 && !(beta[j] > beta[j - 1])) fuzz_fail("beta' of the curve not ascending");
      fuzz_check_bits("beta'", static_cast<int>(j), beta[j], beta_again[j]);
    }
  } else if (out.size() != stride) {
    fuzz_fail("a quantity of other than JACK + 1 slots");
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!std::isfinite(out[i])) fuzz_fail("an accepted slot that is not finite");
    fuzz_check_bits("slot", static_cast<int>(i), out[i], again[i]);
  }
  return 0;
}
