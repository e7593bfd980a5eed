// The Ising simulation: exp, thresholds, the two updates, the measurement.
#include "ising.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace ising {

namespace {

constexpr int taylor_degree = 14;

// 1/n! for n = 0 .. 14, each the correctly rounded quotient of 1 and the
// exact n! (exact in double up to 18!).
struct InvFactorials {
    double c[taylor_degree + 1];
};

constexpr InvFactorials make_inv_factorials()
{
    InvFactorials t{};
    double f = 1.0;
    for (int n = 0; n <= taylor_degree; ++n) {
        if (n > 1)
            f *= n;
        t.c[n] = 1.0 / f;
    }
    return t;
}

constexpr InvFactorials inv_factorial = make_inv_factorials();

}  // namespace

// x = k ln2 + r with k = nearest integer to x / ln2 and |r| <= ln2 / 2 +
// a little, so e^x = 2^k e^r. ln2 is split Cody-Waite style into ln2_hi,
// whose low 21 bits are zero so that k * ln2_hi is exact for the |k| <= 1600
// that occur here, and ln2_lo = ln2 - ln2_hi to double precision (the
// constants of fdlibm's e_exp.c); x - k ln2_hi is then exact too. e^r is the
// Taylor series to degree 14 by Horner's rule: the first dropped term,
// 0.347^15 / 15!, is below 2^-63, a thousandth of an ulp of e^r. 2^k is applied by ldexp, exact except for
// the single rounding of a subnormal result.
// The parameters of std::mt19937_64: degree n = 312, middle word m = 156,
// separation bit r = 31, twist matrix a, tempering (u, d), (s, b), (t, c),
// l and the initialisation multiplier f.
namespace {

constexpr int mt_m = 156;
constexpr std::uint64_t mt_a = 0xb5026f5aa96619e9u;
constexpr std::uint64_t mt_upper = 0xffffffff80000000u;  // the top w - r = 33 bits
constexpr std::uint64_t mt_lower = 0x000000007fffffffu;
constexpr std::uint64_t mt_f = 6364136223846793005u;

inline std::uint64_t twist(std::uint64_t upper_word, std::uint64_t lower_word, std::uint64_t far)
{
    const std::uint64_t y = (upper_word & mt_upper) | (lower_word & mt_lower);
    // (0 - (y & 1)) & a: a where the low bit is set, without a branch on
    // a coin flip.
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & mt_a);
}

}  // namespace

void Engine::seed(std::uint64_t s)
{
    state[0] = s;
    for (int i = 1; i < n; ++i) {
        const std::uint64_t prev = state[i - 1];
        state[i] = mt_f * (prev ^ (prev >> 62)) + static_cast<std::uint64_t>(i);
    }
    next = n;
}

// The twist in place, x[i] from x[i], x[i+1] and x[i+m] (indices mod n),
// in three runs so that each reads only words it may read: the first
// n - m words use old words only, the next ones use the new words of the
// first run, the last word wraps to the new x[0].
void Engine::refill()
{
    int i = 0;
    for (; i < n - mt_m; ++i)
        state[i] = twist(state[i], state[i + 1], state[i + mt_m]);
    for (; i < n - 1; ++i)
        state[i] = twist(state[i], state[i + 1], state[i + mt_m - n]);
    state[n - 1] = twist(state[n - 1], state[0], state[mt_m - 1]);
    for (int k = 0; k < n; ++k) {
        std::uint64_t z = state[k];
        z ^= (z >> 29) & 0x5555555555555555u;
        z ^= (z << 17) & 0x71d67fffeda60000u;
        z ^= (z << 37) & 0xfff7eee000000000u;
        z ^= z >> 43;
        out[k] = z;
    }
    next = 0;
}

double exp_neg(double x)
{
    if (!(x >= -1100.0))  // e^-1100 is far below the least subnormal; also -inf
        return 0.0;
    constexpr double inv_ln2 = 1.44269504088896338700e+00;
    constexpr double ln2_hi = 6.93147180369123816490e-01;
    constexpr double ln2_lo = 1.90821492927058770002e-10;
    const double kd = std::floor(x * inv_ln2 + 0.5);
    const double r = (x - kd * ln2_hi) - kd * ln2_lo;
    double p = inv_factorial.c[taylor_degree];
    for (int n = taylor_degree - 1; n >= 0; --n)
        p = p * r + inv_factorial.c[n];
    return std::ldexp(p, static_cast<int>(kd));
}

std::uint64_t probability_threshold(double p)
{
    if (!(p > 0.0))
        return 0;
    if (p >= 1.0)
        return UINT64_MAX;
    // p <= 1 - 2^-53, so p * 2^64 <= 2^64 - 2^11: exact (a power of two
    // scaling) and below 2^64, where the conversion truncates to the floor.
    return static_cast<std::uint64_t>(std::ldexp(p, 64));
}

