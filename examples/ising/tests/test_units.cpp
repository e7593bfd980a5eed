// The arithmetic the reproducibility rests on: exp, thresholds, the site
// draw; and the measurement on configurations of known E and M.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ising.h"

namespace {

std::uint64_t bits(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Distance in ulps between two non-negative doubles (the ordering of their
// bit patterns is the ordering of the values).
std::uint64_t ulps(double a, double b)
{
    const std::uint64_t x = bits(a), y = bits(b);
    return x > y ? x - y : y - x;
}

TEST(IsingEngine, SequenceOfStdMt19937_64)
{
    // The value the C++ standard requires of the 10000th draw of a
    // default-constructed mt19937_64.
    ising::Engine d;
    std::uint64_t v = 0;
    for (int i = 0; i < 10000; ++i)
        v = d();
    EXPECT_EQ(v, 9981545732273789042u);
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7},
                                     std::uint64_t{5489}, UINT64_MAX}) {
        ising::Engine g(seed);
        std::mt19937_64 want(seed);
        for (int i = 0; i < 100000; ++i)
            ASSERT_EQ(g(), want()) << "seed " << seed << " draw " << i;
        // Reseeding restarts the sequence.
        g.seed(seed);
        want.seed(seed);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(g(), want()) << "reseeded " << seed << " draw " << i;
    }
}

TEST(IsingExp, WithinAnUlpOfLongDouble)
{
    // A dense grid over the normal range, the values the thresholds use
    // (-2, -4, -8 times beta), and the subnormal tail.
    std::uint64_t worst = 0;
    double worst_x = 0;
    auto check = [&](double x, std::uint64_t allowed) {
        const double want = static_cast<double>(std::exp(static_cast<long double>(x)));
        const double got = ising::exp_neg(x);
        const std::uint64_t d = ulps(got, want);
        EXPECT_LE(d, allowed) << "x = " << x << std::hexfloat << " got " << got << " want " << want;
        if (d > worst) {
            worst = d;
            worst_x = x;
        }
    };
    for (int i = 0; i <= 200000; ++i)
        check(-708.0 * i / 200000.0, 1);
    for (const double b : {0.0, 1e-300, 1e-17, 1e-9, 0.1, 0.2, 0.3, 0.4406867935097715, 0.44,
                           0.5, 0.55, 1.0, 2.0, 10.0, 50.0, 88.0})
        for (const double f : {-2.0, -4.0, -8.0})
            check(f * b, 1);
    for (int i = 0; i <= 20000; ++i)
        check(-708.0 - 37.0 * i / 20000.0, 2);
    std::printf("largest difference %llu ulp at x = %a\n", static_cast<unsigned long long>(worst),
                worst_x);

    EXPECT_EQ(bits(ising::exp_neg(0.0)), bits(1.0));
    EXPECT_EQ(bits(ising::exp_neg(-0.0)), bits(1.0));
    EXPECT_EQ(ising::exp_neg(-746.0), 0.0);
    EXPECT_EQ(ising::exp_neg(-1e6), 0.0);
    EXPECT_EQ(ising::exp_neg(-HUGE_VAL), 0.0);
}

