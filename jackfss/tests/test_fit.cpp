// The fits against independent oracles: the chi^2 tail against its closed
// forms; synthetic data drawn from known scaling forms with known
// correlated noise (the true parameters inside the errors at the expected
// rate, the correlated chi^2 distributed as chi^2); the exact positions of
// the specific-heat peaks of the periodic Ising lattice from Kaufman's
// partition function, extrapolated to beta_c = ln(1 + sqrt 2)/2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "exact-ising.h"
#include "formulas.h"
#include "fss-read.h"
#include "fss.h"

namespace {

// Q(a, x) for a = dof/2 where it has a closed form: dof 1,
// erfc(sqrt(x/2)); dof 2, exp(-x/2); dof 6, exp(-x/2)(1 + x/2 + x^2/8).
TEST(GammaQ, IsTheTailOfTheChiSquareDistribution) {
  for (const double x : {0.01, 0.5, 1.0, 2.9, 3.0, 3.1, 7.5, 20.0, 60.0}) {
    SCOPED_TRACE(x);
    const double h = x / 2;
    EXPECT_NEAR(fss::gamma_q(0.5, h), std::erfc(std::sqrt(h)), 1e-14);
    EXPECT_NEAR(fss::gamma_q(1.0, h) / std::exp(-h), 1.0, 1e-13);
    EXPECT_NEAR(fss::gamma_q(3.0, h) / (std::exp(-h) * (1 + h + h * h / 2)), 1.0, 1e-13);
  }
  EXPECT_EQ(fss::gamma_q(2.0, 0.0), 1.0);
}

// n sizes, J groups per size; group k of size i is mu_i + sqrt(J) sigma_i
// (G xi_k)_i, xi_k independent standard normals and G G^T = rho the
// correlation of the sizes; the whole sample is the mean of the groups,
// complement k the mean of the others.
struct Draw {
  std::vector<double> L, y;
};
Draw draw(std::mt19937_64 &rng, const std::vector<double> &L, const std::vector<double> &mu,
          const std::vector<double> &sigma, double neighbour, int J) {
  const int n = static_cast<int>(L.size());
  std::vector<double> g(static_cast<std::size_t>(n * n), 0.0);  // Cholesky of rho
  for (int j = 0; j < n; ++j) {
    double s = 1.0;
    for (int t = 0; t < j; ++t) s -= g[j * n + t] * g[j * n + t];
    g[j * n + j] = std::sqrt(s);
    for (int i = j + 1; i < n; ++i) {
      double v = i == j + 1 ? neighbour : 0.0;
      for (int t = 0; t < j; ++t) v -= g[i * n + t] * g[j * n + t];
      g[i * n + j] = v / g[j * n + j];
    }
  }
  std::normal_distribution<double> normal;
  std::vector<double> groups(static_cast<std::size_t>(n * J));
  for (int k = 0; k < J; ++k) {
    std::vector<double> xi(static_cast<std::size_t>(n));
    for (double &x : xi) x = normal(rng);
    for (int i = 0; i < n; ++i) {
      double e = 0.0;
      for (int t = 0; t <= i; ++t) e += g[i * n + t] * xi[static_cast<std::size_t>(t)];
      groups[static_cast<std::size_t>(i * J + k)] = mu[static_cast<std::size_t>(i)] +
                                                    std::sqrt(double(J)) * sigma[static_cast<std::size_t>(i)] * e;
    }
  }
  Draw d{L, std::vector<double>(static_cast<std::size_t>(n * (J + 1)))};
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int k = 0; k < J; ++k) sum += groups[static_cast<std::size_t>(i * J + k)];
    d.y[static_cast<std::size_t>(i * (J + 1))] = sum / J;
    for (int k = 0; k < J; ++k)
      d.y[static_cast<std::size_t>(i * (J + 1) + k + 1)] =
          (sum - groups[static_cast<std::size_t>(i * J + k)]) / (J - 1);
  }
  return d;
}

struct Case {
  const char *what;
  fss::FitSettings fs;
  std::vector<double> truth;
  double relative_error;  // sigma_i / |mu_i|
  double neighbour;       // the correlation of neighbouring sizes
};

