// The Gamma method against independent oracles: a direct long-double
// Gamma(t), difference quotients of the estimators, AR(1) processes with
// their exact integrated autocorrelation time and error, white noise,
// constant series, and the binning error of a mean against its closed
// form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "isa.h"
#include "jacktau.h"
#include "levels.h"
#include "memory.h"
#include "rova-rar.h"

namespace {

// A sample as jackstat holds it: handles over [1..n], slot 0 unused.
struct Sample {
  std::vector<double> e, o;
  long n() const { return static_cast<long>(e.size()) - 1; }
};

// Standard normal deviates by Box-Muller from the 53-bit uniforms of a
// fixed engine, so that every standard library gives the same series.
struct Normal {
  std::mt19937_64 engine;
  explicit Normal(std::uint64_t seed) : engine(seed) {}
  double uniform() { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; }
  double operator()() {
    return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  }
};

// x_t = phi x_{t-1} + eps_t in E (about 10) and psi in O (about 5).
Sample ar1(long n, double phi, double psi, std::uint64_t seed) {
  Normal g(seed);
  Sample s{std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0),
           std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0)};
  double x = g() / std::sqrt(1 - phi * phi), y = g() / std::sqrt(1 - psi * psi);
  for (long i = 1; i <= n; ++i) {
    x = phi * x + g();
    y = psi * y + g();
    s.e[static_cast<std::size_t>(i)] = 10.0 + x;
    s.o[static_cast<std::size_t>(i)] = 5.0 + y;
  }
  return s;
}

tau::Sample view(const Sample &s) { return {s.e.data(), s.o.data(), s.n(), SampleWidth::f64}; }

// The settings of the case at hand.
Settings set;

void defaults() {
  set = Settings{};
}

struct Owned {
  tau::Study st;
  ~Owned() { tau::release(&st); }
};

tau::Primaries primaries_of(const Sample &s) {
  tau::Primaries p{};
  EXPECT_TRUE(tau::primaries(set, view(s), &p).ok());
  return p;
}

// tau_int of an AR(1) process: sum_t phi^|t| / 2 = (1 + phi) / (2 (1 - phi)).
double ar1_tau(double phi) { return (1 + phi) / (2 * (1 - phi)); }

TEST(Gamma, Ar1TauAndErrorOfTheMeans) {
  defaults();
  const long n = 400000;
  struct Row {
    double phi, psi;
  } rows[] = {{0.9, 0.5}, {0.0, 0.75}, {0.97, 0.25}};
  for (const Row &row : rows) {
    const Sample s = ar1(n, row.phi, row.psi, 12345);
    Owned run;
    ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &run.st).ok());
    const double phis[2] = {row.phi, row.psi};
    const int est[2] = {0, 2};  // E and O are the two means
    for (int m = 0; m < 2; ++m) {
      const tau::Result &r = run.st.r[est[m]];
      const double exact = ar1_tau(phis[m]);
      SCOPED_TRACE(testing::Message() << tau::names[est[m]] << " phi " << phis[m]);
      ASSERT_TRUE(r.finite);
      EXPECT_TRUE(r.windowed);
      EXPECT_NEAR(r.tau, exact, 4 * r.dtau);
      EXPECT_NEAR(r.tau, exact, 0.06 * exact);
      // sigma^2 = 2 tau_int var / n with var = 1 / (1 - phi^2).
      const double sigma = std::sqrt(2 * exact / (1 - phis[m] * phis[m]) / static_cast<double>(n));
      EXPECT_NEAR(r.error, sigma, 0.05 * sigma);
      // A long memory is analysed on bins of r.bin pairs.
      const double bins = static_cast<double>(n / r.bin);
      EXPECT_NEAR(r.derror / r.error,
                  std::sqrt((static_cast<double>(r.W / r.bin) + 0.5) / bins), 1e-12);
      if (exact > 8) {
        EXPECT_GT(r.bin, 1);
      }
    }
  }
}

// tau_int and sigma^2 n of a stationary AR(2) process x_t = a1 x_{t-1} +
// a2 x_{t-2} + eps_t with unit innovations (AR(1): a2 = 0), from its
// autocorrelations by the Yule-Walker recursion rho(t) = a1 rho(t-1) +
// a2 rho(t-2), summed in long double until they vanish.
struct Exact {
  double tau, var;
};
Exact exact_ar2(long double a1, long double a2) {
  const long double r1 = a1 / (1 - a2);
  long double prev = 1, cur = r1, sum = 0.5L + r1;
  for (long t = 2; t < 100000; ++t) {
    const long double next = a1 * cur + a2 * prev;
    prev = cur;
    cur = next;
    sum += cur;
  }
  // Var x = 1 / (1 - a1 rho(1) - a2 rho(2)), rho(2) = a1 r1 + a2.
  const long double var = 1 / (1 - a1 * r1 - a2 * (a1 * r1 + a2));
  return {static_cast<double>(sum), static_cast<double>(var)};
}

