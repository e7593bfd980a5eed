// The simulation on the periodic 4x4 lattice against its exact canonical
// averages, summed over all 2^16 configurations in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ising-testing.h"

namespace {

using ising_testing::binned;
using ising_testing::squares;

struct Exact {
    long double energy, energy2, abs_m, m2;
};

// Bit x + 4y of c is the spin at (x, y), set for +1. Each site contributes
// its bonds to the right and downwards, with periodic wrap.
Exact enumerate_4x4(long double beta)
{
    long double z = 0, e1 = 0, e2 = 0, am = 0, m2 = 0;
    for (unsigned c = 0; c < (1u << 16); ++c) {
        int e = 0, m = 0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int s = (c >> (x + 4 * y)) & 1u ? 1 : -1;
                const int r = (c >> ((x + 1) % 4 + 4 * y)) & 1u ? 1 : -1;
                const int d = (c >> (x + 4 * ((y + 1) % 4))) & 1u ? 1 : -1;
                e -= s * (r + d);
                m += s;
            }
        }
        const long double w = std::exp(-beta * e);
        z += w;
        e1 += w * e;
        e2 += w * e * e;
        am += w * std::abs(m);
        m2 += w * m * m;
    }
    return Exact{e1 / z, e2 / z, am / z, m2 / z};
}

struct Case {
    ising::Algorithm algorithm;
    double beta;
    const char *name;
};

// Four observables at two temperatures for both algorithms; the seed is
// fixed, so each check either always passes or always fails. 4.5 binned
// errors leave a chance of about 1e-4 per check for a correct simulation.
TEST(IsingExact, MeansAgreeWithEnumerationOf4x4)
{
    const Case cases[] = {
        {ising::Algorithm::metropolis, 0.3, "metropolis 0.3"},
        {ising::Algorithm::metropolis, 0.44, "metropolis 0.44"},
        {ising::Algorithm::wolff, 0.3, "wolff 0.3"},
        {ising::Algorithm::wolff, 0.44, "wolff 0.44"},
    };
    for (const Case &c : cases) {
        const Exact ex = enumerate_4x4(static_cast<long double>(c.beta));
        const auto run = ising_testing::simulate(c.algorithm, 4, c.beta, 1000, 200000, 12345);
        const auto m2 = squares(run.abs_magnetization);
        const struct {
            const char *what;
            ising_testing::Estimate got;
            long double want;
        } checks[] = {
            {"<E>", binned(run.energy), ex.energy},
            {"<E^2>", binned(squares(run.energy)), ex.energy2},
            {"<|M|>", binned(run.abs_magnetization), ex.abs_m},
            {"<M^2>", binned(m2), ex.m2},
        };
        for (const auto &k : checks) {
            const double want = static_cast<double>(k.want);
            EXPECT_LT(std::abs(k.got.mean - want), 4.5 * k.got.error)
                << c.name << " " << k.what << ": " << k.got.mean << " +- " << k.got.error
                << ", exact " << want;
            // The error must be small enough for the check to mean something.
            EXPECT_LT(k.got.error, 0.01 * std::abs(want)) << c.name << " " << k.what;
        }
    }
}

}  // namespace