// Over 400 draws of J = 50 groups: the rms of (fit - truth)/error of
// every parameter in [0.8, 1.25] (jackstat's error is sqrt(J/(J-1)) of
// the textbook one, so the rms expected is sqrt((J-1)/J), 0.99, times the
// spread of an error estimated from J groups, near 1.02; over 400 draws it
// scatters by about 0.035).  Over 400 draws of J = 200 groups, where the
// covariance estimated from the complements is near the true one (the
// expected chi^2 is about dof (J-1)/(J-n-1), 3.6 % above dof): the chi^2
// against the chi^2 distribution of n - npar degrees of freedom by the
// Kolmogorov-Smirnov distance, below 1.95/sqrt(400) = 0.098 (the 0.1 %
// level; the draws are fixed, so the test fails only on a fault, but a
// wrong covariance or number of degrees of freedom moves the distance
// past it), and its mean within 5 % of dof + 4 sqrt(2 dof/400).
TEST(SyntheticDraws, TrueParametersInsideTheErrorsAndChiSquareDistributedAsChiSquare) {
  const std::vector<double> L = {8, 12, 16, 24, 32, 48, 64};
  fss::FitSettings shift, shift_fixed, power, corrected, logf;
  shift.form = fss::Form::shift;
  shift_fixed = shift;
  shift_fixed.theta_fixed = true;
  shift_fixed.theta = 1.0;
  power.form = fss::Form::power;
  corrected = power;
  corrected.corrected = true;
  corrected.omega = 1.0;
  logf.form = fss::Form::log;
  const Case cases[] = {
      {"shift, crossings correlated", shift, {0.440687, -0.3, 1.0}, 1e-4, 0.3},
      {"shift, theta fixed, independent", shift_fixed, {0.440687, -0.3}, 2e-4, 0.0},
      {"power, correlated", power, {0.9, 1.75}, 5e-3, -0.3},
      {"power with 1/L, independent", corrected, {0.9, 1.75, 0.8}, 3e-3, 0.0},
      {"log", logf, {0.16, 0.5}, 5e-3, 0.3},
  };
  const int draws = 400;
  for (const Case &c : cases)
    for (const int J : {50, 200}) {
      SCOPED_TRACE(c.what + std::string(", J = ") + std::to_string(J));
      std::mt19937_64 rng(20261225);
      const int q = fss::parameter_count(c.fs);
      std::vector<double> mu, sigma;
      for (const double l : L) {
        mu.push_back(fss::form_value(c.fs, c.truth.data(), l));
        sigma.push_back(c.relative_error * std::fabs(mu.back()));
      }
      std::vector<double> z2(static_cast<std::size_t>(q), 0.0), chi2;
      for (int t = 0; t < draws; ++t) {
        const Draw d = draw(rng, L, mu, sigma, c.neighbour, J);
        const fss::Points pts{static_cast<int>(L.size()), J, d.L.data(), d.y.data()};
        fss::Fit fit;
        const Status st = fss::fit_points(pts, c.fs, &fit, nullptr, fss::Table{});
        ASSERT_TRUE(st.ok()) << st.text;
        for (int j = 0; j < q; ++j) {
          const double z = (fit.value[j] - c.truth[static_cast<std::size_t>(j)]) / fit.error[j];
          z2[static_cast<std::size_t>(j)] += z * z;
        }
        chi2.push_back(fit.chi2);
        ASSERT_EQ(fit.dof, static_cast<int>(L.size()) - q);
      }
      if (J == 50)
        for (int j = 0; j < q; ++j) {
          const double rms = std::sqrt(z2[static_cast<std::size_t>(j)] / draws);
          EXPECT_GE(rms, 0.8) << "parameter " << j;
          EXPECT_LE(rms, 1.25) << "parameter " << j;
        }
      if (J != 200) continue;
      const double dof = static_cast<double>(L.size()) - q;
      std::sort(chi2.begin(), chi2.end());
      double distance = 0.0, mean = 0.0;
      for (int t = 0; t < draws; ++t) {
        const double cdf = 1.0 - fss::gamma_q(dof / 2, chi2[static_cast<std::size_t>(t)] / 2);
        distance = std::fmax(distance, std::fmax(std::fabs(cdf - double(t) / draws),
                                                 std::fabs(cdf - double(t + 1) / draws)));
        mean += chi2[static_cast<std::size_t>(t)] / draws;
      }
      EXPECT_LT(distance, 1.95 / std::sqrt(double(draws)));
      EXPECT_NEAR(mean, dof, 0.05 * dof + 4 * std::sqrt(2 * dof / draws));
    }
}