// x_t = a1 x_{t-1} + a2 x_{t-2} + eps_t in E after a start of 10^5 steps,
// white noise in O.
Sample ar2(long n, double a1, double a2, std::uint64_t seed) {
  Normal g(seed);
  Sample s{std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0),
           std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0)};
  double x = 0, y = 0;
  for (long i = -100000; i <= n; ++i) {
    const double z = a1 * x + a2 * y + g();
    y = x;
    x = z;
    if (i >= 1) {
      s.e[static_cast<std::size_t>(i)] = x;
      s.o[static_cast<std::size_t>(i)] = 5.0 + g();
    }
  }
  return s;
}

// The window on bins against Gamma of bins made up: a decay, the same
// with a lag in the first half of the window negative within the scatter
// of m bins (no oscillation), an oscillation, and a decay strongly
// negative at the end of its window.
TEST(Gamma, BinsThatAverageOverAnOscillation) {
  const long n = 1000000, b = 4, T = 63;  // m = 250000 bins, scatter 0.006
  std::vector<double> decay(T + 1), oscillation(T + 1);
  for (long t = 0; t <= T; ++t) {
    decay[static_cast<std::size_t>(t)] = std::pow(0.3, static_cast<double>(t));
    oscillation[static_cast<std::size_t>(t)] =
        std::pow(0.8, static_cast<double>(t)) * std::cos(6.283185307179586 * static_cast<double>(t) / 6);
  }
  const tau::Window w = tau::choose_window(decay.data(), T, b, 1.0, n, 1.5, false);
  ASSERT_EQ(w.kind, tau::Window::wolff);
  ASSERT_GE(w.W, 4);
  std::vector<double> scatter = decay, late = decay;
  scatter[2] = -0.003;
  EXPECT_EQ(tau::choose_window(scatter.data(), T, b, 1.0, n, 1.5, false).kind, tau::Window::wolff);
  late[static_cast<std::size_t>(w.W)] = -0.2;
  EXPECT_EQ(tau::choose_window(late.data(), T, b, 1.0, n, 1.5, false).kind, tau::Window::distorted);
  EXPECT_EQ(tau::choose_window(oscillation.data(), T, b, 1.0, n, 1.5, false).kind,
            tau::Window::distorted);
  // On the pairs (b = 1) no Gamma is distorted.
  EXPECT_NE(tau::choose_window(oscillation.data(), T, 1, 1.0, n, 1.5, false).kind,
            tau::Window::distorted);
}

// Anticorrelated series: their Gamma alternates, the running tau_int falls
// below 1/2 at the first lag, and Geyer's sequence gives tau_int and the
// error of the mean within 10 % of the exact ones.
TEST(Gamma, AnticorrelatedSeriesByGeyersSequence) {
  defaults();
  const long n = 200000;
  for (double phi : {-0.9, -0.7, -0.5, -0.3, -0.1}) {
    const Sample s = ar2(n, phi, 0.0, 77);
    Owned run;
    ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &run.st).ok());
    const tau::Result &r = run.st.r[0];
    const Exact want = exact_ar2(phi, 0.0);
    SCOPED_TRACE(testing::Message() << "phi " << phi << " exact tau " << want.tau);
    ASSERT_TRUE(r.finite);
    EXPECT_TRUE(r.geyer);
    EXPECT_NEAR(r.tau, want.tau, 0.1 * want.tau);
    const double sigma = std::sqrt(2 * want.tau * want.var / static_cast<double>(n));
    EXPECT_NEAR(r.error, sigma, 0.1 * sigma);
    EXPECT_FALSE(run.st.r[2].geyer);  // O is white noise
  }
}

// Short finite series that are not constant never give a negative or
// non-finite tau_int or error, however they alternate.
TEST(Gamma, ShortSeriesNeverGiveANegativeTau) {
  defaults();
  const std::vector<std::vector<double>> series = {
      {1, 3}, {1, -1, 1}, {2, -2, 2, -2}, {0, 5, 0, 5, 0, 5, 0}, {1, 2, 1, 2, 1, 2, 1, 2, 1, 3},
      {4, 1, 3, 1, 4, 1, 5, 9, 2, 6, 5}};
  for (const std::vector<double> &x : series) {
    Sample s{{0.0}, {0.0}};
    for (std::size_t i = 0; i < x.size(); ++i) {
      s.e.push_back(x[i]);
      s.o.push_back(x[x.size() - 1 - i] + 1.0);
    }
    Owned run;
    ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &run.st).ok());
    for (int k : {0, 2}) {
      const tau::Result &r = run.st.r[k];
      SCOPED_TRACE(testing::Message() << x.size() << " pairs, " << tau::names[k]);
      ASSERT_TRUE(r.finite);
      EXPECT_TRUE(std::isfinite(r.tau) && r.tau >= 0) << r.tau;
      EXPECT_TRUE(std::isfinite(r.error) && r.error >= 0) << r.error;
      EXPECT_TRUE(std::isfinite(r.dtau) && std::isfinite(r.derror));
    }
  }
}

