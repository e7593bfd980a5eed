// The 2D Ising model on a periodic L x L lattice: Metropolis checkerboard
// sweeps, Wolff single-cluster updates and the measurement of E and |M|.
//
// Lattice: L*L spins of value +1 or -1 in a plain array of std::int8_t,
// site i = y*L + x for 0 <= x, y < L; periodic in both directions. L is
// even, from 2 to max_L. The caller owns every array passed in.
//
// Energy: E = -sum over the 2 L^2 bonds (each site with its right and its
// lower neighbour) of s_i s_j; magnetization M = sum of s_i. Both are
// exact integers, |E| <= 2 L^2 and |M| <= L^2.
//
// Random numbers: every draw is one raw output of std::mt19937_64 (as
// computed by Engine below), whose sequence for a given seed is fixed by
// the C++ standard; acceptance tests compare that draw with an integer
// threshold, so for a given seed the whole run is the same on every
// platform. No std::*_distribution and no libm exp are involved.
#ifndef ROVA_ISING_H
#define ROVA_ISING_H

#include <cstdint>
#include <span>
#include <vector>

namespace ising {

// The sequence of std::mt19937_64 (M. Matsumoto, T. Nishimura, ACM TOMACS
// 8 (1998) 3; the 64-bit parameters of T. Nishimura, ACM TOMACS 10 (2000)
// 348, as the C++ standard fixes them), bit for bit for
// every seed, with the twist and the tempering of a block of 312 outputs
// done in one pass without branches on the words, and the draw itself
// inline (libstdc++'s operator() is a call per draw). The tests hold it to
// std::mt19937_64.
struct Engine {
    static constexpr int n = 312;
    std::uint64_t state[n];
    std::uint64_t out[n];  // tempered outputs of the current block
    int next;              // index into out; n: block used up

    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return UINT64_MAX; }

    Engine() { seed(5489); }
    explicit Engine(std::uint64_t s) { seed(s); }
    // The state of std::mt19937_64(s); the first draw starts a new block.
    void seed(std::uint64_t s);
    // The next block of outputs.
    void refill();
    std::uint64_t operator()()
    {
        if (next == n)
            refill();
        return out[next++];
    }
};

constexpr int max_L = 4096;

enum class Algorithm { metropolis, wolff };

// e^x for x <= 0 (including -inf), in plain IEEE double arithmetic: the
// same bits on every platform, within one ulp of the exact value (two in
// the subnormal range, where the result underflows to 0 below about -745).
double exp_neg(double x);

// The integer threshold of a probability p in [0, 1]: the acceptance test
// "draw < threshold" with a uniform 64-bit draw succeeds with probability
// threshold / 2^64. The threshold is floor(p * 2^64), exact; p = 1 gives
// 2^64 - 1 (accepted with probability 1 - 2^-64), p <= 0 gives 0 (never).
std::uint64_t probability_threshold(double p);