// The covariance: kept as estimated when the complements are many enough;
// shrunk toward its diagonal when they are too few for the sizes, and when
// two sizes carry the same values (a singular estimate), still positive
// definite.
TEST(Covariance, IsShrunkTowardItsDiagonalOnlyWhenTheEstimateCannotServe) {
  const std::vector<double> L = {8, 16, 32, 64};
  const std::vector<double> mu = {1, 2, 3, 4}, sigma = {0.01, 0.01, 0.01, 0.01};
  std::mt19937_64 rng(7);
  double lambda;
  std::vector<double> cov(16);
  const Draw few = draw(rng, L, mu, sigma, 0.0, 4);
  ASSERT_TRUE(fss::shrunk_covariance({4, 4, L.data(), few.y.data()}, cov.data(), &lambda).ok());
  EXPECT_GT(lambda, 0.3);
  const Draw tied = draw(rng, L, mu, sigma, 0.45, 200);
  const Status st = fss::shrunk_covariance({4, 200, L.data(), tied.y.data()}, cov.data(), &lambda);
  ASSERT_TRUE(st.ok()) << st.text;
  EXPECT_EQ(lambda, 0.0);
  EXPECT_NEAR(cov[1] / std::sqrt(cov[0] * cov[5]), 0.45, 0.1);
  Draw twice = draw(rng, L, mu, sigma, 0.0, 20);
  for (int k = 0; k <= 20; ++k) twice.y[static_cast<std::size_t>(21 + k)] = twice.y[static_cast<std::size_t>(k)];
  ASSERT_TRUE(fss::shrunk_covariance({4, 20, L.data(), twice.y.data()}, cov.data(), &lambda).ok());
  EXPECT_GT(lambda, 0.0);
  fss::Fit fit;
  fss::FitSettings fs;
  fs.form = fss::Form::log;
  EXPECT_TRUE(fss::fit_points({4, 20, L.data(), twice.y.data()}, fs, &fit, nullptr, {}).ok());
}

// The position of the maximum of CV(K) = K^2 d^2 ln Z/dK^2 / L^2 of the
// periodic L x L lattice, Kaufman's Z in long double, by golden-section
// search over [0.38, 0.46] to 1e-12 in K.
exact_ising::LD cv_peak(int L) {
  using LD = exact_ising::LD;
  auto cv = [&](LD K) { return exact_ising::kaufman_e_cv(L, K, 1e-4L).CV; };
  const LD r = (std::sqrt(5.0L) - 1) / 2;
  LD a = 0.38L, b = 0.46L;
  LD x1 = b - r * (b - a), x2 = a + r * (b - a), f1 = cv(x1), f2 = cv(x2);
  while (b - a > 1e-12L) {
    if (f1 > f2) {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - r * (b - a);
      f1 = cv(x1);
    } else {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + r * (b - a);
      f2 = cv(x2);
    }
  }
  return (a + b) / 2;
}