// The Gamma method of the pairs straight from its definition in long
// double: Gamma(t) of the mean-free series, Wolff's first W with g(W) < 0,
// the bias correction, tau_int and the error.
struct Plain {
  long W;
  double tau, error;
};
Plain plain_gamma_method(const std::vector<double> &x, long T, double S) {
  const long n = static_cast<long>(x.size());
  long double m = 0;
  for (double v : x) m += v;
  m /= n;
  std::vector<long double> f(x.size()), g(static_cast<std::size_t>(T) + 1);
  for (std::size_t i = 0; i < x.size(); ++i) f[i] = x[i] - m;
  for (long t = 0; t <= T; ++t) {
    long double sum = 0;
    for (long i = 0; i + t < n; ++i) sum += f[static_cast<std::size_t>(i)] * f[static_cast<std::size_t>(i + t)];
    g[static_cast<std::size_t>(t)] = sum / (n - t);
  }
  long W = 1;
  long double sum = 0;
  for (; W <= T; ++W) {
    sum += g[static_cast<std::size_t>(W)];
    const long double ti = (g[0] + 2 * sum) / (2 * g[0]);
    const long double tw = ti <= 0.5L ? 1e-300L : S / std::log((2 * ti + 1) / (2 * ti - 1));
    if (std::exp(-W / tw) - tw / std::sqrt(static_cast<long double>(W) * n) < 0) break;
  }
  long double C0 = g[0];
  for (long t = 1; t <= W; ++t) C0 += 2 * g[static_cast<std::size_t>(t)];
  long double C = g[0] + C0 / n;
  for (long t = 1; t <= W; ++t) C += 2 * (g[static_cast<std::size_t>(t)] + C0 / n);
  return {W, static_cast<double>(C / (2 * (g[0] + C0 / n))), static_cast<double>(std::sqrt(C / n))};
}

// Oscillating autocorrelations, which bins of the pairs average away: the
// result is the Gamma method of the pairs, within 2 %.
TEST(Gamma, OscillatingSeriesAreAnalysedOnThePairs) {
  defaults();
  const long n = 200000;
  const double pi = 3.141592653589793;
  struct Row {
    double radius, period;
  } rows[] = {{0.95, 20}, {0.98, 50}, {0.9, 8}};
  for (const Row &row : rows) {
    const double a1 = 2 * row.radius * std::cos(2 * pi / row.period), a2 = -row.radius * row.radius;
    const Sample s = ar2(n, a1, a2, 3);
    Owned run;
    ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &run.st).ok());
    const tau::Result &r = run.st.r[0];
    const Plain want = plain_gamma_method(std::vector<double>(s.e.begin() + 1, s.e.end()), 400, 1.5);
    SCOPED_TRACE(testing::Message() << "radius " << row.radius << " period " << row.period
                                    << ": pairs W " << want.W << " tau " << want.tau
                                    << ", exact tau " << exact_ar2(a1, a2).tau);
    EXPECT_EQ(r.bin, 1);
    EXPECT_NEAR(r.tau, want.tau, 0.02 * want.tau);
    EXPECT_NEAR(r.error, want.error, 0.02 * want.error);
  }
  // A sine of period 200 in noise.
  Sample s = ar2(n, 0.0, 0.0, 4);
  for (long i = 1; i <= n; ++i)
    s.e[static_cast<std::size_t>(i)] = std::sin(2 * pi * static_cast<double>(i) / 200) + 0.6 * s.e[static_cast<std::size_t>(i)];
  Owned run;
  ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &run.st).ok());
  const Plain want = plain_gamma_method(std::vector<double>(s.e.begin() + 1, s.e.end()), 400, 1.5);
  EXPECT_NEAR(run.st.r[0].tau, want.tau, 0.02 * want.tau) << "sine, pairs W " << want.W;
  EXPECT_NEAR(run.st.r[0].error, want.error, 0.02 * want.error) << "sine";
}

// Values near the largest double: their differences from pair 1 overflow
// where their sum does not, and the value is jackstat's mean; a constant
// series keeps its exact zero fluctuation.
TEST(Gamma, ValuesNearTheLargestDouble) {
  defaults();
  Sample s{{0, 1e308, -1e308, 1e308, 5}, {0, 1, 2, 3, 4}};
  Owned run;
  ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &run.st).ok());
  EXPECT_EQ(run.st.r[0].value, 2.5e307);  // (1e308 - 1e308 + 1e308 + 5) / 4
  EXPECT_EQ(run.st.r[2].value, 2.5);
  EXPECT_TRUE(std::isfinite(run.st.r[2].error));
  Sample c{std::vector<double>(50, 1e150), std::vector<double>(50, 0.0)};
  for (std::size_t i = 1; i < c.o.size(); ++i) c.o[i] = static_cast<double>(i % 7);
  Owned flat;
  ASSERT_TRUE(tau::analyse(set, view(c), 1.5, &flat.st).ok());
  EXPECT_EQ(flat.st.r[0].value, 1e150);
  EXPECT_EQ(flat.st.r[0].error, 0.0);
  EXPECT_EQ(flat.st.r[1].value, 0.0);  // CV of a constant energy
  EXPECT_EQ(flat.st.r[1].error, 0.0);
}

