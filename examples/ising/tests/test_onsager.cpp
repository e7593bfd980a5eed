// The energy per site of a 64x64 lattice against Onsager's exact energy of
// the infinite lattice, away from beta_c = ln(1 + sqrt 2) / 2 = 0.4407,
// where the finite-size corrections (of order e^{-L/xi}, xi a few lattice
// spacings) are far below the statistical error.
#include <gtest/gtest.h>

#include <cmath>

#include "ising-testing.h"

namespace {

// u(beta) = -coth(2 beta) [1 + (2/pi)(2 tanh^2(2 beta) - 1) K(k)],
// k = 2 sinh(2 beta) / cosh^2(2 beta), K the complete elliptic integral of
// the first kind of modulus k (L. Onsager, Phys. Rev. 65 (1944) 117).
long double onsager_energy(long double beta)
{
    const long double t = 2 * beta;
    const long double k = 2 * std::sinh(t) / (std::cosh(t) * std::cosh(t));
    const long double th = std::tanh(t);
    const long double pi = 3.141592653589793238462643383279502884L;
    return -(1 / th) * (1 + (2 / pi) * (2 * th * th - 1) * std::comp_ellint_1(k));
}

TEST(IsingOnsager, EnergyPerSiteOf64x64)
{
    // The oracle itself against the series ends it must match. High
    // temperature, t = tanh beta: ln Z / N = ln 2 + 2 ln cosh beta + t^4 +
    // O(t^6) (one plaquette per site), so u = -2t - 4t^3 (1 - t^2) + O(t^5).
    // Low temperature, x = e^{-4 beta}: ln Z / N = 2 beta + x^2 + 2 x^3 +
    // 9/2 x^4 + O(x^5) (one flipped spin; two neighbours; the six three-spin
    // shapes, the 2x2 block and two apart, less half the square of x^2), so
    // u = -2 + 8 x^2 + 24 x^3 + 72 x^4 + O(x^5).
    const long double t = std::tanh(0.01L);
    EXPECT_NEAR(static_cast<double>(onsager_energy(0.01L)),
                static_cast<double>(-2 * t - 4 * t * t * t * (1 - t * t)), 1e-8);
    EXPECT_NEAR(static_cast<double>(onsager_energy(1.5L)),
                static_cast<double>(-2 + 8 * std::exp(-12.0L) + 24 * std::exp(-18.0L) +
                                    72 * std::exp(-24.0L)),
                1e-10);

    constexpr int L = 64;
    const struct {
        ising::Algorithm algorithm;
        double beta;
        int measurements;
        const char *name;
    } cases[] = {
        {ising::Algorithm::metropolis, 0.3, 4000, "metropolis 0.3"},
        {ising::Algorithm::metropolis, 0.55, 4000, "metropolis 0.55"},
        {ising::Algorithm::wolff, 0.3, 4000, "wolff 0.3"},
        {ising::Algorithm::wolff, 0.55, 4000, "wolff 0.55"},
    };
    for (const auto &c : cases) {
        const auto run = ising_testing::simulate(c.algorithm, L, c.beta, 200, c.measurements, 777);
        std::vector<double> u;
        for (const double e : run.energy)
            u.push_back(e / (L * L));
        const auto got = ising_testing::binned(u, 40);
        const double want = static_cast<double>(onsager_energy(c.beta));
        EXPECT_LT(std::abs(got.mean - want), 4.5 * got.error)
            << c.name << ": " << got.mean << " +- " << got.error << ", exact " << want;
        EXPECT_LT(got.error, 1e-3) << c.name;
    }
}

}  // namespace