Thresholds make_thresholds(double beta)
{
    // -4 beta, -8 beta, -2 beta are exact (powers of two) or -inf.
    Thresholds t{};
    t.flip[0] = 0;  // h = 0 is accepted without a draw
    t.flip[1] = probability_threshold(exp_neg(-4.0 * beta));
    t.flip[2] = probability_threshold(exp_neg(-8.0 * beta));
    t.add = probability_threshold(1.0 - exp_neg(-2.0 * beta));
    return t;
}

void cold_start(std::span<std::int8_t> spins)
{
    for (std::int8_t &s : spins)
        s = 1;
}

// A row at a time with the rows above and below at hand; the sites of one
// colour are independent, so updating them in any order samples the same
// chain, and the fixed order fixes the use of the draws.
void metropolis_sweep(std::span<std::int8_t> spins, int L, const Thresholds &t, Engine &g)
{
    const auto n = static_cast<std::size_t>(L);
    std::int8_t *const base = spins.data();
    // Indexed by (h + 4) / 2 for h = -4, -2, 0, 2, 4; the first three are
    // never used, a move with h <= 0 is always taken.
    const std::uint64_t flip[5] = {0, 0, 0, t.flip[1], t.flip[2]};
    for (int parity = 0; parity < 2; ++parity) {
        for (int y = 0; y < L; ++y) {
            std::int8_t *const row = base + static_cast<std::size_t>(y) * n;
            const std::int8_t *const up = base + static_cast<std::size_t>(y == 0 ? L - 1 : y - 1) * n;
            const std::int8_t *const down = base + static_cast<std::size_t>(y == L - 1 ? 0 : y + 1) * n;
            for (int x = (parity + y) & 1; x < L; x += 2) {
                const int left = x == 0 ? row[L - 1] : row[x - 1];
                const int right = x == L - 1 ? row[0] : row[x + 1];
                const int spin = row[x];
                const int h = spin * (up[x] + down[x] + left + right);
                // Neither whether a draw is needed (h > 0) nor its outcome
                // is a branch: the draw is read ahead and consumed only
                // when h > 0; for h <= 0 the flip is taken whatever it is.
                if (g.next == Engine::n)
                    g.refill();
                const std::uint64_t draw = g.out[g.next];
                const int uphill = h > 0;
                g.next += uphill;
                const int accept = (1 - uphill) | static_cast<int>(draw < flip[(h + 4) >> 1]);
                row[x] = static_cast<std::int8_t>(spin * (1 - 2 * accept));
            }
        }
    }
}

// Flipping a site as it joins keeps it from joining twice: a flipped
// neighbour no longer has the old spin. Each site is pushed at most once,
// so the stack never holds more than L*L entries. The stack holds x | y << 16
// (L <= 4096), which spares a division per site.
std::uint32_t wolff_cluster(std::span<std::int8_t> spins, int L, std::uint64_t add,
                            Engine &g, std::span<std::uint32_t> stack)
{
    const auto l = static_cast<std::uint32_t>(L);
    const std::uint32_t n = l * l;
    const auto seed = static_cast<std::uint32_t>(uniform_below(g, n));
    const std::int8_t old = spins[seed];
    const auto flipped = static_cast<std::int8_t>(-old);
    spins[seed] = flipped;
    stack[0] = seed % l | (seed / l) << 16;
    std::size_t top = 1;
    std::uint32_t size = 1;
    while (top > 0) {
        const std::uint32_t xy = stack[--top];
        const std::uint32_t x = xy & 0xffffu;
        const std::uint32_t y = xy >> 16;
        const std::uint32_t right = x == l - 1 ? 0 : x + 1;
        const std::uint32_t left = x == 0 ? l - 1 : x - 1;
        const std::uint32_t down = y == l - 1 ? 0 : y + 1;
        const std::uint32_t up = y == 0 ? l - 1 : y - 1;
        const std::uint32_t neighbour[4][2] = {{right, y}, {left, y}, {x, down}, {x, up}};
        for (const auto &c : neighbour) {
            const std::uint32_t j = c[1] * l + c[0];
            // Whether the neighbour has the old spin, and then whether the
            // draw lets it join, are both coin flips for a branch
            // predictor; neither is a branch. The draw is read ahead and
            // consumed only for a neighbour with the old spin; a site that
            // does not join leaves its spin, and its stack entry is left
            // above the top.
            if (g.next == Engine::n)
                g.refill();
            const std::uint64_t draw = g.out[g.next];
            const int spin = spins[j];
            const auto aligned = static_cast<std::uint32_t>(spin == old);
            const std::uint32_t join = aligned & static_cast<std::uint32_t>(draw < add);
            g.next += static_cast<int>(aligned);
            spins[j] = static_cast<std::int8_t>(spin * (1 - 2 * static_cast<int>(join)));
            stack[top] = c[0] | c[1] << 16;
            top += join;
            size += join;
        }
    }
    return size;
}