TEST(Gamma, WhiteNoiseHasTauOneHalfAndASmallWindow) {
  defaults();
  const long n = 100000;
  const Sample s = ar1(n, 0.0, 0.0, 99);
  Owned run;
  ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &run.st).ok());
  for (int k = 0; k < tau::nest; ++k) {
    const tau::Result &r = run.st.r[k];
    SCOPED_TRACE(tau::names[k]);
    ASSERT_TRUE(r.finite);
    EXPECT_NEAR(r.tau, 0.5, 4 * r.dtau + 0.01);
    EXPECT_LE(r.W, 5);
  }
  int worst = -1;
  EXPECT_EQ(tau::suggested_groups(run.st.r, n, &worst), 100);
}

// Gamma(t) straight from its definition in long double, f from long-double
// means of the terms.
// f_i from long-double means of the terms.
std::vector<long double> fluctuation_oracle(const Sample &s, const double grad[tau::nprim]) {
  const long n = s.n();
  auto terms = [&](long i, long double t[tau::nprim]) {
    const long double e = s.e[static_cast<std::size_t>(i)], o = s.o[static_cast<std::size_t>(i)];
    const long double N = set.N, NE = set.NE;
    const long double sc[tau::nprim] = {N, N * N, N * N * N * N, NE, NE * NE, NE * NE * NE * NE,
                                        N * NE, N * N * NE, N * N * N * N * NE};
    const long double raw[tau::nprim] = {o, o * o, o * o * o * o, e, e * e, e * e * e * e,
                                         o * e, o * o * e, o * o * o * o * e};
    for (int a = 0; a < tau::nprim; ++a) t[a] = raw[a] / sc[a];
  };
  long double mean[tau::nprim] = {};
  for (long i = 1; i <= n; ++i) {
    long double t[tau::nprim];
    terms(i, t);
    for (int a = 0; a < tau::nprim; ++a) mean[a] += t[a];
  }
  for (long double &m : mean) m /= n;
  std::vector<long double> f(static_cast<std::size_t>(n));
  for (long i = 1; i <= n; ++i) {
    long double t[tau::nprim];
    terms(i, t);
    long double v = 0;
    for (int a = 0; a < tau::nprim; ++a) v += grad[a] * (t[a] - mean[a]);
    f[static_cast<std::size_t>(i - 1)] = v;
  }
  return f;
}

std::vector<long double> autocorrelation(const std::vector<long double> &f, long T) {
  const long n = static_cast<long>(f.size());
  std::vector<long double> g(static_cast<std::size_t>(T) + 1);
  for (long t = 0; t <= T; ++t) {
    long double sum = 0;
    for (long i = 0; i + t < n; ++i) sum += f[static_cast<std::size_t>(i)] * f[static_cast<std::size_t>(i + t)];
    g[static_cast<std::size_t>(t)] = sum / (n - t);
  }
  return g;
}

std::vector<long double> gamma_oracle(const Sample &s, const double grad[tau::nprim], long T) {
  return autocorrelation(fluctuation_oracle(s, grad), T);
}

