// exact-ising.h - exact results of the 2D Ising model on periodic L x L
// lattices (E = -sum over the bonds of s_i s_j, J = 1) for the tests: the
// density of states of the 4x4 lattice by enumeration, and the partition
// function of any L x L lattice by Kaufman's formula.
#ifndef ROVA_EXACT_ISING_H
#define ROVA_EXACT_ISING_H

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

namespace exact_ising {

using LD = long double;

// The number of configurations of each (E, |M|) of the 4x4 lattice.
inline std::map<std::pair<int, int>, long> dos4x4() {
  std::map<std::pair<int, int>, long> g;
  for (unsigned c = 0; c < (1u << 16); ++c) {
    int s[4][4];
    int m = 0;
    for (int i = 0; i < 16; ++i) {
      s[i / 4][i % 4] = (c >> i) & 1u ? 1 : -1;
      m += s[i / 4][i % 4];
    }
    int e = 0;
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y) e -= s[x][y] * (s[(x + 1) % 4][y] + s[x][(y + 1) % 4]);
    ++g[{e, std::abs(m)}];
  }
  return g;
}

// ln Z of the L x L periodic lattice at coupling K (B. Kaufman, Phys. Rev.
// 76 (1949) 1232, eq. (39)):
//   Z = 1/2 (2 sinh 2K)^(L^2/2) (Z1 + Z2 + Z3 + Z4),
//   Z1 = prod_{r=0}^{L-1} 2 cosh(L g_{2r+1}/2),  Z2 = the same with sinh,
//   Z3 = prod_{r=0}^{L-1} 2 cosh(L g_{2r}/2),    Z4 = the same with sinh,
// cosh g_k = cosh 2K coth 2K - cos(pi k/L) for k >= 1 and
// g_0 = 2K + ln tanh K, which is negative below the critical coupling
// (so Z4 changes sign there).  The products are summed as logarithms
// with their signs, in long double.
inline LD log_z_kaufman(int L, LD K) {
  const LD pi = 3.141592653589793238462643383279502884L;
  const LD c = std::cosh(2 * K) / std::tanh(2 * K);
  LD l1 = 0, l2 = 0, l3 = 0, l4 = 0;
  int s2 = 1, s4 = 1;
  for (int r = 0; r < L; ++r) {
    const LD godd = std::acosh(c - std::cos(pi * (2 * r + 1) / L));
    const LD geven = r == 0 ? 2 * K + std::log(std::tanh(K))
                            : std::acosh(c - std::cos(pi * (2 * r) / L));
    l1 += std::log(2 * std::cosh(L * godd / 2));
    l2 += std::log(2 * std::sinh(L * godd / 2));
    l3 += std::log(2 * std::cosh(L * geven / 2));
    const LD sh = 2 * std::sinh(L * geven / 2);
    if (sh < 0) s4 = -s4;
    l4 += std::log(std::fabs(sh));
  }
  const LD sum = 1 + s2 * std::exp(l2 - l1) + std::exp(l3 - l1) + s4 * std::exp(l4 - l1);
  return std::log(0.5L) + (LD(L) * L / 2) * std::log(2 * std::sinh(2 * K)) + l1 + std::log(sum);
}

// Per site as the programs print them with -e L^2: E = <E>/L^2 and
// CV = K^2 (<E^2> - <E>^2)/L^2, from central differences of ln Z in K
// (step h; Richardson's extrapolation from h and 2h).
struct EnergyAndCv {
  LD E, CV;
};
inline EnergyAndCv kaufman_e_cv(int L, LD K, LD h = 1e-4L) {
  auto d1 = [&](LD s) { return (log_z_kaufman(L, K + s) - log_z_kaufman(L, K - s)) / (2 * s); };
  auto d2 = [&](LD s) {
    return (log_z_kaufman(L, K + s) - 2 * log_z_kaufman(L, K) + log_z_kaufman(L, K - s)) / (s * s);
  };
  const LD first = (4 * d1(h) - d1(2 * h)) / 3;
  const LD second = (4 * d2(h) - d2(2 * h)) / 3;
  const LD sites = LD(L) * L;
  return {-first / sites, K * K * second / sites};
}

// The averages of the 4x4 lattice at beta b per site, as the programs
// print them with -e 16 -n 16 -m 16: E = <E>/16, CV = b^2 (<E^2> -
// <E>^2)/16, O = <|M|>/16, CHI = 16 (<M^2>/256 - <|M|>^2/256), BC =
// <M^4>/<M^2>^2, from the density of states g of dos4x4().
struct Averages4 {
  LD E, CV, O, CHI, BC;
};

inline Averages4 averages4x4(const std::map<std::pair<int, int>, long> &g, LD b) {
  LD z = 0, e = 0, e2 = 0, m = 0, m2 = 0, m4 = 0;
  for (const auto &[em, n] : g) {
    const LD E = em.first, M = em.second;
    const LD w = n * std::exp(-b * E);
    z += w;
    e += w * E;
    e2 += w * E * E;
    m += w * M;
    m2 += w * M * M;
    m4 += w * M * M * M * M;
  }
  e /= z;
  e2 /= z;
  m /= z;
  m2 /= z;
  m4 /= z;
  return {e / 16, b * b * (e2 - e * e) / 16, m / 16, 16 * (m2 / 256 - m * m / 256),
          m4 / (m2 * m2)};
}

}  // namespace exact_ising

#endif  // ROVA_EXACT_ISING_H
