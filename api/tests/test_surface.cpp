// The surface of rova.h and rova_c.h as a library user meets it: the
// complement values give back the returned errors bit for bit; a buffer
// shorter than the call needs is a status and is never written past;
// owners move, do not copy, and free themselves; the cancellation check is
// honoured; the C interface gives the C++ interface's numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "rova.h"
#include "rova_c.h"

namespace {

// A correlated series with fractional energies (jackrew sorts them) or
// integer ones (counted), from a fixed LCG: a walk between two phases
// (energies 30 apart, observables 5), so that CV and CHI peak near the
// beta' where both weigh the same, the beta of the run.
struct Series {
  // The two vectors grow together, so pair i is e[i] with o[i].
  std::vector<double> e, o;
};
// The same n, flag and seed give the same series on each run, which is what lets two calls be
// compared bit for bit. The flag takes no draws, so the integer series is the floor of the
// fractional one with the same seed.
Series series(long n, bool integer, unsigned seed) {
  Series s;
  std::uint64_t x = seed;
  auto uniform = [&x] {
    // Unsigned arithmetic wraps modulo 2^64, which is the generator's modulus, so the overflow is
    // intended and well defined.
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits divided by 2^53 convert exactly to a double in [0, 1); 1.0 itself cannot
    // come out.
    return static_cast<double>(x >> 11) / 9007199254740992.0;
  };
  double y = 0.0, z = 0.0;
  int phase = 0;
  for (long i = 0; i < n; ++i) {
    // A flip with probability 0.02 keeps the walk about 50 steps in a phase, so 6000 pairs see
    // some 120 changes and both phases are well filled.
    if (uniform() < 0.02) phase = 1 - phase;
    // The noise lies in [-4, 4) and the memory factor is 0.9, so y stays within 4 / 0.1 = 40 of
    // zero. Each step takes three draws in a fixed order; adding or moving one changes the rest of
    // the series.
    y = 0.9 * y + (uniform() - 0.5) * 8.0;
    z = 0.8 * z + 0.5 * y + (uniform() - 0.5);
    double e = -200.0 + y + 30.0 * phase, o = z + 5.0 * phase;
    if (integer) {
      // Floor goes down for negative energies too: -200.3 becomes -201.
      e = std::floor(e);
      o = std::floor(o);
    }
    s.e.push_back(e);
    s.o.push_back(o);
  }
  return s;
}

// Copying the bytes is the defined way to read a double's bits. Comparing them tells 0.0 from
// -0.0, which == does not.
std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The same double, or both NaN.
::testing::AssertionResult same(double want, double got) {
  // Two NaNs may differ in their bits and are not equal under ==, so they need the second test.
  if (bits(want) == bits(got) || (std::isnan(want) && std::isnan(got)))
    return ::testing::AssertionSuccess();
  // Hexadecimal output shows the whole significand, so a difference in the last bit is visible in
  // the message.
  return ::testing::AssertionFailure() << std::hexfloat << "want " << want << ", got " << got;
}

// The estimate and error of estimator q from its complement values, as
// the header says they are formed.
void from_complements(const rova::Settings &s, double beta_prime, const double *comp,
                      std::size_t stride, int q, double *value, double *error) {
  const std::size_t jack = static_cast<std::size_t>(s.JACK);
  // The complements lie in rows `stride` apart with estimator q at the same place in each, so
  // starting at comp + q and stepping by stride reads that estimator's JACK values.
  const double mean = rova::complement_mean(comp + q, jack, stride);
  const double err = rova::complement_error(comp + q, jack, mean, stride);
  // The grouping matters: floating-point products are not associative, and beta_prime * beta_prime
  // * NE could differ in the last bit. With beta' 0.44 and NE 16 the factor is about 3.0976. Only
  // estimators 1 and 3 are stored unscaled; the rest are used as they are.
  const double f = (beta_prime * s.NE) * beta_prime;
  *value = q == 1 ? f * mean : q == 3 ? mean * s.M : mean;
  *error = q == 1 ? err * f : q == 3 ? err * s.M : err;
}

// The arguments go in the order JACK, N, M, NE, beta; whatever else Settings holds keeps its
// default.
rova::Settings settings(int jack, double n, double m, double ne, double beta) {
  rova::Settings s;
  s.JACK = jack;
  s.N = n;
  s.M = m;
  s.NE = ne;
  s.beta = beta;
  return s;
}

TEST(Complements, JackstatsGiveItsEstimatesAndErrors) {
  // 4003 pairs do not divide evenly by 10, 7 or 2 (remainders 3, 6 and 1), so the complements are
  // checked with a length that leaves pairs over.
  const Series smp = series(4003, false, 5);
  // With JACK 1 there is a single complement and no spread between complements. Whatever error
  // jackstat reports there, complement_error must report the same, a NaN included.
  for (const rova::Settings &s : {settings(10, 1, 1, 1, 1), settings(7, 16, 3, 16, 0.44),
                                  settings(1, 1, 1, 1, 1), settings(2, -1, 2, 0.5, 0.3)}) {
    std::vector<double> comp(static_cast<std::size_t>(s.JACK) * 10);
    rova::JackstatResult r;
    const rova::Status st = rova::jackstat(s, smp.e, smp.o, &r, comp);
    ASSERT_TRUE(st.ok()) << st.text;
    for (int q = 0; q < rova::nestimators; ++q) {
      double v, err;
      // The rows hold ten estimators and nothing else, so the stride is 10. jackstat works at the
      // run's own beta, which is therefore the beta' of the scaling.
      from_complements(s, s.beta, comp.data(), 10, q, &v, &err);
      EXPECT_TRUE(same(r.value[q], v)) << rova::estimator_names[q] << " JACK " << s.JACK;
      EXPECT_TRUE(same(r.error[q], err)) << rova::estimator_names[q] << " JACK " << s.JACK;
    }
  }
}

TEST(Complements, JackrewsGiveItsLinesAndPeaks) {
  // Counts the peaks checked over both series. Peaks that are not inside are skipped below, and
  // without the final check on this count the test could pass having compared none.
  int inside = 0;
  for (const bool integer : {false, true}) {
    const Series smp = series(6000, integer, 9);
    const rova::Settings s = settings(8, 16, 16, 16, 0.44);
    const std::vector<double> betas = {0.40, 0.42, 0.44, 0.46, 0.48};
    // jack repeats the JACK given to settings() above; the buffer sizes and strides below depend
    // on the two being equal.
    const std::size_t nb = betas.size(), jack = 8;
    // comp is ordered by complement, then beta', then estimator: the value is at (k * nb + i) * 10
    // + q, 8 * 5 * 10 = 400 in all. pc has four values for each complement, a place and a height
    // for each of the two peaks.
    std::vector<double> value(nb * 10), error(nb * 10), comp(jack * nb * 10), pc(jack * 4);
    rova::RewPeak peaks[2];
    // The spans only refer to the vectors, so these must stay alive and keep their size until the
    // results are read. The ess buffer is left empty, which leaves that output out.
    rova::RewBuffers out;
    out.value = value;
    out.error = error;
    out.peaks = peaks;
    out.complements = comp;
    out.peak_complements = pc;
    const rova::Status st = rova::jackrew(s, smp.e, smp.o, betas, out);
    ASSERT_TRUE(st.ok()) << st.text;
    for (std::size_t i = 0; i < nb; ++i)
      for (int q = 0; q < rova::nestimators; ++q) {
        double v, err;
        // The start selects beta' i and the stride of nb * 10 = 50 jumps to the next complement.
        // For i = 2, q = 3 and complement 1 this reads 50 + 20 + 3 = 73.
        from_complements(s, betas[i], comp.data() + i * 10, nb * 10, q, &v, &err);
        EXPECT_TRUE(same(value[i * 10 + q], v)) << betas[i] << " " << rova::estimator_names[q];
        EXPECT_TRUE(same(error[i * 10 + q], err)) << betas[i] << " " << rova::estimator_names[q];
      }
    // The peaks' errors are those of the complements' peaks.
    for (int c = 0; c < 2; ++c) {
      if (!peaks[c].inside) continue;
      ++inside;
      // Peak c has its place at offset 2c and its height at 2c + 1 in each group of four, so peak
      // 1 is read from offsets 2 and 3 with stride 4.
      const double *at = pc.data() + c * 2, *max = pc.data() + c * 2 + 1;
      EXPECT_TRUE(
          same(peaks[c].dat, rova::complement_error(at, jack, rova::complement_mean(at, jack, 4), 4)))
          << c;
      EXPECT_TRUE(same(peaks[c].dmax,
                       rova::complement_error(max, jack, rova::complement_mean(max, jack, 4), 4)))
          << c;
    }
    // Complement k is the same slice of the series whatever the call: the
    // line at beta itself is jackstat's complement for complement.
    std::vector<double> jcomp(jack * 10);
    rova::JackstatResult r;
    ASSERT_TRUE(rova::jackstat(s, smp.e, smp.o, &r, jcomp).ok());
    for (std::size_t k = 0; k < jack; ++k)
      for (int q = 0; q < rova::nestimators; ++q)
        EXPECT_TRUE(same(jcomp[k * 10 + q], comp[(k * nb + 2) * 10 + q])) << k << " " << q;
  }
  EXPECT_GT(inside, 0);
}

// jackmulti's complements: group k left out of every run.  Their
// jackknife is the curve's estimates and errors, and the peaks' errors
// are those of the complements' peaks; through the C interface the same.
TEST(Complements, JackmultisGiveItsCurveAndPeaks) {
  const Series a = series(6000, true, 21), b = series(6000, true, 22);
  // The beta of 1.0 belongs to neither run: each run carries its own, and the scaling below uses
  // betas[i].
  const rova::Settings s = settings(6, 16, 16, 16, 1.0);
  // The runs hold plain pointers into a and b, so both series must outlive the calls and must not
  // be resized.
  const rova::MultiRun runs[2] = {{0.43, a.e.data(), a.o.data(), 6000},
                                  {0.45, b.e.data(), b.o.data(), 6000}};
  const std::vector<double> betas = {0.41, 0.43, 0.44, 0.45, 0.47};
  const std::size_t nb = betas.size(), jack = 6;
  std::vector<double> value(nb * 10), error(nb * 10), comp(jack * nb * 10), pc(jack * 4);
  rova::RewPeak peaks[2];
  rova::MultiBuffers out;
  out.value = value;
  out.error = error;
  out.peaks = peaks;
  out.complements = comp;
  out.peak_complements = pc;
  rova::MultiOptions opt;
  // Peaks are requested by this option in addition to being lent a buffer.
  opt.peaks = true;
  const rova::Status st = rova::jackmulti(s, runs, betas, opt, out);
  ASSERT_TRUE(st.ok()) << st.text;
  for (std::size_t i = 0; i < nb; ++i)
    for (int q = 0; q < rova::nestimators; ++q) {
      double v, err;
      // Same layout as jackrew's complements: the rows for one beta' lie nb * 10 = 50 values
      // apart, here for 6 complements.
      from_complements(s, betas[i], comp.data() + i * 10, nb * 10, q, &v, &err);
      EXPECT_TRUE(same(value[i * 10 + q], v)) << betas[i] << " " << rova::estimator_names[q];
      EXPECT_TRUE(same(error[i * 10 + q], err)) << betas[i] << " " << rova::estimator_names[q];
    }
  int inside = 0;
  for (int c = 0; c < 2; ++c) {
    if (!peaks[c].inside) continue;
    ++inside;
    const double *at = pc.data() + c * 2, *max = pc.data() + c * 2 + 1;
    EXPECT_TRUE(
        same(peaks[c].dat, rova::complement_error(at, jack, rova::complement_mean(at, jack, 4), 4)));
    EXPECT_TRUE(same(peaks[c].dmax,
                     rova::complement_error(max, jack, rova::complement_mean(max, jack, 4), 4)));
  }
  // Guards against a pass in which both peaks were skipped.
  EXPECT_GT(inside, 0);

  // The same numbers as in s, so the two calls differ in the interface alone.
  rova_settings cs{6, 16, 16, 16, 1.0, 0};
  const rova_run cruns[2] = {{0.43, a.e.data(), a.o.data(), 6000},
                             {0.45, b.e.data(), b.o.data(), 6000}};
  // Separate buffers, so that the comparison below is between two results and not of one with
  // itself.
  std::vector<double> cv(nb * 10), ce(nb * 10), ccomp(jack * nb * 10), cpc(jack * 4);
  rova_peak cpeaks[2];
  rova_status cst;
  // Each C buffer travels with its length, and a null pointer with length 0 leaves that output
  // out.
  ASSERT_EQ(rova_jackmulti(&cs, cruns, 2, betas.data(), nb, 0, cv.data(), cv.size(), ce.data(),
                           ce.size(), nullptr, 0, cpeaks, 2, nullptr, 0, nullptr, 0, ccomp.data(),
                           ccomp.size(), cpc.data(), cpc.size(), nullptr, &cst),
            ROVA_OK)
      << cst.text;
  // memcmp compares the bytes, so it asks for more than ==: a zero of the other sign would fail.
  EXPECT_EQ(std::memcmp(ccomp.data(), comp.data(), comp.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(cpc.data(), pc.data(), pc.size() * sizeof(double)), 0);
}

// A buffer one element short is refused with its name and both lengths,
// and nothing is written to it or past it.
TEST(Buffers, ShortBuffersAreStatusesNotOverruns) {
  const Series smp = series(2000, true, 3);
  const rova::Settings s = settings(10, 1, 1, 1, 0.4);
  const std::vector<double> betas = {0.39, 0.40, 0.41};
  const double canary = -12345.0;
  // The needs follow from 3 betas and JACK 10: 3 * 10 for value and error, 3 for ess, 10 * 3 * 10
  // for complements and 10 * 4 for peak_complements. Changing either input means changing these.
  struct Case {
    const char *name;
    std::size_t need;
  } cases[] = {{"value", 30}, {"error", 30}, {"ess", 3}, {"complements", 300},
               {"peak_complements", 40}};
  for (const Case &c : cases) {
    // All buffers start at full length and one is then replaced, so a refusal can only be about
    // the one named.
    std::vector<double> value(30), error(30), ess(3), comp(300), pc(40);
    std::vector<double> shortened(c.need, canary);  // the last slot is not lent
    rova::RewPeak peaks[2];
    rova::RewBuffers out{value, error, ess, peaks, comp, pc};
    // The vector owns c.need elements but one fewer is lent. A write just past the lent end
    // therefore lands on a canary that can be inspected, not outside the allocation.
    rova::Span<double> lent(shortened.data(), c.need - 1);
    if (std::strcmp(c.name, "value") == 0) out.value = lent;
    if (std::strcmp(c.name, "error") == 0) out.error = lent;
    if (std::strcmp(c.name, "ess") == 0) out.ess = lent;
    if (std::strcmp(c.name, "complements") == 0) out.complements = lent;
    if (std::strcmp(c.name, "peak_complements") == 0) out.peak_complements = lent;
    const rova::Status st = rova::jackrew(s, smp.e, smp.o, betas, out);
    EXPECT_EQ(st.fault, rova::Fault::bad_input) << c.name;
    EXPECT_EQ(std::string(st.text), std::string("The buffer ") + c.name + " holds " +
                                        std::to_string(c.need - 1) +
                                        " values where the call needs " + std::to_string(c.need));
    // Intact canaries also show that the length is checked before results are written, not on
    // reaching the end.
    for (const double x : shortened) EXPECT_EQ(x, canary) << c.name;
  }
  // A peaks buffer of one, jackstat's complements, jackmulti's and the
  // crossings' tables.
  rova::RewPeak one[1];
  std::vector<double> value(30), error(30);
  // The call has two peaks to give and room for one. The other buffers are long enough, and the
  // empty braces leave out outputs that are not wanted.
  EXPECT_EQ(rova::jackrew(s, smp.e, smp.o, betas, rova::RewBuffers{value, error, {}, one, {}, {}})
                .fault,
            rova::Fault::bad_input);
  // One short of JACK * 10 = 100.
  std::vector<double> comp(99, canary);
  rova::JackstatResult r;
  const rova::Status st = rova::jackstat(s, smp.e, smp.o, &r, comp);
  EXPECT_STREQ(st.text, "The buffer complements holds 99 values where the call needs 100");
  for (const double x : comp) EXPECT_EQ(x, canary);

  // One series cut into two halves of 1000 pairs serves as two runs.
  const rova::MultiRun runs[2] = {{0.40, smp.e.data(), smp.o.data(), 1000},
                                  {0.41, smp.e.data() + 1000, smp.o.data() + 1000, 1000}};
  rova::MultiBuffers mo;
  // Both mv and f are too short, but f is not lent until mv has been put right, so each call has
  // one length to refuse.
  std::vector<double> mv(29), me(30), f(1);
  mo.value = mv;
  mo.error = me;
  EXPECT_STREQ(rova::jackmulti(s, runs, betas, rova::MultiOptions{}, mo).text,
               "The buffer value holds 29 values where the call needs 30");
  mv.resize(30);
  // The span must be taken again after the resize: the old one still has length 29 and may point
  // to memory the vector has given up.
  mo.value = mv;
  mo.runs.f = f;
  EXPECT_STREQ(rova::jackmulti(s, runs, betas, rova::MultiOptions{}, mo).text,
               "The buffer runs.f holds 1 values where the call needs 2");
  rova::CrossBuffers co;
  std::vector<double> table(18);
  rova::BCCrossing found[1];
  // Starting at -1 shows that the 0 found after the refusal was written by the call, so a caller
  // who reads count after a failure sees no crossings.
  long count = -1;
  co.table = table;
  co.crossings = found;
  co.count = &count;
  EXPECT_STREQ(rova::crossings(s, runs, runs, betas, rova::MultiOptions{}, co).text,
               "The buffer crossings holds 1 values where the call needs 2");
  EXPECT_EQ(count, 0);
}

// Checked at compile time. A copy would leave two owners freeing the same blocks, and moves that
// cannot throw let standard containers relocate these types without losing their guarantees.
static_assert(!std::is_copy_constructible_v<rova::TauResult> &&
                  !std::is_copy_assignable_v<rova::TauResult> &&
                  std::is_nothrow_move_constructible_v<rova::TauResult> &&
                  std::is_nothrow_move_assignable_v<rova::TauResult>,
              "TauResult moves and does not copy");
static_assert(!std::is_copy_constructible_v<rova::Pairs> &&
                  std::is_nothrow_move_constructible_v<rova::Pairs> &&
                  std::is_nothrow_move_assignable_v<rova::Pairs>,
              "Pairs moves and does not copy");
static_assert(!std::is_copy_constructible_v<rova::BetaList> &&
                  std::is_nothrow_move_constructible_v<rova::BetaList> &&
                  std::is_nothrow_move_assignable_v<rova::BetaList>,
              "BetaList moves and does not copy");

// Moved owners hand their blocks over; release() early and again is safe;
// a result reused for a second call gives its first blocks back (the
// sanitizer and valgrind builds see a double free or a leak).
TEST(Owners, MoveAndFreeThemselves) {
  const Series smp = series(3000, false, 4);
  const rova::Settings s = settings(10, 1, 1, 1, 1);
  rova::TauOptions opt;
  // The curves are what gives the result blocks to own; the pointer checks below need them.
  opt.curves = true;
  rova::TauResult a;
  ASSERT_TRUE(rova::jacktau(s, smp.e, smp.o, opt, &a).ok());
  const double *rho = a.curve[0].rho;
  // Without this check the comparisons after the moves could succeed as null against null.
  ASSERT_NE(rho, nullptr);
  rova::TauResult b(std::move(a));
  // The same address means the block itself changed hands and was not copied. The source must be
  // left null, or its destructor would free the block a second time.
  EXPECT_EQ(b.curve[0].rho, rho);
  EXPECT_EQ(a.curve[0].rho, nullptr);
  // The rows are plain values, so they can still be read in the object moved from.
  EXPECT_EQ(b.row[0].value, a.row[0].value);
  rova::TauResult c;
  c = std::move(b);
  EXPECT_EQ(c.curve[0].rho, rho);
  ASSERT_TRUE(rova::jacktau(s, smp.e, smp.o, opt, &c).ok());  // the first curves given back
  rova::release(&c);
  // Repeating the release on an emptied result must do nothing; the destructor runs on it once
  // more at the end of the test.
  rova::release(&c);
  EXPECT_EQ(c.curve[0].rho, nullptr);

  rova::BetaList list;
  ASSERT_TRUE(rova::parse_betas("0.1:0.2:0.01", NAN, &list).ok());
  // Parsing into a list already in use replaces its contents: the count of 2 below is that of
  // "0.3,0.4" alone, with nothing left of the range.
  ASSERT_TRUE(rova::parse_betas("0.3,0.4", NAN, &list).ok());
  rova::BetaList moved = std::move(list);
  EXPECT_EQ(moved.count, 2);
  EXPECT_EQ(list.values, nullptr);
  rova::release(&moved);
  rova::release(&moved);

  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "1 2\n3 4\n5 6\n");
  // Going from writing to reading on one stream requires a repositioning in between, and the
  // reading has to start from the first line.
  std::rewind(f);
  rova::Pairs p;
  ASSERT_TRUE(rova::read_pairs(f, 0, &p).ok());
  // The file can go before the pairs are used, since they are held in the owner's own blocks.
  // Closing it also deletes the temporary file.
  std::fclose(f);
  rova::Pairs q;
  q = std::move(p);
  ASSERT_EQ(q.n, 3);
  EXPECT_EQ(q.o[2], 6.0);
  EXPECT_EQ(p.e, nullptr);
}

// A caller that asks to stop gets Fault::cancelled from every analysis.
TEST(Execution, CancelledCallsEnd) {
  const Series smp = series(2000, true, 6);
  const rova::Settings s = settings(10, 1, 1, 1, 0.4);
  rova::Execution x;
  int asked = 0;
  // A lambda without captures converts to a plain function pointer, so its counter has to come in
  // through cancel_ctx. It answers true from the first question on.
  x.cancelled = [](void *ctx) {
    ++*static_cast<int *>(ctx);
    return true;
  };
  x.cancel_ctx = &asked;
  rova::TauResult t;
  EXPECT_EQ(rova::jacktau(s, smp.e, smp.o, rova::TauOptions{}, &t, x).fault,
            rova::Fault::cancelled);
  const std::vector<double> betas = {0.39, 0.40};
  std::vector<double> value(20), error(20);
  rova::RewBuffers out;
  out.value = value;
  out.error = error;
  EXPECT_EQ(rova::jackrew(s, smp.e, smp.o, betas, out, nullptr, x).fault, rova::Fault::cancelled);
  const rova::MultiRun runs[1] = {{0.40, smp.e.data(), smp.o.data(), 2000}};
  rova::MultiBuffers mo;
  mo.value = value;
  mo.error = error;
  EXPECT_EQ(rova::jackmulti(s, runs, betas, rova::MultiOptions{}, mo, nullptr, x).fault,
            rova::Fault::cancelled);
  // The three faults show that each call stopped; this shows that the function was really asked.
  // How often a call asks is not fixed, hence a lower bound.
  EXPECT_GE(asked, 3);
}

// The two peaks field by field (a struct's padding holds nothing).
bool same_peaks(const rova::RewPeak a[2], const rova::RewPeak b[2]) {
  for (int c = 0; c < 2; ++c) {
    // The doubles are gathered into arrays, which have no padding, so memcmp sees values only.
    // Unlike same(), this takes two NaNs as equal only if their bits agree.
    const double x[6] = {a[c].lo, a[c].hi, a[c].at, a[c].dat, a[c].max, a[c].dmax};
    const double y[6] = {b[c].lo, b[c].hi, b[c].at, b[c].dat, b[c].max, b[c].dmax};
    if (a[c].inside != b[c].inside || a[c].flat != b[c].flat || std::memcmp(x, y, sizeof x) != 0)
      return false;
  }
  return true;
}

// Threads change no bit of any result.
TEST(Execution, ThreadsGiveTheBitsOfOne) {
  const Series a = series(5000, true, 31), b = series(5000, true, 32);
  const rova::Settings s = settings(8, 16, 16, 16, 0.44);
  const std::vector<double> betas = {0.42, 0.43, 0.44, 0.45, 0.46};
  rova::Execution four;
  four.threads = 4;
  auto bytes = [](const std::vector<double> &x, const std::vector<double> &y) {
    // The sizes are compared first, so memcmp cannot read past the shorter vector.
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), 8 * x.size()) == 0;
  };
  rova::TauOptions opt;
  opt.binning = true;
  rova::TauResult t1, t4;
  ASSERT_TRUE(rova::jacktau(s, a.e, a.o, opt, &t1).ok());
  ASSERT_TRUE(rova::jacktau(s, a.e, a.o, opt, &t4, four).ok());
  for (int k = 0; k < rova::nestimators; ++k) {
    const rova::TauRow &x = t1.row[k], &y = t4.row[k];
    const double dx[6] = {x.value, x.error, x.derror, x.tau_int, x.dtau_int, x.jack_error};
    const double dy[6] = {y.value, y.error, y.derror, y.tau_int, y.dtau_int, y.jack_error};
    EXPECT_EQ(std::memcmp(dx, dy, sizeof dx), 0) << k;
    EXPECT_EQ(x.window, y.window) << k;
  }

  // In these pairs index 0 is the run with the default Execution and index 1 the run with four
  // threads.
  std::vector<double> v[2], e[2], c[2];
  rova::RewPeak p[2][2];
  for (int run = 0; run < 2; ++run) {
    v[run].resize(50);
    e[run].resize(50);
    c[run].resize(8 * 50);
    rova::RewBuffers out{v[run], e[run], {}, p[run], c[run], {}};
    ASSERT_TRUE(rova::jackrew(s, a.e, a.o, betas, out, nullptr, run ? four : rova::Execution{})
                    .ok());
  }
  EXPECT_TRUE(bytes(v[0], v[1]) && bytes(e[0], e[1]) && bytes(c[0], c[1]));
  // This has to come before the jackmulti calls, which write to the same buffers.
  EXPECT_TRUE(same_peaks(p[0], p[1]));

  const rova::MultiRun runs[2] = {{0.43, a.e.data(), a.o.data(), 5000},
                                  {0.45, b.e.data(), b.o.data(), 5000}};
  rova::MultiOptions mopt;
  mopt.peaks = true;
  for (int run = 0; run < 2; ++run) {
    rova::MultiBuffers out;
    // The buffers fit unchanged: 5 betas by 10 estimators, and 8 complements of those 50 values.
    out.value = v[run];
    out.error = e[run];
    out.peaks = p[run];
    out.complements = rova::Span<double>(c[run].data(), 8 * 50);
    ASSERT_TRUE(rova::jackmulti(s, runs, betas, mopt, out, nullptr, run ? four : rova::Execution{})
                    .ok());
  }
  EXPECT_TRUE(bytes(v[0], v[1]) && bytes(e[0], e[1]) && bytes(c[0], c[1]));
  EXPECT_TRUE(same_peaks(p[0], p[1]));

  std::vector<double> table[2] = {std::vector<double>(30), std::vector<double>(30)};
  // Room for 8 complements of up to 4 crossings with two values each. The vectors start at zero,
  // so slots that neither call fills compare equal.
  std::vector<double> cc[2] = {std::vector<double>(8 * 4 * 2), std::vector<double>(8 * 4 * 2)};
  rova::BCCrossing found[2][4];
  long count[2] = {-1, -1};
  for (int run = 0; run < 2; ++run) {
    rova::CrossBuffers out;
    out.table = table[run];
    out.crossings = found[run];
    out.count = &count[run];
    out.complements = cc[run];
    // The two sets are one run each, taken from the same array by pointer and length.
    ASSERT_TRUE(rova::crossings(s, rova::Span<const rova::MultiRun>(runs, 1),
                                rova::Span<const rova::MultiRun>(runs + 1, 1), betas, {}, out,
                                nullptr, run ? four : rova::Execution{})
                    .ok());
  }
  EXPECT_TRUE(bytes(table[0], table[1]) && bytes(cc[0], cc[1]));
  EXPECT_EQ(count[0], count[1]);
}