TEST(Gamma, DirectAndFftAgainstLongDoubleOracle) {
  set = Settings{};
  set.N = 3.0;
  set.NE = 16.0;
  set.beta = 0.7;
  set.M = 2.0;
  struct Row {
    long n, T;
  } rows[] = {{1000, 7}, {1000, 300}, {4099, 63}, {333, 332}, {3, 2}};
  for (const Row &row : rows) {
    const Sample s = ar1(row.n, 0.8, 0.3, static_cast<std::uint64_t>(row.n));
    const tau::Primaries p = primaries_of(s);
    double grad[tau::nest][tau::nprim];
    tau::gradient(set, p.means, grad);
    for (int k = 0; k < tau::nest; ++k) {
      SCOPED_TRACE(testing::Message() << "n " << row.n << " T " << row.T << " " << tau::names[k]);
      const tau::Projection pr = tau::projection(p, grad[k]);
      const std::vector<long double> want = gamma_oracle(s, grad[k], row.T);
      std::vector<double> direct(static_cast<std::size_t>(row.T) + 1), fft(direct.size());
      tau::gamma_direct(p, pr, view(s), row.T, direct.data());
      tau::gamma_fft(p, pr, view(s), row.T, fft.data());
      const double scale = static_cast<double>(want[0]);
      for (long t = 0; t <= row.T; ++t) {
        const double w = static_cast<double>(want[static_cast<std::size_t>(t)]);
        EXPECT_NEAR(direct[static_cast<std::size_t>(t)], w, 1e-11 * scale) << "direct t " << t;
        EXPECT_NEAR(fft[static_cast<std::size_t>(t)], w, 1e-11 * scale) << "fft t " << t;
      }
    }
  }
}

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Bin means and Gamma of a series (direct sums up to 127 lags, blocks in
// the frequency domain beyond) against long-double bins of the oracle's f.
TEST(Gamma, BinMeansAndTheirGammaAgainstLongDoubleOracle) {
  defaults();
  const long n = 50003;
  const Sample s = ar1(n, 0.95, 0.6, 31);
  const tau::Primaries p = primaries_of(s);
  double grad[tau::nest][tau::nprim];
  tau::gradient(set, p.means, grad);
  for (int k : {0, 1, 9}) {
    const std::vector<long double> f = fluctuation_oracle(s, grad[k]);
    const tau::Projection pr = tau::projection(p, grad[k]);
    for (long b : {2L, 16L}) {
      SCOPED_TRACE(testing::Message() << tau::names[k] << " b " << b);
      const long m = n / b;
      std::vector<double> x(static_cast<std::size_t>(m));
      tau::bin_means(p, pr, view(s), b, x.data());
      std::vector<long double> want(static_cast<std::size_t>(m));
      long double scale = 0;
      for (long j = 0; j < m; ++j) {
        long double sum = 0;
        for (long i = j * b; i < (j + 1) * b; ++i) sum += f[static_cast<std::size_t>(i)];
        want[static_cast<std::size_t>(j)] = sum / b;
        scale = std::max(scale, std::fabs(f[static_cast<std::size_t>(j * b)]));
      }
      for (long j = 0; j < m; ++j)
        ASSERT_NEAR(x[static_cast<std::size_t>(j)], static_cast<double>(want[static_cast<std::size_t>(j)]),
                    1e-11 * static_cast<double>(scale)) << "bin " << j;
      for (long T : {63L, 300L}) {
        const std::vector<long double> g = autocorrelation(want, T);
        std::vector<double> got(static_cast<std::size_t>(T) + 1);
        tau::gamma_series(x.data(), m, T, got.data());
        for (long t = 0; t <= T; ++t)
          EXPECT_NEAR(got[static_cast<std::size_t>(t)], static_cast<double>(g[static_cast<std::size_t>(t)]),
                      1e-11 * static_cast<double>(g[0])) << "T " << T << " t " << t;
      }
    }
  }
}

// The kernels of the first and the second pass (4 and 32 lags,
// vectorised) against the plain loop over any other number of lags, bit
// for bit.
TEST(Gamma, LagKernelsGiveThePlainLoopBits) {
  defaults();
  for (long n : {5L, 8L, 40L, 2047L, 2048L, 2049L, 2100L, 10000L}) {
    const Sample s = ar1(n, 0.6, 0.2, 7);
    const tau::Primaries p = primaries_of(s);
    double grad[tau::nest][tau::nprim];
    tau::gradient(set, p.means, grad);
    for (int k = 0; k < tau::nest; ++k) {
      const tau::Projection pr = tau::projection(p, grad[k]);
      for (long L : {4L, 32L}) {
        const long T = n - 1 < L - 1 ? n - 1 : L - 1;
        const long Tw = n - 1 < L + 1 ? n - 1 : L + 1;
        std::vector<double> kernel(static_cast<std::size_t>(T) + 1), plain(static_cast<std::size_t>(Tw) + 1);
        tau::gamma_direct(p, pr, view(s), T, kernel.data());
        tau::gamma_direct(p, pr, view(s), Tw, plain.data());
        for (long t = 0; t <= T; ++t) {
          char a[40], b[40];
          std::snprintf(a, sizeof a, "%a", kernel[static_cast<std::size_t>(t)]);
          std::snprintf(b, sizeof b, "%a", plain[static_cast<std::size_t>(t)]);
          EXPECT_EQ(bits(kernel[static_cast<std::size_t>(t)]), bits(plain[static_cast<std::size_t>(t)]))
              << "n " << n << " " << tau::names[k] << " L " << L << " t " << t << ": " << a
              << " vs " << b;
        }
      }
    }
  }
}

// The whole analysis at every instruction-set level against the
// baseline: the same bits in every result, for short and long memories
// (direct sums, bins, blocks), and the same binning table.
// Its vector code is written for AVX2 alone, and the baseline is the oracle.
class Levels : public AtLevels<rova::Isa::avx2, rova::Isa::avx2> {};
ROVA_AT_EVERY_LEVEL(Levels);

TEST_P(Levels, AnalysisGivesTheBaselineBits) {
  defaults();
  for (double phi : {0.0, 0.7, 0.95, 0.995, -0.6}) {
    const long n = 70000;  // beyond the first look of 65536 pairs
    const Sample s = ar1(n, phi, phi / 2, 17);
    Owned fast, base;
    tau::Binning bfast, bbase;
    ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &fast.st).ok());
    ASSERT_TRUE(tau::binning(set, view(s), &bfast).ok());
    rova::isa_override(rova::Isa::baseline);
    ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &base.st).ok());
    ASSERT_TRUE(tau::binning(set, view(s), &bbase).ok());
    rova::isa_override(GetParam());
    for (int k = 0; k < tau::nest; ++k) {
      const tau::Result &a = fast.st.r[k], &b = base.st.r[k];
      const double va[5] = {a.value, a.error, a.derror, a.tau, a.dtau};
      const double vb[5] = {b.value, b.error, b.derror, b.tau, b.dtau};
      for (int c = 0; c < 5; ++c)
        EXPECT_EQ(bits(va[c]), bits(vb[c])) << "phi " << phi << " " << tau::names[k] << " column "
                                            << c << ": " << std::hexfloat << va[c] << " vs "
                                            << vb[c];
      EXPECT_EQ(a.W, b.W);
      EXPECT_EQ(a.bin, b.bin);
      for (int j = 0; j < bbase.levels; ++j)
        EXPECT_EQ(bits(bfast.error[j][k]), bits(bbase.error[j][k])) << tau::names[k] << " " << j;
    }
  }
}