void wolff_sweep(std::span<std::int8_t> spins, int L, std::uint64_t add, Engine &g,
                 std::span<std::uint32_t> stack, WolffCount &count)
{
    const auto n = static_cast<std::uint64_t>(L) * static_cast<std::uint64_t>(L);
    std::uint64_t flipped = 0;
    while (flipped < n) {
        flipped += wolff_cluster(spins, L, add, g, stack);
        ++count.clusters;
    }
    count.sites += flipped;
}

std::uint64_t wolff_clusters_per_sweep(int L, WolffCount count)
{
    if (count.sites == 0)
        return 1;
    // round(n c / s) = floor((2 n c + s) / (2 s)); 2 n c < 2^89 and 2 s <
    // 2^65 fit the 128-bit integers.
    using u128 = unsigned __int128;
    const u128 n = static_cast<u128>(L) * static_cast<u128>(L);
    const u128 q = (2 * n * count.clusters + count.sites) / (2 * static_cast<u128>(count.sites));
    return q == 0 ? 1 : static_cast<std::uint64_t>(q);
}

void start(Run &r, int L, double beta, Algorithm a, std::uint64_t seed)
{
    const auto n = static_cast<std::size_t>(L) * static_cast<std::size_t>(L);
    r.L = L;
    r.algorithm = a;
    r.t = make_thresholds(beta);
    r.g.seed(seed);
    r.spins.assign(n, 1);
    r.stack.assign(a == Algorithm::wolff ? n : 0, 0);
    r.clusters_per_sweep = 1;
}

void thermalise(Run &r, std::int64_t sweeps)
{
    if (r.algorithm == Algorithm::metropolis) {
        for (std::int64_t i = 0; i < sweeps; ++i)
            metropolis_sweep(r.spins, r.L, r.t, r.g);
        return;
    }
    // The first half of the sweeps leaves the cold start, whose clusters
    // are far larger than those of equilibrium below beta_c; only the
    // second half is counted.
    WolffCount early{0, 0};
    WolffCount count{0, 0};
    for (std::int64_t i = 0; i < sweeps; ++i)
        wolff_sweep(r.spins, r.L, r.t.add, r.g, r.stack, i < sweeps / 2 ? early : count);
    r.clusters_per_sweep = wolff_clusters_per_sweep(r.L, count);
}

void run_sweeps(Run &r, std::int64_t sweeps)
{
    for (std::int64_t i = 0; i < sweeps; ++i) {
        if (r.algorithm == Algorithm::metropolis) {
            metropolis_sweep(r.spins, r.L, r.t, r.g);
        } else {
            for (std::uint64_t k = 0; k < r.clusters_per_sweep; ++k)
                wolff_cluster(r.spins, r.L, r.t.add, r.g, r.stack);
        }
    }
}

// Counted in bytes: for spins +1 = 0x01 and -1 = 0xff, the top bit of
// a ^ b is set exactly when a != b, and the top bit of a when a = -1. With
// u unequal bonds among the 2 L^2 and d spins down, E = 2u - 2 L^2 and
// M = L^2 - 2d. Eight sites at a time: the top bits of eight bytes moved
// to the bottom bits and summed by one multiplication (the top byte of
// w * 0x0101010101010101 is the sum of the bytes of w, at most 8 here).
namespace {

constexpr std::uint64_t low_bits = 0x0101010101010101u;

inline std::uint64_t load8(const std::int8_t *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline unsigned top_bits(std::uint64_t w)
{
    return static_cast<unsigned>((((w >> 7) & low_bits) * low_bits) >> 56);
}

inline unsigned top_bit(int v)
{
    return static_cast<unsigned>(static_cast<std::uint8_t>(v)) >> 7;
}

}  // namespace

Measurement measure(std::span<const std::int8_t> spins, int L)
{
    const auto n = static_cast<std::size_t>(L);
    const std::int8_t *const base = spins.data();
    std::uint64_t unequal = 0;
    std::uint64_t down_spins = 0;
    for (std::size_t y = 0; y < n; ++y) {
        const std::int8_t *const row = base + y * n;
        const std::int8_t *const down = base + (y + 1 == n ? 0 : y + 1) * n;
        std::size_t x = 0;
        // Words whose right neighbours x + 1 .. x + 8 stay in the row.
        for (; x + 9 <= n; x += 8) {
            const std::uint64_t w = load8(row + x);
            unequal += top_bits(w ^ load8(row + x + 1)) + top_bits(w ^ load8(down + x));
            down_spins += top_bits(w);
        }
        for (; x < n; ++x) {
            const int right = x + 1 == n ? row[0] : row[x + 1];
            unequal += top_bit(row[x] ^ right) + top_bit(row[x] ^ down[x]);
            down_spins += top_bit(row[x]);
        }
    }
    const auto sites = static_cast<std::int64_t>(n * n);
    const std::int64_t e = 2 * static_cast<std::int64_t>(unequal) - 2 * sites;
    const std::int64_t m = sites - 2 * static_cast<std::int64_t>(down_spins);
    return Measurement{static_cast<int>(e), static_cast<int>(m < 0 ? -m : m)};
}

}  // namespace ising