// The C interface: the C++ interface's numbers and messages.
TEST(CInterface, GivesTheCxxNumbers) {
  const Series smp = series(5000, false, 8);
  rova_settings cs;
  // Only three fields are set afterwards. The comparison relies on the initial N and M being 1, as
  // in the C++ settings below.
  rova_settings_init(&cs);
  cs.jack = 12;
  cs.beta = 0.44;
  cs.ne = 16;
  const rova::Settings s = settings(12, 1, 1, 16, 0.44);
  const long n = static_cast<long>(smp.e.size());

  double value[10], error[10], comp[120];
  rova_counts counts;
  rova_status st;
  ASSERT_EQ(rova_jackstat(&cs, smp.e.data(), smp.o.data(), n, value, 10, error, 10, comp, 120,
                          &counts, &st),
            ROVA_OK)
      << st.text;
  rova::JackstatResult r;
  std::vector<double> want(120);
  ASSERT_TRUE(rova::jackstat(s, smp.e, smp.o, &r, want).ok());
  // sizeof gives the full 80 bytes because value is an array; with a pointer it would give the
  // size of the pointer.
  EXPECT_EQ(std::memcmp(value, r.value, sizeof value), 0);
  EXPECT_EQ(std::memcmp(error, r.error, sizeof error), 0);
  EXPECT_EQ(std::memcmp(comp, want.data(), sizeof comp), 0);
  EXPECT_EQ(counts.nused, r.counts.nused);

  rova_tau_row rows[10];
  int K = 0;
  // The C++ call takes TauOptions{} as it stands, so the rows agree only if 1.5 has the effect of
  // those defaults.
  ASSERT_EQ(rova_jacktau(&cs, smp.e.data(), smp.o.data(), n, 1.5, rows, 10, &K, nullptr, &st),
            ROVA_OK);
  rova::TauResult t;
  ASSERT_TRUE(rova::jacktau(s, smp.e, smp.o, rova::TauOptions{}, &t).ok());
  for (int k = 0; k < 10; ++k) {
    EXPECT_TRUE(same(t.row[k].error, rows[k].error)) << k;
    EXPECT_TRUE(same(t.row[k].tau_int, rows[k].tau_int)) << k;
    EXPECT_EQ(t.row[k].window, rows[k].window) << k;
  }
  EXPECT_EQ(K, t.suggested_jack);

  const double betas[2] = {0.43, 0.45};
  double rv[20], re[20];
  rova_peak peaks[2];
  ASSERT_EQ(rova_jackrew(&cs, smp.e.data(), smp.o.data(), n, betas, 2, rv, 20, re, 20, nullptr, 0,
                         peaks, 2, nullptr, 0, nullptr, 0, nullptr, &st),
            ROVA_OK)
      << st.text;
  std::vector<double> wv(20), we(20);
  rova::RewPeak wp[2];
  ASSERT_TRUE(rova::jackrew(s, smp.e, smp.o, betas, rova::RewBuffers{wv, we, {}, wp, {}, {}}).ok());
  EXPECT_EQ(std::memcmp(rv, wv.data(), sizeof rv), 0);
  EXPECT_EQ(std::memcmp(re, we.data(), sizeof re), 0);
  EXPECT_TRUE(same(peaks[0].max, wp[0].max));

  // Failures: the fault returned and the message.
  EXPECT_EQ(rova_jackrew(&cs, smp.e.data(), smp.o.data(), n, betas, 2, rv, 19, re, 20, nullptr, 0,
                         nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &st),
            ROVA_BAD_INPUT);
  EXPECT_STREQ(st.text, "The buffer value holds 19 values where the call needs 20");
  // A valid count of pairs and valid buffers leave JACK as the only thing to refuse.
  cs.jack = 0;
  EXPECT_EQ(rova_jackstat(&cs, smp.e.data(), smp.o.data(), n, value, 10, error, 10, nullptr, 0,
                          nullptr, &st),
            ROVA_SETTINGS);
  EXPECT_STREQ(st.text, "JACK must be at least 1");
  // JACK is made valid again so that the next refusal is about the number of pairs: 5 are passed
  // for 10 blocks. That call also passes no status, which the interface accepts.
  cs.jack = 10;
  EXPECT_EQ(rova_jackstat(&cs, smp.e.data(), smp.o.data(), 5, value, 10, error, 10, nullptr, 0,
                          nullptr, nullptr),
            ROVA_TOO_FEW_PAIRS);
  double e[4], o[4];
  long got = 0;
  EXPECT_EQ(rova_read_pairs("/nonexistent/pairs", 0, e, o, 4, &got, nullptr, 0, &st),
            ROVA_READ_ERROR);
  EXPECT_STREQ(st.text, "Could not open data file");
  // The system's error number comes along with the message, so a caller can tell why the file did
  // not open.
  EXPECT_NE(st.os_error, 0);
  int major = -1;
  // Null pointers are accepted for the parts of the version that are not wanted.
  rova_version(&major, nullptr, nullptr);
  EXPECT_EQ(major, ROVA_VERSION_MAJOR);
  EXPECT_STREQ(rova_estimator_name(9), "COV");
  // The names run from 0 to 9, and an index past them gives null, not a read beyond the table.
  EXPECT_EQ(rova_estimator_name(10), nullptr);
}