// A uniform integer in [0, n) for 1 <= n, from raw 64-bit draws of g, by
// Lemire's multiply-shift with rejection (D. Lemire, "Fast random integer
// generation in an interval", ACM TOMACS 29 (2019) 3): exactly uniform,
// one draw except with probability below n / 2^64.
template <class G>
std::uint64_t uniform_below(G &g, std::uint64_t n)
{
    // The high word of draw * n is the result; the low word tells where
    // the draw fell inside its slot of 2^64 / n draws. Drawing again while
    // it is below 2^64 mod n leaves every result exactly floor(2^64 / n)
    // accepted draws.
    std::uint64_t draw = g();
    unsigned __int128 product = static_cast<unsigned __int128>(draw) * n;
    auto low = static_cast<std::uint64_t>(product);
    if (low < n) {
        const std::uint64_t rest = (0 - n) % n;  // 2^64 mod n
        while (low < rest) {
            draw = g();
            product = static_cast<unsigned __int128>(draw) * n;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

// The thresholds of a run at inverse temperature beta (finite, >= 0),
// computed once: flip[1] and flip[2] for the Metropolis moves with energy
// change dE = 4 and 8 (probabilities e^{-4 beta} and e^{-8 beta}), and add
// for Wolff's bond probability p_add = 1 - e^{-2 beta}.
struct Thresholds {
    std::uint64_t flip[3];
    std::uint64_t add;
};
Thresholds make_thresholds(double beta);

// Every spin +1.
void cold_start(std::span<std::int8_t> spins);

// One Metropolis checkerboard sweep of the L*L spins: first every site with
// x + y even, then every site with x + y odd, each half in row-major order
// (y outer, x inner). At a site, h = s_i * (sum of its four neighbours) and
// dE = 2h; the flip is accepted without a draw when dE <= 0, else when one
// draw of g is below t.flip[h / 2].
void metropolis_sweep(std::span<std::int8_t> spins, int L, const Thresholds &t, Engine &g);

// One Wolff single-cluster update (U. Wolff, Phys. Rev. Lett. 62 (1989)
// 361); returns the cluster size. The seed site is uniform_below(g, L*L);
// the cluster grows from a stack (last in, first out): for the site taken
// off it, each neighbour in the order x+1, x-1, y+1, y-1 that still has
// the seed's old spin gets one draw of g and joins (is flipped and pushed)
// when the draw is below add. stack holds at least L*L entries, scratch.
std::uint32_t wolff_cluster(std::span<std::int8_t> spins, int L, std::uint64_t add,
                            Engine &g, std::span<std::uint32_t> stack);

// Wolff sweeps. The natural sweep, cluster updates until their sizes add
// up to at least L*L, ends at a time chosen by the cluster sizes, and the
// configurations at such times are not distributed by the Boltzmann
// weight: the cluster that crosses the mark is picked for its size, so the
// measured configurations lean to order (on the 4x4 lattice at beta = 0.44
// <E> comes out -28.1 against the exact -25.0). Only measurements at
// times fixed in advance are unbiased. So the natural sweep is used for
// thermalisation alone, where its second half also counts clusters and
// sites; every sweep after it is a fixed number of cluster updates, that
// count of clusters per L*L flipped sites (see wolff_clusters_per_sweep).
struct WolffCount {
    std::uint64_t clusters;
    std::uint64_t sites;
};

// One thermalisation sweep: cluster updates until their sizes add up to at
// least L*L (no remainder carried to the next sweep), added to count.
void wolff_sweep(std::span<std::int8_t> spins, int L, std::uint64_t add, Engine &g,
                 std::span<std::uint32_t> stack, WolffCount &count);

// The clusters per sweep after thermalisation: L*L * clusters / sites
// rounded to the nearest integer (halves up), at least 1; 1 when no
// thermalisation sweep was made (sites = 0). Exact integer arithmetic.
std::uint64_t wolff_clusters_per_sweep(int L, WolffCount count);

// A run of the program: cold start, thermalisation, measurement sweeps.
struct Run {
    int L;
    Algorithm algorithm;
    Thresholds t;
    Engine g;
    std::vector<std::int8_t> spins;
    std::vector<std::uint32_t> stack;  // L*L entries for Wolff, else empty
    std::uint64_t clusters_per_sweep;  // Wolff: set by thermalise
};

// Every spin +1, the engine seeded with seed, the thresholds of beta.
void start(Run &r, int L, double beta, Algorithm a, std::uint64_t seed);

// sweeps thermalisation sweeps (Metropolis sweeps, or Wolff's natural
// sweeps); then sets r.clusters_per_sweep from the clusters and sites of
// the last sweeps - sweeps / 2 of them. Call once, after start.
void thermalise(Run &r, std::int64_t sweeps);

// sweeps Metropolis sweeps, or sweeps * r.clusters_per_sweep Wolff
// cluster updates.
void run_sweeps(Run &r, std::int64_t sweeps);

struct Measurement {
    int energy;     // E
    int abs_magnetization;  // |M|
};

// E and |M| of the configuration, recomputed from all spins.
Measurement measure(std::span<const std::int8_t> spins, int L);

}  // namespace ising

#endif