// Memory refused at every allocation in turn: the analysis, the binning
// table and the plot come back with no_memory and hold nothing (the
// sanitizer build checks for leaks), until enough is granted and the
// results are those of an unhindered run.
TEST(Memory, RefusalsComeBackAsStatuses) {
  defaults();
  struct Case {
    long n;
    double phi;
  } cases[] = {{70000, 0.95}, {70000, 0.0}, {3000, 0.999}, {40, 0.5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " phi " << c.phi);
    const Sample s = ar1(c.n, c.phi, 0.3, 5);
    Owned want;
    tau::Binning bwant;
    ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &want.st).ok());
    ASSERT_TRUE(tau::binning(set, view(s), &bwant).ok());
    int refused = 0;
    for (long after = 0;; ++after) {
      ASSERT_LT(after, 1000) << "never enough memory";
      Owned got;
      tau::Binning bgot;
      char *svg = nullptr;
      std::size_t len = 0;
      std::FILE *out = open_memstream(&svg, &len);
      ASSERT_NE(out, nullptr);
      rova::refuse_allocations(after);
      rova::Status st = tau::analyse(set, view(s), 1.5, &got.st);
      const bool analysed = st.ok();
      if (st.ok()) st = tau::binning(set, view(s), &bgot);
      if (st.ok()) st = tau::write_plot(out, got.st, bgot, view(s));
      rova::refuse_allocations(-1);
      std::fclose(out);
      std::free(svg);
      if (!st.ok()) {
        ++refused;
        EXPECT_EQ(st.fault, rova::Fault::no_memory);
        EXPECT_EQ(st.form, rova::Form::array_library);
        EXPECT_STREQ(st.text, "allocation failure in dvector()");
        for (int k = 0; k < tau::nest && !analysed; ++k) EXPECT_EQ(got.st.gamma[k], nullptr);
        continue;
      }
      for (int k = 0; k < tau::nest; ++k) {
        EXPECT_EQ(bits(got.st.r[k].error), bits(want.st.r[k].error)) << tau::names[k];
        EXPECT_EQ(bits(got.st.r[k].tau), bits(want.st.r[k].tau)) << tau::names[k];
        EXPECT_EQ(got.st.r[k].W, want.st.r[k].W) << tau::names[k];
      }
      EXPECT_EQ(bgot.levels, bwant.levels);
      break;
    }
    EXPECT_GT(refused, 3);
  }
}

// A sample of integers kept narrow, as the reader keeps it while the
// values allow: the same analysis bit for bit as the doubles.
TEST(Gamma, NarrowSamplesGiveTheBitsOfDoubles) {
  defaults();
  const long n = 30000;
  Sample s = ar1(n, 0.9, 0.3, 23);
  for (long i = 1; i <= n; ++i) {
    s.e[static_cast<std::size_t>(i)] = std::floor(300.0 * s.e[static_cast<std::size_t>(i)]) - 3000.0;
    s.o[static_cast<std::size_t>(i)] = std::floor(100.0 * s.o[static_cast<std::size_t>(i)]);
  }
  // int16 pairs packed from &edat[1] on, int32 pairs in edat[i].
  std::vector<double> e16(static_cast<std::size_t>(n) + 1), e32(static_cast<std::size_t>(n) + 1);
  auto *b16 = reinterpret_cast<unsigned char *>(e16.data() + 1);
  for (long i = 1; i <= n; ++i) {
    const std::int16_t v16[2] = {static_cast<std::int16_t>(s.e[static_cast<std::size_t>(i)]),
                                 static_cast<std::int16_t>(s.o[static_cast<std::size_t>(i)])};
    std::memcpy(b16 + 4 * (i - 1), v16, sizeof v16);
    const std::int32_t v32[2] = {static_cast<std::int32_t>(s.e[static_cast<std::size_t>(i)]),
                                 static_cast<std::int32_t>(s.o[static_cast<std::size_t>(i)])};
    std::memcpy(e32.data() + i, v32, sizeof v32);
  }
  const tau::Sample narrow[2] = {{e16.data(), nullptr, n, SampleWidth::i16},
                                 {e32.data(), nullptr, n, SampleWidth::i32}};
  Owned want;
  ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &want.st).ok());
  tau::Binning bwant;
  ASSERT_TRUE(tau::binning(set, view(s), &bwant).ok());
  for (const tau::Sample &smp : narrow) {
    Owned got;
    ASSERT_TRUE(tau::analyse(set, smp, 1.5, &got.st).ok());
    tau::Binning bgot;
    ASSERT_TRUE(tau::binning(set, smp, &bgot).ok());
    for (int k = 0; k < tau::nest; ++k) {
      const tau::Result &a = want.st.r[k], &b = got.st.r[k];
      EXPECT_EQ(bits(a.value), bits(b.value)) << tau::names[k];
      EXPECT_EQ(bits(a.error), bits(b.error)) << tau::names[k];
      EXPECT_EQ(bits(a.tau), bits(b.tau)) << tau::names[k];
      EXPECT_EQ(a.W, b.W) << tau::names[k];
      for (int j = 0; j < bwant.levels; ++j)
        EXPECT_EQ(bits(bwant.error[j][k]), bits(bgot.error[j][k])) << tau::names[k] << " level " << j;
    }
  }
}

