// Fuzz target: the entry points of rova.h and rova_c.h with arbitrary
// samples, settings, texts and buffer lengths.
//
//   byte 0      bits 0-2: JACK - 1 (bit 3 set: JACK 0, refused); bits 4-7:
//               the setting of N, NE and beta from a small table
//   bytes 1-8   one length change per buffer, each taken as -1 (one short),
//               0 (as needed) or +1, or 3: empty (where a buffer may be)
//   byte 9      the length L of a text (at most 40): a -B list and the
//               caller's report buffer size
//   L bytes     the text
//   the rest    the pairs, two doubles each, little-endian
// Every buffer is a vector of exactly its length (AddressSanitizer sees a
// write past it).  A short buffer must be Fault::bad_input; a call that
// succeeds must give complement values whose jackknife is its estimates
// and errors bit for bit; the C interface must give the C++ bits; the
// texts must stay inside their buffers and be NUL-terminated.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz-common.h"
#include "rova.h"
#include "rova_c.h"

namespace {

struct Lengths {
  const uint8_t *change;
  int next = 0;
  bool short_one = false;
  // The length of the next buffer for `need` elements; empty when the
  // byte says so and the buffer may be empty.
  std::size_t of(std::size_t need, bool optional) {
    const int c = change[next++ % 8] & 3;
    if (c == 3) {
      if (optional) return 0;
      return need;
    }
    if (c == 0 && need > 0) {
      // One short of one element is empty, which an optional buffer may be.
      if (!(optional && need == 1)) short_one = true;
      return need - 1;
    }
    return need + (c == 2 ? 1 : 0);
  }
};

const double table[16][3] = {
    {1, 1, 1},     {16, 16, 0.44}, {-1, 2, 0.5},  {1, -2, 1},   {0, 1, 1},     {1, 0, 1},
    {1e300, 1, 1}, {1, 1e-300, 2}, {3, 3, 0},     {1, 1, -0.3}, {64, 64, 0.4}, {2, 2, 1e10},
    {1, 1, 0.01},  {7, 5, 0.25},   {1e-8, 1e8, 1}, {NAN, 1, 1}};

void same(const char *what, int i, double want, double got) {
  if (std::isnan(want) && std::isnan(got)) return;
  fuzz_check_bits(what, i, want, got);
}

// The estimates and errors from the complements, as rova.h says they are
// formed; against the returned ones.
void check_complements(const char *what, const rova::Settings &s, double beta_prime,
                       const double *comp, std::size_t stride, const double *value,
                       const double *error) {
  const std::size_t jack = static_cast<std::size_t>(s.JACK);
  const double f = (beta_prime * s.NE) * beta_prime;
  for (int q = 0; q < rova::nestimators; ++q) {
    const double mean = rova::complement_mean(comp + q, jack, stride);
    const double err = rova::complement_error(comp + q, jack, mean, stride);
    same(what, q, value[q], q == 1 ? f * mean : q == 3 ? mean * s.M : mean);
    same(what, 10 + q, error[q], q == 1 ? err * f : q == 3 ? err * s.M : err);
  }
}

void expect_refused(const char *what, const rova::Status &st) {
  if (st.fault != rova::Fault::bad_input) fuzz_fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 10) return 0;
  rova::Settings s;
  s.JACK = (data[0] & 8) != 0 ? 0 : (data[0] & 7) + 1;
  const double *t = table[data[0] >> 4];
  s.N = t[0];
  s.M = t[0];
  s.NE = t[1];
  s.beta = t[2];
  const std::size_t L = data[9] % 41;
  if (size < 10 + L) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 10), L);
  const FuzzSample smp = fuzz_sample(data + 10 + L, size - 10 - L, false);
  if (smp.n > 3000) return 0;
  const rova::Span<const double> e(smp.e.data() + 1, static_cast<std::size_t>(smp.n)),
      o(smp.o.data() + 1, static_cast<std::size_t>(smp.n));
  const std::size_t jack = s.JACK > 0 ? static_cast<std::size_t>(s.JACK) : 0;

  // ---- jackstat with complements, and its report into a short buffer ----
  {
    Lengths len{data + 1};
    std::vector<double> comp(len.of(jack * 10, true), -1.0);
    rova::JackstatResult r;
    const rova::Status st = rova::jackstat(s, e, o, &r, comp);
    if (len.short_one && jack > 0) expect_refused("jackstat took a short buffer", st);
    if (st.ok()) {
      if (!comp.empty()) check_complements("jackstat complements", s, s.beta, comp.data(), 10,
                                           r.value, r.error);
      std::vector<char> buf(L);
      std::size_t length = 12345;
      const rova::Status fs = rova::format_report(r, buf.empty() ? nullptr : buf.data(),
                                                  buf.size(), &length);
      if (!fs.ok() || length >= rova::report_size) fuzz_fail("format_report");
      if (!buf.empty() && std::strlen(buf.data()) != (length < L ? length : L - 1))
        fuzz_fail("format_report: the text is not cut as snprintf cuts it");

      // The C interface gives the same bits.
      rova_settings cs{s.JACK, s.N, s.M, s.NE, s.beta, 0};
      double v[10], er[10];
      rova_status cst;
      if (rova_jackstat(&cs, e.data(), o.data(), smp.n, v, 10, er, 10, nullptr, 0, nullptr,
                        &cst) != ROVA_OK)
        fuzz_fail("rova_jackstat refused what rova::jackstat took");
      for (int q = 0; q < 10; ++q) {
        same("rova_jackstat value", q, r.value[q], v[q]);
        same("rova_jackstat error", q, r.error[q], er[q]);
      }
    }
  }

  // ---- the -B list, and jackrew on it with buffers of every length ----
  rova::BetaList list;
  const rova::Status lst = rova::parse_betas(text.c_str(), s.beta, &list);
  if (!lst.ok() && lst.fault != rova::Fault::bad_input && lst.fault != rova::Fault::no_memory)
    fuzz_fail("parse_betas: a fault the header does not name");
  std::vector<double> betas;
  for (long i = 0; i < list.count && i < 8; ++i) betas.push_back(list.values[i]);
  if (betas.empty()) betas.push_back(s.beta);
  {
    const std::size_t nb = betas.size();
    Lengths len{data + 2};
    std::vector<double> value(len.of(nb * 10, false)), error(len.of(nb * 10, false)),
        ess(len.of(nb, true)), comp(len.of(jack * nb * 10, true));
    // The peak complements need the peaks.
    std::vector<rova::RewPeak> peaks(len.of(2, true));
    std::vector<double> pc(peaks.empty() ? 0 : len.of(jack * 4, true));
    rova::RewBuffers out{value, error, ess, peaks, comp, pc};
    const rova::Status st = rova::jackrew(s, e, o, betas, out);
    if (len.short_one && jack > 0) expect_refused("jackrew took a short buffer", st);
    if (st.ok() && !comp.empty())
      for (std::size_t i = 0; i < nb; ++i)
        check_complements("jackrew complements", s, betas[i], comp.data() + i * 10, nb * 10,
                          value.data() + i * 10, error.data() + i * 10);
    if (st.ok() && !ess.empty()) {
      std::vector<char> buf(L);
      std::size_t length = 0;
      const rova::Status ns =
          rova::jackrew_notices(betas.data(), ess.data(), static_cast<long>(nb),
                                static_cast<long>(smp.n), buf.empty() ? nullptr : buf.data(),
                                buf.size(), &length);
      if (!ns.ok()) fuzz_fail("jackrew_notices");
      if (!buf.empty() && std::strlen(buf.data()) > L - 1) fuzz_fail("jackrew_notices: not cut");
    }
  }

  // ---- jacktau with its curves and binning ----
  {
    rova::TauOptions opt;
    opt.S = 0.2 + (data[3] & 31) * 0.5;
    opt.curves = (data[4] & 1) != 0;
    opt.binning = (data[4] & 2) != 0;
    rova::TauResult r;
    const rova::Status st = rova::jacktau(s, e, o, opt, &r);
    if (st.ok() && s.JACK >= 1)
      for (int k = 0; k < rova::nestimators; ++k)
        if (r.curve[k].count < 0 || (r.curve[k].count > 0 && r.curve[k].rho == nullptr))
          fuzz_fail("jacktau: a curve without its arrays");
    rova::TauResult moved = std::move(r);
    rova::release(&r);
  }

  // ---- jackmulti and the crossings on two halves ----
  if (smp.n >= 2) {
    const std::size_t half = static_cast<std::size_t>(smp.n / 2);
    const rova::MultiRun runs[2] = {
        {s.beta, e.data(), o.data(), static_cast<long>(half)},
        {s.beta + 0.01, e.data() + half, o.data() + half, smp.n - static_cast<long>(half)}};
    const std::size_t nb = betas.size();
    Lengths len{data + 5};
    std::vector<double> value(len.of(nb * 10, false)), error(len.of(nb * 10, false)),
        ess(len.of(nb, true)), f(len.of(2, true)), df(len.of(2, true)), g(len.of(2, true));
    std::vector<long> nused(len.of(2, true));
    rova::MultiBuffers out;
    out.value = value;
    out.error = error;
    out.ess = ess;
    out.runs.f = f;
    out.runs.df = df;
    out.runs.g = g;
    out.runs.nused = nused;
    const rova::Status st = rova::jackmulti(s, runs, betas, rova::MultiOptions{}, out);
    if (len.short_one && jack > 0) expect_refused("jackmulti took a short buffer", st);

    Lengths clen{data + 7};
    std::vector<double> tab(clen.of(nb * 6, false));
    const std::size_t room = nb > 1 ? nb - 1 : 1;
    std::vector<rova::BCCrossing> found(clen.of(room, false));
    std::vector<double> comp(clen.of(jack * room * 2, true));
    long count = -1;
    rova::CrossBuffers cout_;
    cout_.table = tab;
    cout_.crossings = found;
    cout_.count = &count;
    cout_.complements = comp;
    const rova::Status cs = rova::crossings(s, rova::Span<const rova::MultiRun>(runs, 1),
                                            rova::Span<const rova::MultiRun>(runs + 1, 1), betas,
                                            rova::MultiOptions{}, cout_);
    if (clen.short_one && jack > 0) expect_refused("crossings took a short buffer", cs);
    if (count < 0 || static_cast<std::size_t>(count) > found.size())
      fuzz_fail("crossings: a count outside the room");
    if (cs.ok() && !comp.empty())
      for (long x = 0; x < count; ++x) {
        const double *at = comp.data() + 2 * x;
        const double m = rova::complement_mean(at, jack, 2 * room);
        same("crossing dat", static_cast<int>(x), found[static_cast<std::size_t>(x)].dat,
             rova::complement_error(at, jack, m, 2 * room));
        const double mv = rova::complement_mean(at + 1, jack, 2 * room);
        same("crossing dvalue", static_cast<int>(x), found[static_cast<std::size_t>(x)].dvalue,
             rova::complement_error(at + 1, jack, mv, 2 * room));
      }
  }

  // ---- the reader on the bytes ----
  {
    std::FILE *in = fuzz_open_bytes(data, size);
    rova::Pairs p;
    const rova::Status st = rova::read_pairs(in, 1 + (data[6] & 63), &p);
    std::fclose(in);
    if (st.ok() && (p.n < 0 || p.n > 1 + (data[6] & 63))) fuzz_fail("read_pairs: a count");
    if (std::memchr(p.notice, '\0', sizeof p.notice) == nullptr)
      fuzz_fail("read_pairs: a notice without its NUL");
  }
  return 0;
}