// The exact peak positions, each given an error of 1e-6 through
// complements that move every size on its own pattern (orthogonal over k,
// so the estimated correlations vanish).  From L = 128 to 512, shift with
// theta free reaches beta_c within its error, theta near 1/nu = 1.  The
// shift of the peak has corrections of relative order 1/L (A. E.
// Ferdinand and M. E. Fisher, Phys. Rev. 185 (1969) 832): from L = 16 to
// 128 the same fit misses beta_c by many errors, and its chi^2 says so.
TEST(KaufmanPeaks, ShiftFitReachesTheCriticalCouplingAndChiSquareFlagsTheSmallSizes) {
  const double beta_c = std::log(1 + std::sqrt(2.0)) / 2;
  const int J = 24;
  const double pi = 3.14159265358979323846, sigma = 1e-6;
  auto fit_of = [&](const std::vector<double> &L) {
    const int n = static_cast<int>(L.size());
    std::vector<double> y(static_cast<std::size_t>(n * (J + 1)));
    for (int i = 0; i < n; ++i) {
      const double peak = static_cast<double>(cv_peak(static_cast<int>(L[static_cast<std::size_t>(i)])));
      y[static_cast<std::size_t>(i * (J + 1))] = peak;
      for (int k = 1; k <= J; ++k)
        y[static_cast<std::size_t>(i * (J + 1) + k)] =
            peak + sigma * std::sqrt(2.0 / J) * std::cos(2 * pi * (i + 1) * k / J);
    }
    fss::FitSettings fs;
    fs.form = fss::Form::shift;
    fss::Fit fit;
    const Status st = fss::fit_points({n, J, L.data(), y.data()}, fs, &fit, nullptr, {});
    EXPECT_TRUE(st.ok()) << st.text;
    EXPECT_EQ(fit.shrinkage, 0.0);
    return fit;
  };
  const fss::Fit large = fit_of({128, 192, 256, 384, 512});
  EXPECT_NEAR(large.value[0], beta_c, large.error[0]) << "error " << large.error[0];
  EXPECT_LT(large.error[0], 1e-5);
  EXPECT_NEAR(large.value[2], 1.0, 0.05);
  EXPECT_GT(large.p, 0.05);
  const fss::Fit small = fit_of({16, 24, 32, 48, 64, 96, 128});
  EXPECT_GT(std::fabs(small.value[0] - beta_c), 10 * small.error[0]);
  EXPECT_LT(small.p, 1e-6);
}

// The faults a fit reports rather than a number.
TEST(Faults, TooFewSizesAndFitsThatCannotBeMade) {
  const std::vector<double> L = {8, 16};
  std::vector<double> y = {1, 1.1, 0.9, 2, 2.1, 1.9};
  fss::FitSettings fs;
  fs.form = fss::Form::shift;
  fss::Fit fit;
  Status st = fss::fit_points({2, 2, L.data(), y.data()}, fs, &fit, nullptr, {});
  EXPECT_STREQ(st.text, "2 sizes are too few for the 3 parameters of shift: give more sizes, or fix theta with -x");
  fs.form = fss::Form::power;
  std::vector<double> mixed = {1, 1.1, 0.9, -2, -2.1, -1.9};
  st = fss::fit_points({2, 2, L.data(), mixed.data()}, fs, &fit, nullptr, {});
  EXPECT_STREQ(st.text, "power takes values of one sign, none zero: the value at L = 16 is -2");
  std::vector<double> flat = {1, 1, 1, 2, 2.1, 1.9};
  st = fss::fit_points({2, 2, L.data(), flat.data()}, fs, &fit, nullptr, {});
  EXPECT_STREQ(st.text, "the value at L = 8 has a jackknife error of 0: no fit can weigh it");
}