// The same through the reader itself: integers as text, kept in the width
// the reader chooses (16 bits while they fit, 32 beyond), give the bits of
// the sample of doubles.
TEST(Gamma, SamplesOfTheNarrowReader) {
  defaults();
  for (double scale : {100.0, 1e6}) {
    const long n = 20000;
    Sample s = ar1(n, 0.95, 0.5, 29);
    std::string text;
    for (long i = 1; i <= n; ++i) {
      double &e = s.e[static_cast<std::size_t>(i)], &o = s.o[static_cast<std::size_t>(i)];
      e = std::floor(scale * e);
      o = std::floor(scale * o);
      text += std::to_string(static_cast<long>(e)) + " " + std::to_string(static_cast<long>(o)) + "\n";
    }
    std::vector<double> edat(static_cast<std::size_t>(n) + 1), odat(edat.size());
    std::FILE *in = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(in, nullptr);
    SampleWidth width = SampleWidth::f64;
    const SampleRead got = read_sample_narrow(in, edat.data(), odat.data(), static_cast<int>(n), &width);
    std::fclose(in);
    ASSERT_EQ(got.ndat, n);
    EXPECT_EQ(width, scale < 1000 ? SampleWidth::i16 : SampleWidth::i32);
    Owned want, narrow;
    ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &want.st).ok());
    ASSERT_TRUE(tau::analyse(set, {edat.data(), odat.data(), n, width}, 1.5, &narrow.st).ok());
    for (int k = 0; k < tau::nest; ++k) {
      EXPECT_EQ(bits(want.st.r[k].error), bits(narrow.st.r[k].error)) << tau::names[k];
      EXPECT_EQ(bits(want.st.r[k].tau), bits(narrow.st.r[k].tau)) << tau::names[k];
    }
  }
}

// The analytic gradient against central difference quotients of the
// estimators themselves, for several normalizations.
TEST(Gamma, GradientMatchesDifferenceQuotients) {
  struct Row {
    double n, ne, m, b;
  } rows[] = {{1, 1, 1, 1}, {16, 16, 16, 0.44}, {2.5, -3, 7, 2}};
  for (const Row &row : rows) {
    set = Settings{};
    set.N = row.n;
    set.NE = row.ne;
    set.M = row.m <= 0 ? row.n : row.m;
    set.beta = row.b;
    const Sample s = ar1(500, 0.5, 0.5, 3);
    const tau::Primaries p = primaries_of(s);
    double grad[tau::nest][tau::nprim];
    tau::gradient(set, p.means, grad);
    double base[tau::nprim];
    std::memcpy(base, &p.means, sizeof base);
    for (int a = 0; a < tau::nprim; ++a) {
      const double h = 1e-6 * std::fabs(base[a]);
      double up[tau::nprim], dn[tau::nprim];
      std::memcpy(up, base, sizeof up);
      std::memcpy(dn, base, sizeof dn);
      up[a] += h;
      dn[a] -= h;
      MomentMeans mu, md;
      std::memcpy(&mu, up, sizeof mu);
      std::memcpy(&md, dn, sizeof md);
      double vu[tau::nest], vd[tau::nest], v0[tau::nest];
      tau::values(set, mu, vu);
      tau::values(set, md, vd);
      tau::values(set, p.means, v0);
      for (int k = 0; k < tau::nest; ++k) {
        const double q = (vu[k] - vd[k]) / (up[a] - dn[a]);
        // Rounding of the quotient: about eps |F| / h.
        const double tol = 1e-6 * std::fabs(grad[k][a]) + 1e-8 * std::fabs(v0[k]) / h + 1e-12;
        EXPECT_NEAR(grad[k][a], q, tol) << tau::names[k] << " d/d a" << a << " N " << row.n;
      }
    }
  }
}

TEST(Gamma, ConstantObservable) {
  defaults();
  const long n = 5000;
  for (double c : {3.0, 0.1, 0.0}) {
    Sample s = ar1(n, 0.5, 0.0, 5);
    for (double &o : s.o) o = c;
    Owned run;
    ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &run.st).ok());
    SCOPED_TRACE(testing::Message() << "O = " << c);
    const tau::Result &o = run.st.r[2], &chi = run.st.r[3], &e = run.st.r[0];
    EXPECT_EQ(o.value, c);
    EXPECT_TRUE(o.finite);
    EXPECT_EQ(o.error, 0.0);
    EXPECT_EQ(o.tau, 0.5);
    EXPECT_EQ(o.W, 0);
    EXPECT_TRUE(chi.finite);
    EXPECT_EQ(chi.error, 0.0);
    EXPECT_TRUE(e.finite);
    EXPECT_GT(e.error, 0.0);
    if (c == 0.0) {
      EXPECT_FALSE(run.st.r[4].finite);  // BC = 0/0
      EXPECT_TRUE(std::isnan(run.st.r[4].value));
    } else {
      EXPECT_EQ(run.st.r[4].error, 0.0);  // BC of a constant is exactly 1 or near it
    }
    EXPECT_FALSE(run.st.r[9].finite);  // COV divides by sqrt(cv * 0)
  }
}

