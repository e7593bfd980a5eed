// A program that uses rova.h as a simulation would, compiled by the tests
// as C++17 and as C++20 with -Wall -Wextra -Werror (and by the install
// test against the installed header): the buffers from std::vector,
// std::array, plain arrays and, in C++20, std::span; an owner moved.
// Prints "ok" and returns 0 when the library answers as documented.
#include <array>
#include <cstdio>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

#include "rova.h"
#include "rova_fss.h"
#include "rova_stream.h"

static_assert(ROVA_VERSION_MAJOR >= 1 && ROVA_VERSION_MINOR >= 0 && ROVA_VERSION_PATCH >= 0,
              "the version macros");

int main() {
  std::vector<double> e, o;
  for (int i = 0; i < 1000; ++i) {
    e.push_back(-100.0 + (i * 37 % 101));
    o.push_back(1.0 + (i * 53 % 89));
  }
  rova::Settings s;
  s.beta = 0.4;
  std::vector<double> comp(static_cast<std::size_t>(s.JACK) * rova::nestimators);
  rova::JackstatResult r;
  rova::Status st = rova::jackstat(s, e, o, &r, comp);
  if (!st.ok()) return std::printf("jackstat: %s\n", st.text), 1;

  const std::array<double, 3> betas = {0.39, 0.40, 0.41};
  double value[30], error[30];
  rova::RewPeak peaks[2];
  rova::RewBuffers out;
  out.value = value;
  out.error = error;
  out.peaks = peaks;
#if __cplusplus >= 202002L
  const std::span<const double> eb(e), ob(o);
  st = rova::jackrew(s, eb, ob, betas, out);
#else
  st = rova::jackrew(s, e, o, betas, out);
#endif
  if (!st.ok()) return std::printf("jackrew: %s\n", st.text), 1;
  if (value[10] != r.value[0]) return std::printf("jackrew at beta is not jackstat\n"), 1;

  out.value = rova::Span<double>(value, 29);
  if (rova::jackrew(s, e, o, betas, out).fault != rova::Fault::bad_input)
    return std::printf("a short buffer was taken\n"), 1;

  rova::TauResult t;
  rova::TauOptions opt;
  opt.curves = true;
  st = rova::jacktau(s, rova::Span<const double>(e.data(), e.size()), o, opt, &t);
  if (!st.ok()) return std::printf("jacktau: %s\n", st.text), 1;
  rova::TauResult kept = std::move(t);

  rova::Stream stream;
  if (!rova::Stream::create(rova::StreamSettings{}, &stream).ok())
    return std::printf("Stream::create failed\n"), 1;
  stream.add(e, o);
  rova::StreamResult sr;
  if (!stream.result(&sr).ok() || sr.pairs != 1000) return std::printf("Stream: a result\n"), 1;
  std::printf("ok %d\n", kept.suggested_jack > 0 ? 1 : 0);
  return 0;
}