TEST(IsingThreshold, EdgesAreExact)
{
    const double below_one = std::nextafter(1.0, 0.0);
    const struct {
        double p;
        std::uint64_t want;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {-1.0, 0},
        {0x1p-70, 0},                   // below one part in 2^64
        {0x1p-64, 1},
        {0x1.8p-64, 1},                 // floor
        {0x1p-12, std::uint64_t{1} << 52},
        {0.5, std::uint64_t{1} << 63},
        {0.75, std::uint64_t{3} << 62},
        {below_one, UINT64_MAX - 2047},  // 2^64 - 2^11
        {1.0, UINT64_MAX},
        {2.0, UINT64_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ising::probability_threshold(c.p), c.want) << std::hexfloat << c.p;
}

TEST(IsingThreshold, TablesOfBeta)
{
    const ising::Thresholds zero = ising::make_thresholds(0.0);
    EXPECT_EQ(zero.flip[1], UINT64_MAX);
    EXPECT_EQ(zero.flip[2], UINT64_MAX);
    EXPECT_EQ(zero.add, 0u);
    const ising::Thresholds cold = ising::make_thresholds(1e300);
    EXPECT_EQ(cold.flip[1], 0u);
    EXPECT_EQ(cold.flip[2], 0u);
    EXPECT_EQ(cold.add, UINT64_MAX);
    // beta = ln 2 / 4: e^{-4 beta} = 1/2 and e^{-8 beta} = 1/4 within an
    // ulp, so the thresholds lie within 2^11 of 2^63 and 2^62.
    const ising::Thresholds half = ising::make_thresholds(0.17328679513998632);
    EXPECT_LE(half.flip[1] > (std::uint64_t{1} << 63) ? half.flip[1] - (std::uint64_t{1} << 63)
                                                      : (std::uint64_t{1} << 63) - half.flip[1],
              4096u);
    EXPECT_LE(half.flip[2] > (std::uint64_t{1} << 62) ? half.flip[2] - (std::uint64_t{1} << 62)
                                                      : (std::uint64_t{1} << 62) - half.flip[2],
              4096u);
}

// Hands out a fixed list of draws.
struct Scripted {
    const std::uint64_t *next;
    int used = 0;
    std::uint64_t operator()()
    {
        ++used;
        return *next++;
    }
};

TEST(IsingSiteDraw, LemireRejectsExactlyTheExcessDraws)
{
    // n = 3: 2^64 mod 3 = 1, so only the draw whose product has low word 0
    // is rejected: draw 0. 2^64 / 3 rounded up starts result 1.
    const std::uint64_t script[] = {0, 0, 5, 0x5555555555555556u, UINT64_MAX};
    Scripted g{script};
    EXPECT_EQ(ising::uniform_below(g, 3), 0u);  // 0, 0 rejected, then 5
    EXPECT_EQ(g.used, 3);
    EXPECT_EQ(ising::uniform_below(g, 3), 1u);
    EXPECT_EQ(ising::uniform_below(g, 3), 2u);
    EXPECT_EQ(g.used, 5);
    // n = 2^k: no rejection ever, the top k bits.
    const std::uint64_t top[] = {0, 0xF000000000000000u};
    Scripted h{top};
    EXPECT_EQ(ising::uniform_below(h, 16), 0u);
    EXPECT_EQ(ising::uniform_below(h, 16), 15u);
    // n = 1 always 0.
    const std::uint64_t one[] = {0, UINT64_MAX};
    Scripted k{one};
    EXPECT_EQ(ising::uniform_below(k, 1), 0u);
    EXPECT_EQ(ising::uniform_below(k, 1), 0u);
    EXPECT_EQ(k.used, 2);
}

TEST(IsingSiteDraw, InRangeAndUniform)
{
    ising::Engine g(3);
    for (const std::uint64_t n : {3u, 16u, 100u, 1024u}) {
        std::vector<long> count(n, 0);
        const long draws = 2000 * static_cast<long>(n);
        for (long i = 0; i < draws; ++i) {
            const std::uint64_t v = ising::uniform_below(g, n);
            ASSERT_LT(v, n);
            ++count[v];
        }
        // Chi-square with n - 1 degrees of freedom, mean n - 1 and standard
        // deviation sqrt(2 (n - 1)); six of those is far out.
        double chi2 = 0;
        for (const long c : count) {
            const double d = static_cast<double>(c) - 2000.0;
            chi2 += d * d / 2000.0;
        }
        const double dof = static_cast<double>(n - 1);
        EXPECT_LT(chi2, dof + 6 * std::sqrt(2 * dof)) << "n = " << n;
    }
}

// The products s_i s_j of the definition, site by site with periodic
// indices: the oracle of the byte-counting measurement.
ising::Measurement plain_measure(const std::vector<std::int8_t> &s, int L)
{
    int bonds = 0, m = 0;
    for (int y = 0; y < L; ++y) {
        for (int x = 0; x < L; ++x) {
            const int v = s[static_cast<std::size_t>(y * L + x)];
            bonds += v * s[static_cast<std::size_t>(y * L + (x + 1) % L)];
            bonds += v * s[static_cast<std::size_t>(((y + 1) % L) * L + x)];
            m += v;
        }
    }
    return ising::Measurement{-bonds, m < 0 ? -m : m};
}

TEST(IsingMeasure, AgreesWithThePlainSumOnRandomConfigurations)
{
    // Sizes around the word of eight sites: shorter rows, rows of whole
    // words plus a site, and longer ones; a bias p of -1 spins from mostly
    // up to mostly down.
    std::mt19937_64 g(11);
    for (const int L : {2, 4, 6, 8, 10, 16, 18, 24, 34}) {
        std::vector<std::int8_t> s(static_cast<std::size_t>(L * L));
        for (const std::uint64_t p : {0u, 10u, 50u, 90u, 100u}) {
            for (int rep = 0; rep < 20; ++rep) {
                for (std::int8_t &v : s)
                    v = g() % 100 < p ? -1 : 1;
                const ising::Measurement got = ising::measure(s, L);
                const ising::Measurement want = plain_measure(s, L);
                ASSERT_EQ(got.energy, want.energy) << "L " << L << " p " << p;
                ASSERT_EQ(got.abs_magnetization, want.abs_magnetization) << "L " << L << " p " << p;
            }
        }
    }
}

TEST(IsingMeasure, ConfigurationsOfKnownEnergy)
{
    constexpr int L = 6;
    std::vector<std::int8_t> s(L * L);
    auto at = [&](int x, int y) -> std::int8_t & { return s[static_cast<std::size_t>(y * L + x)]; };
    const struct {
        const char *name;
        int (*spin)(int x, int y);
        int energy, m;
    } cases[] = {
        {"all up", [](int, int) { return 1; }, -72, 36},
        {"all down", [](int, int) { return -1; }, -72, 36},
        {"checkerboard", [](int x, int y) { return (x + y) % 2 ? -1 : 1; }, 72, 0},
        // one flipped spin breaks its four bonds
        {"one down", [](int x, int y) { return x == 5 && y == 0 ? -1 : 1; }, -72 + 8, 34},
        // two columns down: 2 * 6 vertical-domain-wall bonds broken
        {"stripe", [](int x, int) { return x == 0 || x == 5 ? -1 : 1; }, -72 + 24, 12},
        // columns alternate: every horizontal bond broken, vertical ones kept
        {"columns", [](int x, int) { return x % 2 ? -1 : 1; }, 0, 0},
    };
    for (const auto &c : cases) {
        for (int y = 0; y < L; ++y)
            for (int x = 0; x < L; ++x)
                at(x, y) = static_cast<std::int8_t>(c.spin(x, y));
        const ising::Measurement m = ising::measure(s, L);
        EXPECT_EQ(m.energy, c.energy) << c.name;
        EXPECT_EQ(m.abs_magnetization, c.m) << c.name;
    }
}

// Both edges of the thresholds seen through a sweep. At beta = 1e300 no
// move that raises the energy is taken, so the cold start stays. At
// beta = 0 every even site of the cold start flips (its draw is below
// 2^64 - 1), after which every odd site sees four -1 neighbours and flips
// without a draw: all -1 after one sweep.
TEST(IsingSweep, MetropolisAtTheTemperatureEdges)
{
    constexpr int L = 8;
    std::vector<std::int8_t> s(L * L);
    ising::Engine g(1);
    ising::cold_start(s);
    ising::metropolis_sweep(s, L, ising::make_thresholds(1e300), g);
    EXPECT_EQ(ising::measure(s, L).abs_magnetization, L * L);
    ising::metropolis_sweep(s, L, ising::make_thresholds(0.0), g);
    for (const std::int8_t v : s)
        ASSERT_EQ(v, -1);
}

TEST(IsingSweep, WolffClusterIsWholeLatticeWhenBondsAlwaysJoin)
{
    constexpr int L = 6;
    std::vector<std::int8_t> s(L * L);
    std::vector<std::uint32_t> stack(L * L);
    ising::Engine g(9);
    ising::cold_start(s);
    const ising::Thresholds t = ising::make_thresholds(1e300);
    // add = 2^64 - 1: only a draw of 2^64 - 1 refuses a bond.
    EXPECT_EQ(ising::wolff_cluster(s, L, t.add, g, stack), static_cast<std::uint32_t>(L * L));
    for (const std::int8_t v : s)
        ASSERT_EQ(v, -1);
    // add = 0: single sites, so a sweep is exactly L*L clusters of one
    // site, each flipping one spin.
    ising::cold_start(s);
    EXPECT_EQ(ising::wolff_cluster(s, L, 0, g, stack), 1u);
    EXPECT_EQ(ising::measure(s, L).abs_magnetization, L * L - 2);
}

}  // namespace

TEST(IsingSweep, WolffClustersPerSweepRoundsToNearest)
{
    const struct {
        int L;
        ising::WolffCount count;
        std::uint64_t want;
    } cases[] = {
        {4, {0, 0}, 1},          // no thermalisation
        {4, {10, 160}, 1},       // exactly one cluster per 16 sites
        {4, {25, 160}, 3},       // 2.5 rounds up
        {4, {23, 160}, 2},       // 2.3
        {4, {1, 1000}, 1},       // 0.016 is raised to 1
        {4096, {UINT64_MAX, UINT64_MAX}, std::uint64_t{1} << 24},  // no overflow
    };
    for (const auto &c : cases)
        EXPECT_EQ(ising::wolff_clusters_per_sweep(c.L, c.count), c.want)
            << c.L << " " << c.count.clusters << " " << c.count.sites;
}