// At W = n/2 the criterion always holds for a finite Gamma: with
// v = W/tau, g = exp(-v) - 1/(sqrt(2) v) < 0 since v exp(-v) <= 1/e.  So
// only a window searched up to a shorter T can be missing.
TEST(Gamma, WindowMissingBelowTheLongMemory) {
  const long n = 1000;
  std::vector<double> g(n / 2 + 1);
  for (long t = 0; t <= n / 2; ++t) g[static_cast<std::size_t>(t)] = std::pow(0.999, static_cast<double>(t));
  EXPECT_EQ(tau::window(g.data(), 10, n, 1.5), 0);
  EXPECT_GT(tau::window(g.data(), n / 2, n, 1.5), 10);
}

// window() on the exact Gamma(t) = phi^t of an AR(1) process, against the
// first W with g(W) < 0 evaluated in long double.
TEST(Gamma, WindowIsTheFirstNegativeG) {
  for (double phi : {0.0, 0.3, 0.9, 0.99}) {
    for (double S : {1.0, 1.5, 3.0}) {
      const long n = 100000, T = 5000;
      std::vector<double> g(T + 1);
      for (long t = 0; t <= T; ++t) g[static_cast<std::size_t>(t)] = std::pow(phi, static_cast<double>(t));
      long want = 0;
      long double sum = 0;
      for (long W = 1; W <= T && want == 0; ++W) {
        sum += g[static_cast<std::size_t>(W)];
        const long double ti = (1 + 2 * sum) / 2;
        const long double tw = ti <= 0.5L ? 1e-300L : S / std::log((2 * ti + 1) / (2 * ti - 1));
        if (std::exp(-W / tw) - tw / std::sqrt(static_cast<long double>(W) * n) < 0) want = W;
      }
      EXPECT_EQ(tau::window(g.data(), T, n, S), want) << "phi " << phi << " S " << S;
    }
  }
}

TEST(Gamma, SuggestedGroups) {
  struct Row {
    double tau;
    long ndat;
    int want;
  } rows[] = {{0.5, 100000, 100}, {10, 100000, 100}, {100, 100000, 50}, {1000, 100000, 5},
              {1e6, 100000, 2},   {0.5, 150, 15},    {7.3, 3000, 20}};
  for (const Row &row : rows) {
    tau::Result r[tau::nest];
    for (tau::Result &x : r) x = {0, 0, 0, 0.5, 0, 1, true, true, 1, false};
    r[6].tau = row.tau;
    r[7].finite = false;
    r[7].tau = 1e9;
    int worst = -1;
    EXPECT_EQ(tau::suggested_groups(r, row.ndat, &worst), row.want) << row.tau << " " << row.ndat;
    EXPECT_EQ(worst, row.tau > 0.5 ? 6 : 0);
  }
}

// At b = 1 the jackknife error of a mean is the standard error
// s / sqrt(n) exactly; for an AR(1) series the binning errors level off at
// the Gamma-method error.
TEST(Binning, StandardErrorAtWidthOneAndPlateau) {
  defaults();
  const long n = 1 << 17;
  const Sample s = ar1(n, 0.9, 0.0, 21);
  tau::Binning b;
  ASSERT_TRUE(tau::binning(set, view(s), &b).ok());
  long double m = 0, q = 0;
  for (long i = 1; i <= n; ++i) m += s.e[static_cast<std::size_t>(i)];
  m /= n;
  for (long i = 1; i <= n; ++i) {
    const long double d = s.e[static_cast<std::size_t>(i)] - m;
    q += d * d;
  }
  const double se = static_cast<double>(std::sqrt(q / (n - 1) / n));
  ASSERT_GT(b.levels, 10);
  EXPECT_EQ(b.width[0], 1);
  EXPECT_NEAR(b.error[0][0], se, 1e-9 * se);
  EXPECT_EQ(n / b.width[b.levels - 1], 32);  // the last width keeps at least 20 bins

  Owned run;
  ASSERT_TRUE(tau::analyse(set, view(s), 1.5, &run.st).ok());
  const double sigma = run.st.r[0].error;
  for (int j = 8; j <= 11; ++j)  // bins of 256 .. 2048, long against tau = 9.5
    EXPECT_NEAR(b.error[j][0] / sigma, 1.0, 0.2) << "b " << b.width[j];
  EXPECT_LT(b.error[0][0] / sigma, 0.3);  // sqrt(1/19) of the true error
}

}  // namespace