// A collapse of exactly scaling curves: Y_L(beta') = L^x g((beta' -
// beta_c) L^inv_nu), g(u) = 1.2 - 0.5 tanh u, for L = 8..64 on a grid of
// beta' around beta_c, the whole sample exact and the complements drawn
// about it with a relative spread of 1e-3: the collapse returns beta_c,
// inv_nu and x within their errors (and those errors small), with a
// quality S of order 1 or below; away from the solution S is far larger.
TEST(Collapse, OfExactlyScalingCurvesGivesTheirExponents) {
  const double truth[3] = {0.44, 1.0, 0.25};
  const int J = 20;
  const std::vector<double> sizes = {8, 16, 32, 64};
  std::vector<double> beta;
  for (int j = 0; j <= 40; ++j) beta.push_back(0.40 + 0.002 * j);
  const int m = static_cast<int>(beta.size());
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> y(sizes.size()), dy(sizes.size());
  std::vector<fss::Curve> curves;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double L = sizes[i];
    y[i].resize(static_cast<std::size_t>(m * (J + 1)));
    dy[i].resize(static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) {
      const double u = (beta[static_cast<std::size_t>(j)] - truth[0]) * std::pow(L, truth[1]);
      const double exact = std::pow(L, truth[2]) * (1.2 - 0.5 * std::tanh(u));
      double *slot = &y[i][static_cast<std::size_t>(j * (J + 1))];
      slot[0] = exact;
      for (int k = 1; k <= J; ++k) slot[k] = exact * (1 + 1e-3 / std::sqrt(double(J)) * normal(rng));
      dy[i][static_cast<std::size_t>(j)] = rova::jack_error(slot, J, rova::jack_mean(slot, J));
    }
    curves.push_back({L, m, beta.data(), y[i].data(), dy[i].data()});
  }
  const int n = static_cast<int>(sizes.size());
  int count;
  EXPECT_LT(fss::collapse_quality(curves.data(), n, J, 0, truth, &count), 2.0);
  const double off[3] = {0.445, 1.1, 0.3};
  EXPECT_GT(fss::collapse_quality(curves.data(), n, J, 0, off, &count), 100.0);
  const double start[3] = {0.43, 0.8, 0.0};
  fss::CollapseResult r;
  const Status st = fss::collapse_curves(curves.data(), n, J, start, &r, nullptr);
  ASSERT_TRUE(st.ok()) << st.text;
  for (int d = 0; d < 3; ++d) {
    SCOPED_TRACE(d);
    EXPECT_NEAR(r.value[d], truth[d], 3 * r.error[d] + 1e-9);
    EXPECT_GT(r.error[d], 0.0);
  }
  EXPECT_LT(r.error[0], 2e-4);
  EXPECT_LT(r.error[1], 0.02);
  EXPECT_LT(r.error[2], 0.01);
  EXPECT_LT(r.quality, 2.0);
  EXPECT_GT(r.overlap_points, m);
}

// The slope at a beta' between the points of a curve: the derivative of
// the cubic through the four nearest, against the derivative of a smooth
// curve BC(b) = 1.2 - 0.3 tanh(20 (b - 0.44)) on a grid of step 0.001
// (the cubic's error is of order h^3 times the fourth derivative, some
// 1e-4 of the slope here); at a point of the grid and off it, and the
// same for every slot.
TEST(SlopeFromTheCurve, IsTheDerivativeOfTheCurve) {
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "# beta' k E CV O CHI BC BCD LO LOD EC COV\n");
  const int J = 3;
  auto bc = [](double b, int k) { return 1.2 - 0.3 * (1 + 0.01 * k) * std::tanh(20 * (b - 0.44)); };
  for (int j = 0; j <= 20; ++j) {
    const double b = 0.43 + 0.001 * j;
    for (int k = 0; k <= J; ++k)
      std::fprintf(f, "%.17g %d 1 1 1 1 %.17g 1 1 1 1 1\n", b, k, bc(b, k));
  }
  for (const double at : {0.4413, 0.44, 0.4301, 0.4499}) {
    SCOPED_TRACE(at);
    std::rewind(f);
    fss::ReadSettings rs;
    rs.q = fss::Quantity::slope;
    rs.at_beta = true;
    rs.beta = at;
    Array<double> out;
    int jack = 0;
    const Status st = fss::read_slots(f, rs, out, &jack);
    ASSERT_TRUE(st.ok()) << st.text;
    ASSERT_EQ(jack, J);
    for (int k = 0; k <= J; ++k) {
      const double c = std::cosh(20 * (at - 0.44));
      const double exact = -0.3 * (1 + 0.01 * k) * 20 / (c * c);
      EXPECT_NEAR(out[static_cast<std::size_t>(k)], exact, 2e-4 * std::fabs(exact)) << k;
    }
  }
  std::fclose(f);
}