// jackmulti and the crossings through the C interface: the C++ numbers.
TEST(CInterface, JackmultiAndCrossingsGiveTheCxxNumbers) {
  const Series a = series(4000, true, 11), b = series(4000, true, 12);
  rova_settings cs;
  rova_settings_init(&cs);
  // Written out by hand, these must equal what rova_settings_init gives, since cs is used without
  // changes.
  const rova::Settings s = settings(10, 1, 1, 1, 1);
  const rova_run runs[2] = {{0.40, a.e.data(), a.o.data(), 4000},
                            {0.41, b.e.data(), b.o.data(), 4000}};
  const double betas[3] = {0.40, 0.405, 0.41};
  double v[30], er[30], f[2], df[2];
  rova_status st;
  ASSERT_EQ(rova_jackmulti(&cs, runs, 2, betas, 3, 0, v, 30, er, 30, nullptr, 0, nullptr, 0, f, 2,
                           df, 2, nullptr, 0, nullptr, 0, nullptr, &st),
            ROVA_OK)
      << st.text;
  const rova::MultiRun cruns[2] = {{0.40, a.e.data(), a.o.data(), 4000},
                                   {0.41, b.e.data(), b.o.data(), 4000}};
  std::vector<double> wv(30), we(30), wf(2);
  rova::MultiBuffers mo;
  mo.value = wv;
  mo.error = we;
  // Only f is lent here, so the df that the C call fills has nothing to be compared with.
  mo.runs.f = wf;
  ASSERT_TRUE(rova::jackmulti(s, cruns, betas, rova::MultiOptions{}, mo).ok());
  EXPECT_EQ(std::memcmp(v, wv.data(), sizeof v), 0);
  EXPECT_EQ(std::memcmp(er, we.data(), sizeof er), 0);
  EXPECT_EQ(std::memcmp(f, wf.data(), sizeof f), 0);

  // Three betas need 3 * 6 = 18 table values and room for 2 crossings.
  double table[18];
  rova_crossing found[2];
  long count = -1;
  ASSERT_EQ(rova_crossings(&cs, runs, 1, runs + 1, 1, betas, 3, 0, table, 18, found, 2, &count,
                           nullptr, 0, nullptr, &st),
            ROVA_OK)
      << st.text;
  // How many crossings there are depends on the series, so the check is only that the -1 was
  // replaced by a real count.
  EXPECT_GE(count, 0);
  // An empty set B is refused, and the message is prefixed with the set it concerns, as both sets
  // go through one call.
  EXPECT_EQ(rova_crossings(&cs, runs, 1, runs + 1, 0, betas, 3, 0, table, 18, found, 2, &count,
                           nullptr, 0, nullptr, &st),
            ROVA_BAD_INPUT);
  EXPECT_STREQ(st.text, "set B: No runs");
}

}  // namespace
