// Stage 1 of the Gamma method, the linearisation: the means of the nine
// primary series over all pairs, the ten estimators at those means, and
// their gradients, which turn each estimator into one fluctuation series
// f_i = sum_alpha dF/da_alpha (a_alpha,i - abar_alpha) (U. Wolff, Comput.
// Phys. Commun. 156 (2004) 143, eq. (37)).  Also the access to the pairs
// and the blocks that every stage uses.
#include <cmath>
#include <cstring>

#include "formulas.h"
#include "isa.h"
#include "jacktau.h"
#include "kernels.h"
#include "memory.h"

namespace tau {

using namespace detail;

const char *const names[nest] = {"E", "CV", "O", "CHI", "BC", "BCD", "LO", "LOD", "EC", "COV"};

double *doubles(long count) {
  if (count < 0) return nullptr;
  return rova::allocate_array<double>(static_cast<std::size_t>(count));
}
void free_doubles(double *v) { rova::release(v); }

bool scratch(long len, Scratch *sc) {
  *sc = {doubles(len), doubles(len), len};
  if (sc->e != nullptr && sc->o != nullptr) return true;
  release(*sc);
  *sc = {nullptr, nullptr, 0};
  return false;
}
void release(const Scratch &sc) {
  free_doubles(sc.e);
  free_doubles(sc.o);
}

PairBlock fetch(const Sample &smp, long first, long count, const Scratch &sc) {
  if (smp.width == SampleWidth::f64) return {smp.edat + first, smp.odat + first};
  sample_pairs(smp.edat, smp.odat, smp.width, first, count, sc.e, sc.o);
  return {sc.e, sc.o};
}

void terms(double e, double o, double t[nprim]) { rova::term_array(e, o, t); }

namespace {

// dsum[a] += t_a(i) - shift[a] over the pairs of a block, each sum in the
// order of the pairs; eight of the nine side by side in two vectors.
__attribute__((always_inline)) inline void add_deviations(const PairBlock &pb, long count,
                                                          const double *shift, double *dsum) {
  v4 lo, hi;
  std::memcpy(&lo, dsum, sizeof lo);
  std::memcpy(&hi, dsum + 4, sizeof hi);
  double last = dsum[8];
  v4 slo, shi;
  std::memcpy(&slo, shift, sizeof slo);
  std::memcpy(&shi, shift + 4, sizeof shi);
  for (long j = 0; j < count; ++j) {
    const rova::Terms<double> t = rova::term_products(pb.e[j], pb.o[j]);
    const v4 a = {t.O, t.O2, t.O4, t.E};
    const v4 b = {t.E2, t.E4, t.OE, t.O2E};
    lo = lo + (a - slo);
    hi = hi + (b - shi);
    last = last + (t.O4E - shift[8]);
  }
  std::memcpy(dsum, &lo, sizeof lo);
  std::memcpy(dsum + 4, &hi, sizeof hi);
  dsum[8] = last;
}

void add_deviations_plain(const PairBlock &pb, long count, const double *shift, double *dsum) {
  add_deviations(pb, count, shift, dsum);
}

ROVA_TARGET("avx2") void add_deviations_avx2(const PairBlock &pb, long count,
                                                         const double *shift, double *dsum) {
  add_deviations(pb, count, shift, dsum);
}

}  // namespace

rova::Status primaries(const Settings &st, const Sample &smp, Primaries *out) {
  const double N = st.N, NE = st.NE;
  const long n = smp.n;
  Primaries p{};
  p.n = n;
  const bool avx2 = use_avx2();
  Scratch sc;
  if (!scratch(block_pairs, &sc)) return rova::no_memory();
  double dsum[nprim];
  auto sum_deviations = [&]() {
    for (int a = 0; a < nprim; ++a) dsum[a] = 0.0;
    for (long s = 1; s <= n; s += block_pairs) {
      const long count = n - s + 1 < block_pairs ? n - s + 1 : block_pairs;
      const PairBlock pb = fetch(smp, s, count, sc);
      if (avx2)
        add_deviations_avx2(pb, count, p.shift, dsum);
      else
        add_deviations_plain(pb, count, p.shift, dsum);
    }
  };
  const PairBlock first = fetch(smp, 1, 1, sc);
  terms(first.e[0], first.o[0], p.shift);
  sum_deviations();
  // Values near the largest double can overflow in their differences from
  // pair 1 (1e308 - -1e308) where their plain sum does not: such a term is
  // summed again about zero, as jackstat sums it.
  bool again = false;
  for (int a = 0; a < nprim; ++a)
    if (!std::isfinite(dsum[a]) && std::isfinite(p.shift[a])) {
      p.shift[a] = 0.0;
      again = true;
    }
  if (again) sum_deviations();
  release(sc);
  const double dn = static_cast<double>(n);
  for (int a = 0; a < nprim; ++a) p.dmean[a] = dsum[a] / dn;

  // N^p NE^q, one N per factor O and one NE per factor E, left to right.
  const double scale[nprim] = {N,
                               N * N,
                               ((N * N) * N) * N,
                               NE,
                               NE * NE,
                               ((NE * NE) * NE) * NE,
                               N * NE,
                               (N * N) * NE,
                               (((N * N) * N) * N) * NE};
  double mean[nprim];
  for (int a = 0; a < nprim; ++a) {
    p.scale[a] = scale[a];
    mean[a] = (p.shift[a] + p.dmean[a]) / scale[a];
  }
  p.means = {mean[iO], mean[iO2], mean[iO4], mean[iE], mean[iE2],
             mean[iE4], mean[iOE], mean[iO2E], mean[iO4E]};
  *out = p;
  return rova::ok_status();
}

void values(const Settings &st, const MomentMeans &a, double value[nest]) {
  scaled_estimators_at(st, st.beta, a, value);
}

// dF/da for each estimator, in the index order of the primaries, from the
// formulas of estimators_at differentiated by hand (the tests hold them
// against difference quotients).
void gradient(const Settings &st, const MomentMeans &a, double grad[nest][nprim]) {
  const double M = st.M;
  for (int k = 0; k < nest; ++k)
    for (int m = 0; m < nprim; ++m) grad[k][m] = 0.0;
  const double O1 = a.O1, O2 = a.O2, O4 = a.O4, E1 = a.E1, E2 = a.E2, E4 = a.E4;
  const double OE = a.OE, O2E = a.O2E, O4E = a.O4E;
  const double s = st.beta * st.NE * st.beta;

  grad[0][iE] = 1.0;  // E = E1

  grad[1][iE2] = s;  // CV = s (E2 - E1^2)
  grad[1][iE] = -2.0 * s * E1;

  grad[2][iO] = 1.0;  // O = O1

  grad[3][iO2] = M;  // CHI = M (O2 - O1^2)
  grad[3][iO] = -2.0 * M * O1;

  const double O2sq = O2 * O2, O2cu = O2sq * O2;
  grad[4][iO4] = 1.0 / O2sq;  // BC = O4 / O2^2
  grad[4][iO2] = -2.0 * O4 / O2cu;

  // BCD = O4E/O2^2 + O4 E1/O2^2 - 2 O4 O2E/O2^3
  grad[5][iO4E] = 1.0 / O2sq;
  grad[5][iO4] = (O2 * E1 - 2.0 * O2E) / O2cu;
  grad[5][iE] = O4 / O2sq;
  grad[5][iO2E] = -2.0 * O4 / O2cu;
  grad[5][iO2] = -2.0 * (O4E + O4 * E1) / O2cu + 6.0 * O4 * O2E / (O2cu * O2);

  grad[6][iE] = 1.0;  // LO = E1 - OE/O1
  grad[6][iOE] = -1.0 / O1;
  grad[6][iO] = OE / (O1 * O1);

  grad[7][iE] = 1.0;  // LOD = E1 - O2E/O2
  grad[7][iO2E] = -1.0 / O2;
  grad[7][iO2] = O2E / O2sq;

  grad[8][iE4] = 1.0 / (E2 * E2);  // EC = E4 / E2^2
  grad[8][iE2] = -2.0 * E4 / ((E2 * E2) * E2);

  // COV = (OE - E1 O1) / sqrt(cv chi), cv = E2 - E1^2, chi = O2 - O1^2:
  // dCOV = dnum/den - COV (dcv/cv + dchi/chi)/2.
  const double cv = E2 - E1 * E1, chi = O2 - O1 * O1;
  const double den = std::sqrt(cv * chi);
  const double cov = (OE - E1 * O1) / den;
  grad[9][iOE] = 1.0 / den;
  grad[9][iE] = -O1 / den + cov * E1 / cv;
  grad[9][iO] = -E1 / den + cov * O1 / chi;
  grad[9][iE2] = -cov / (2.0 * cv);
  grad[9][iO2] = -cov / (2.0 * chi);
}

Projection projection(const Primaries &p, const double grad[nprim]) {
  Projection pr{};
  for (int a = 0; a < nprim; ++a) {
    if (grad[a] == 0.0) continue;
    pr.term[pr.nterm] = a;
    pr.c[pr.nterm] = grad[a] / p.scale[a];
    ++pr.nterm;
  }
  return pr;
}

}  // namespace tau