// For a form linear in its parameters, the correlated chi^2 of the
// weighted fit is the minimum of r^T C^-1 r over the parameters (the
// residuals' quadratic form does not depend on which projection made
// them): against that minimum of the generalised least squares, solved
// in long double from the normal equations with C from the complements.
TEST(CorrelatedChiSquare, OfALinearFormIsTheMinimumOfTheGeneralisedLeastSquares) {
  const std::vector<double> L = {8, 12, 16, 24, 32, 48, 64};
  const int n = static_cast<int>(L.size()), J = 60;
  std::vector<double> mu, sigma;
  for (const double l : L) {
    mu.push_back(0.16 + 0.5 * std::log(l));
    sigma.push_back(0.01 * mu.back());
  }
  std::mt19937_64 rng(5);
  for (int t = 0; t < 5; ++t) {
    const Draw d = draw(rng, L, mu, sigma, 0.45, J);
    fss::FitSettings fs;
    fs.form = fss::Form::log;
    fss::Fit fit;
    ASSERT_TRUE(fss::fit_points({n, J, L.data(), d.y.data()}, fs, &fit, nullptr, {}).ok());
    ASSERT_EQ(fit.shrinkage, 0.0);
    using LD = long double;
    std::vector<LD> C(static_cast<std::size_t>(n * n)), mean(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      LD m = 0;
      for (int k = 1; k <= J; ++k) m += d.y[static_cast<std::size_t>(i * (J + 1) + k)];
      mean[static_cast<std::size_t>(i)] = m / J;
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        LD c = 0;
        for (int k = 1; k <= J; ++k)
          c += (d.y[static_cast<std::size_t>(i * (J + 1) + k)] - mean[static_cast<std::size_t>(i)]) *
               (d.y[static_cast<std::size_t>(j * (J + 1) + k)] - mean[static_cast<std::size_t>(j)]);
        C[static_cast<std::size_t>(i * n + j)] = c;
      }
    // C^-1 by Gauss-Jordan.
    std::vector<LD> inv(static_cast<std::size_t>(n * n), 0), a = C;
    for (int i = 0; i < n; ++i) inv[static_cast<std::size_t>(i * n + i)] = 1;
    for (int c = 0; c < n; ++c) {
      const LD pivot = a[static_cast<std::size_t>(c * n + c)];
      for (int j = 0; j < n; ++j) {
        a[static_cast<std::size_t>(c * n + j)] /= pivot;
        inv[static_cast<std::size_t>(c * n + j)] /= pivot;
      }
      for (int r = 0; r < n; ++r) {
        if (r == c) continue;
        const LD f = a[static_cast<std::size_t>(r * n + c)];
        for (int j = 0; j < n; ++j) {
          a[static_cast<std::size_t>(r * n + j)] -= f * a[static_cast<std::size_t>(c * n + j)];
          inv[static_cast<std::size_t>(r * n + j)] -= f * inv[static_cast<std::size_t>(c * n + j)];
        }
      }
    }
    // The normal equations of y ~ A + B ln L in the metric C^-1.
    LD N[2][2] = {{0, 0}, {0, 0}}, b[2] = {0, 0};
    auto x = [&](int i, int c) { return c == 0 ? LD(1) : std::log(LD(L[static_cast<std::size_t>(i)])); };
    auto y0 = [&](int i) { return LD(d.y[static_cast<std::size_t>(i * (J + 1))]); };
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const LD w = inv[static_cast<std::size_t>(i * n + j)];
        for (int c = 0; c < 2; ++c) {
          b[c] += x(i, c) * w * y0(j);
          for (int e = 0; e < 2; ++e) N[c][e] += x(i, c) * w * x(j, e);
        }
      }
    const LD det = N[0][0] * N[1][1] - N[0][1] * N[1][0];
    const LD A = (N[1][1] * b[0] - N[0][1] * b[1]) / det, B = (N[0][0] * b[1] - N[1][0] * b[0]) / det;
    LD chi2 = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        chi2 += (y0(i) - A - B * x(i, 1)) * inv[static_cast<std::size_t>(i * n + j)] * (y0(j) - A - B * x(j, 1));
    EXPECT_NEAR(fit.chi2, static_cast<double>(chi2), 1e-9 * static_cast<double>(chi2)) << t;
  }
}

}  // namespace
