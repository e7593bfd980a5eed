// rova::Stream: bins of consecutive pairs, their exact complement sums,
// and the binning levels below the bin width.
//
// The state.  Full bins, each a record of the nine moment sums S (the
// terms of formulas.h, index order) and, for every level l with 2^l < binw,
// the 55 statistics T_l of the blocks of 2^l pairs inside the bin: their
// number, the mean of their nine means and the 45 co-moments about it
// (a <= b).  The partial bin is a binary counter of blocks (a node of
// level q is 2^q pairs), at most one per level, each with its S and its
// T_j for j < q.  Two nodes of level q combine into one of level q+1 as
// S = S_left + S_right, T_j = chan(T_j,left, T_j,right) and T_q = the
// statistics of the two blocks, left before right.  So every node and
// every bin of an automatic width is a function of its pairs alone:
// doubling the width combines two bins exactly as two nodes, and a stream
// that had a narrower width when the pairs came ends with the same bits.
// A fixed-width bin takes its S from the sums of its pairs in pair order
// instead, as jackstat adds; its T from its nodes, highest level first,
// where the counter stops at the bin's end.
//
// The result.  Complement k is the exact sum (exactsum.h) of the bins
// outside group k: the total of the used bins less the group's, in
// superaccumulators, rounded once.  The estimates then follow from
// compute_estimates_weighted with each complement's pair count as its
// weight: with equal counts that is jackstat's compute_estimates.
//
// The levels.  The statistics of a level over all bins, combined in bin
// order, give the covariance C of the J block means (co-moments over
// J - 1); an estimator F of the normalised means has the error
// sqrt(g^T C' g / J), g its gradient (jacktau's, in one home) and C' the
// covariance of the normalised means.  This is the delta method that
// jacktau's Gamma method rests on (U. Wolff, Comput. Phys. Commun. 156
// (2004) 143, eq. (37)); at one pair per block it is the naive error, and
// its rise with the width measures the autocorrelation:
// tau_int = (sigma_b / sigma_1)^2 / 2 where sigma_b has levelled off.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "exactsum.h"
#include "formulas.h"
#include "isa.h"
#include "jacktau.h"
#include "memory.h"
#include "paths.h"
#include "rova-rar.h"
#include "rova_stream.h"

namespace rova {

namespace {

constexpr int nprod = 45;
constexpr int nstat = 1 + nterms + nprod;  // blocks, their mean, their co-moments
constexpr int maxlev = 63;

// The pairs a <= b of the co-moments in row order, and their products
// d[a] d[b] written out one by one (no loop of varying length).
struct PairIndex {
  int a[45], b[45];
};
constexpr PairIndex pair_index = [] {
  PairIndex p{};
  int k = 0;
  for (int a = 0; a < 9; ++a)
    for (int b = a; b < 9; ++b, ++k) {
      p.a[k] = a;
      p.b[k] = b;
    }
  return p;
}();

template <int... K>
__attribute__((always_inline)) inline void outer_products(const double *d, double *dd,
                                                          std::integer_sequence<int, K...>) {
  ((dd[K] = d[pair_index.a[K]] * d[pair_index.b[K]]), ...);
}
__attribute__((always_inline)) inline void outer_products(const double *d, double *dd) {
  outer_products(d, dd, std::make_integer_sequence<int, 45>{});
}

// Doubles of a node or bin that has `levels` levels below it.
constexpr long rec_size(int levels) { return nterms + static_cast<long>(nstat) * levels; }

// The number of levels l with 2^l < w.
int levels_below(long w) {
  int l = 0;
  while (l < maxlev && (long{1} << l) < w) ++l;
  return l;
}

// The levels a stream keeps below a width: none without StreamSettings::levels.
int levels_of(const StreamSettings &set, long w) { return set.levels ? levels_below(w) : 0; }

// 1.0 / 2^k for k = 0..63, each the exact quotient 1.0 / 2^k would give,
// so that the counter's power-of-two counts need no division.
struct InversePowers {
  double v[64];
};
constexpr InversePowers inverse_pow2 = [] {
  InversePowers p{};
  double x = 1.0;
  for (int k = 0; k < 64; ++k, x *= 0.5) p.v[k] = x;
  return p;
}();

// A level's statistics of n blocks: n, the mean m of their nine means, and
// the co-moments sum (m_j,a - m_a)(m_j,b - m_b) for a <= b in row order.
// One block of sums S over `count` pairs.
// The nine means S / count into m.  A power-of-two count divides as its
// exact reciprocal multiplies: both are the correctly rounded quotient.
__attribute__((always_inline)) inline void means_of(const double *S, std::int64_t count, double *m) {
  if (count > 0 && (count & (count - 1)) == 0) {
    const double r = inverse_pow2.v[__builtin_ctzll(static_cast<std::uint64_t>(count))];
    for (int a = 0; a < nterms; ++a) m[a] = S[a] * r;
  } else {
    const double c = static_cast<double>(count);
    for (int a = 0; a < nterms; ++a) m[a] = S[a] / c;
  }
}

__attribute__((always_inline)) inline void block_stats(const double *S, std::int64_t count, double *out) {
  out[0] = 1.0;
  means_of(S, count, out + 1);
  for (int i = 1 + nterms; i < nstat; ++i) out[i] = 0.0;
}

// x a power of two from 1 to 2^62 (a count of blocks).
__attribute__((always_inline)) inline bool is_pow2(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & ((std::uint64_t{1} << 52) - 1u)) == 0 && x >= 1.0 && x <= 0x1p62;
}

// A followed by B into out (which may be A or B): the pairwise update of
// T. F. Chan, G. H. Golub and R. J. LeVeque (Am. Stat. 37 (1983) 242),
// d = mean_B - mean_A, mean = mean_A + d n_B/n, C = C_A + C_B + d d^T
// n_A n_B / n.  Centred, so that a mean far larger than its fluctuations
// costs no digits; the same operations in the same order for the same
// operands.
__attribute__((always_inline)) inline void chan(const double *A, const double *B, double *out) {
  const double na = A[0], nb = B[0];
  if (nb == 0.0) {
    if (out != A) std::memcpy(out, A, sizeof(double) * nstat);
    return;
  }
  if (na == 0.0) {
    if (out != B) std::memcpy(out, B, sizeof(double) * nstat);
    return;
  }
  const double n = na + nb;
  double d[nterms];
  for (int a = 0; a < nterms; ++a) d[a] = B[1 + a] - A[1 + a];
  // Equal counts that are a power of two (every pair of nodes the counter
  // combines): n = 2 na, na nb / n = na / 2 and nb / n = 1/2 exactly, the
  // quotients the divisions would round to.
  double w, f;
  if (na == nb && is_pow2(na)) {
    w = na * 0.5;
    f = 0.5;
  } else {
    w = na * nb / n;
    f = nb / n;
  }
  double dd[nprod];
  outer_products(d, dd);
  const double *ca = A + 1 + nterms, *cb = B + 1 + nterms;
  double *co = out + 1 + nterms;
  for (int i = 0; i < nprod; ++i) co[i] = ca[i] + cb[i] + dd[i] * w;
  for (int a = 0; a < nterms; ++a) out[1 + a] = A[1 + a] + d[a] * f;
  out[0] = n;
}

}  // namespace

// The block path's vectors and nodes (below).
constexpr int lanes = 4;
constexpr int block_level = 5;
constexpr long block_pairs = long{lanes} << block_level;

struct Stream::State {
  StreamSettings set;
  long binw;        // the current width
  int L;            // levels below binw kept per bin
  std::int64_t pairs;
  long nbins, cap;  // full bins, room for bins
  double *bins;     // nbins records of rec_size(L)
  std::int64_t *counts;
  // The partial bin.
  std::int64_t in_bin;
  double seq[nterms];  // fixed width: its sums in pair order
  std::uint64_t mask;  // bit q: a node of level q
  std::int64_t node_count[maxlev + 1];
  double *node[maxlev + 1];  // node q: rec_size(q) doubles, allocated as needed
  double *cur;               // room for the node being carried: rec_size(maxlev)
  Status fault;
  // Pairs added one at a time wait here until a block of them is in, or
  // until anything reads the stream: they then go in as an array would.
  int waiting;
  double wait_e[block_pairs], wait_o[block_pairs];
};

namespace {

using State = Stream::State;

void free_state(State *s) {
  if (s == nullptr) return;
  release(s->bins);
  release(s->counts);
  for (int q = 0; q <= maxlev; ++q) release(s->node[q]);
  release(s->cur);
  release(s);
}

bool node_room(State &s, int q);

// Room for a node at every level up to L, so that adding a pair never
// needs memory.
bool ensure_nodes(State &s) {
  const int top = levels_below(s.binw);
  for (int q = 0; q <= top && q <= maxlev; ++q)
    if (!node_room(s, q)) return false;
  return true;
}

State *new_state(const StreamSettings &set) {
  auto *s = allocate_array<State>(1, true);
  if (s == nullptr) return nullptr;
  new (s) State{};
  s->set = set;
  s->binw = set.binw > 0 ? set.binw : 1;
  s->L = levels_of(set, s->binw);
  s->fault = ok_status();
  s->cur = allocate_array<double>(static_cast<std::size_t>(rec_size(maxlev)));
  if (s->cur == nullptr || !ensure_nodes(*s)) {
    free_state(s);
    return nullptr;
  }
  return s;
}

bool automatic(const State &s) { return s.set.binw == 0; }
// The levels below a node of level q.
int node_levels(const State &s, int q) { return s.set.levels ? q : 0; }
long max_bins(const State &s) { return 2L * s.set.JACK * 16; }

double *bin_rec(const State &s, long b) { return s.bins + b * rec_size(s.L); }

// Room for at least `want` bins of the current record size.
bool reserve(State &s, long want) {
  if (want <= s.cap) return true;
  long cap = s.cap > 0 ? s.cap : 16;
  while (cap < want) cap *= 2;
  auto *bins = allocate_array<double>(static_cast<std::size_t>(cap) * static_cast<std::size_t>(rec_size(s.L)));
  auto *counts = allocate_array<std::int64_t>(static_cast<std::size_t>(cap));
  if (bins == nullptr || counts == nullptr) {
    release(bins);
    release(counts);
    return false;
  }
  if (s.nbins > 0) {
    std::memcpy(bins, s.bins, sizeof(double) * static_cast<std::size_t>(s.nbins * rec_size(s.L)));
    std::memcpy(counts, s.counts, sizeof(std::int64_t) * static_cast<std::size_t>(s.nbins));
  }
  release(s.bins);
  release(s.counts);
  s.bins = bins;
  s.counts = counts;
  s.cap = cap;
  return true;
}

bool node_room(State &s, int q) {
  if (s.node[q] != nullptr) return true;
  s.node[q] = allocate_array<double>(static_cast<std::size_t>(rec_size(maxlev)));
  return s.node[q] != nullptr;
}

// Two records of `levels` levels, left then right (counts cl, cr), into
// out (levels + 1 levels; out may be right itself).
// The new top level is chan() of two single blocks (n = 1 each: w = f =
// 1/2, zero co-moments), written out with chan's operations in chan's
// order, straight into place: behind both records, so that it leaves
// right intact when out is right.
__attribute__((always_inline)) inline void combine(const double *left, std::int64_t cl, const double *right, std::int64_t cr, int levels,
             double *out) {
  double *top = out + rec_size(levels);
  {
    double ml[nterms], mr[nterms];
    means_of(left, cl, ml);
    means_of(right, cr, mr);
    double d[nterms];
    for (int a = 0; a < nterms; ++a) d[a] = mr[a] - ml[a];
    double dd[nprod];
    outer_products(d, dd);
    for (int i = 0; i < nprod; ++i) top[1 + nterms + i] = 0.0 + dd[i] * 0.5;
    for (int a = 0; a < nterms; ++a) top[1 + a] = ml[a] + d[a] * 0.5;
    top[0] = 2.0;
  }
  for (int l = 0; l < levels; ++l) chan(left + rec_size(l), right + rec_size(l), out + rec_size(l));
  for (int a = 0; a < nterms; ++a) out[a] = left[a] + right[a];
}

void chan_block(const double *S, std::int64_t count, double *T) {
  double f[nstat];
  block_stats(S, count, f);
  chan(T, f, T);
}

// The partial bin folded into one record of L levels (its nodes from the
// highest level, the earliest pairs, down) and its count.
void fold_partial(const State &s, double *rec, std::int64_t *count) {
  std::memset(rec, 0, sizeof(double) * static_cast<std::size_t>(rec_size(s.L)));
  std::int64_t n = 0;
  bool first = true;
  for (int q = maxlev; q >= 0; --q) {
    if ((s.mask >> q & 1u) == 0) continue;
    const double *nd = s.node[q];
    const int below = q < s.L ? q : s.L;
    for (int l = 0; l < below; ++l) chan(rec + rec_size(l), nd + rec_size(l), rec + rec_size(l));
    if (q < s.L) chan_block(nd, s.node_count[q], rec + rec_size(q));
    for (int a = 0; a < nterms; ++a) rec[a] = first ? nd[a] : rec[a] + nd[a];
    first = false;
    n += s.node_count[q];
  }
  if (!automatic(s))
    for (int a = 0; a < nterms; ++a) rec[a] = s.seq[a];
  *count = n;
}

void clear_partial(State &s) {
  s.mask = 0;
  s.in_bin = 0;
  for (double &x : s.seq) x = 0.0;
}

// Doubles the width of an automatic stream: bins 2j and 2j+1 combine into
// bin j; an odd last bin becomes the partial bin's node of the old top
// level (its pairs come before the partial bin's).
bool double_width(State &s) {
  const int L = s.L;
  const int K = levels_below(s.binw);  // the counter's top level, log2 binw
  if (s.binw > LONG_MAX / 2 || K + 1 > maxlev) return false;
  const int up = s.set.levels ? L + 1 : 0;  // the levels of the new bins
  const long half = s.nbins / 2;
  const long keep = std::max(half, 16L);
  auto *bins = allocate_array<double>(static_cast<std::size_t>(keep) * static_cast<std::size_t>(rec_size(up)));
  auto *counts = allocate_array<std::int64_t>(static_cast<std::size_t>(keep));
  const bool odd = (s.nbins & 1) != 0;
  if (bins == nullptr || counts == nullptr || !node_room(s, K) || !node_room(s, K + 1)) {
    release(bins);
    release(counts);
    return false;
  }
  for (long j = 0; j < half; ++j) {
    const double *left = bin_rec(s, 2 * j), *right = bin_rec(s, 2 * j + 1);
    double *out = bins + j * rec_size(up);
    if (s.set.levels)
      combine(left, s.counts[2 * j], right, s.counts[2 * j + 1], L, out);
    else
      for (int a = 0; a < nterms; ++a) out[a] = left[a] + right[a];
    counts[j] = s.counts[2 * j] + s.counts[2 * j + 1];
  }
  if (odd) {
    std::memcpy(s.node[K], bin_rec(s, s.nbins - 1), sizeof(double) * static_cast<std::size_t>(rec_size(L)));
    s.node_count[K] = s.counts[s.nbins - 1];
    s.mask |= std::uint64_t{1} << K;
    s.in_bin += s.counts[s.nbins - 1];
  }
  release(s.bins);
  release(s.counts);
  s.bins = bins;
  s.counts = counts;
  s.cap = keep;
  s.nbins = half;
  s.binw *= 2;
  s.L = up;
  return true;
}

// The partial bin, once it holds binw pairs, becomes a full bin.
bool close_bin(State &s) {
  if (!reserve(s, s.nbins + 1)) return false;
  std::int64_t count;
  fold_partial(s, bin_rec(s, s.nbins), &count);
  s.counts[s.nbins] = count;
  ++s.nbins;
  clear_partial(s);
  if (automatic(s) && s.nbins >= max_bins(s)) return double_width(s);
  return true;
}

// A node of level q (count pairs) in the room of s.cur, carried up the
// counter from level q: each full level below it merged in (the levels'
// co-moments combined, or the sums added, older node first), the result
// stored at the first free level.
__attribute__((always_inline)) inline void carry_node(State &s, std::int64_t count, int q) {
  double *cur = s.cur;
  while ((s.mask >> q & 1u) != 0) {
    if (s.set.levels)
      combine(s.node[q], s.node_count[q], cur, count, q, cur);
    else
      for (int a = 0; a < nterms; ++a) cur[a] = s.node[q][a] + cur[a];
    count += s.node_count[q];
    s.mask &= ~(std::uint64_t{1} << q);
    ++q;
  }
  s.cur = s.node[q];
  s.node[q] = cur;
  s.node_count[q] = count;
  s.mask |= std::uint64_t{1} << q;
}

// One pair: its node of level 0 is carried up the counter, in the room
// of s.cur, which then changes places with the room of the level where the
// carry stops (every node has the room of the top level).
__attribute__((always_inline)) inline bool add_pair_body(State &s, double e, double o) {
  double *cur = s.cur;
  term_array(e, o, cur);
  if (!automatic(s))
    for (int a = 0; a < nterms; ++a) s.seq[a] += cur[a];
  carry_node(s, 1, 0);
  ++s.pairs;
  if (++s.in_bin >= s.binw) return close_bin(s);
  return true;
}

// Eight pairs at once into a stream without levels whose counter holds no
// node below level 3 and whose bin takes all eight: their pairwise sums
// formed here, ((t0 + t1) + (t2 + t3)) + ((t4 + t5) + (t6 + t7)), are the
// additions the counter would make one pair at a time, in the same order;
// the node of level 3 is then carried as the counter carries.
__attribute__((always_inline)) inline bool add_eight(State &s, const double *e, const double *o) {
  double t[8][nterms];
  for (int j = 0; j < 8; ++j) term_array(e[j], o[j], t[j]);
  if (!automatic(s))
    for (int j = 0; j < 8; ++j)
      for (int a = 0; a < nterms; ++a) s.seq[a] += t[j][a];
  double *cur = s.cur;
  for (int a = 0; a < nterms; ++a) {
    const double s01 = t[0][a] + t[1][a], s23 = t[2][a] + t[3][a];
    const double s45 = t[4][a] + t[5][a], s67 = t[6][a] + t[7][a];
    cur[a] = (s01 + s23) + (s45 + s67);
  }
  carry_node(s, 8, 3);
  s.pairs += 8;
  s.in_bin += 8;
  if (s.in_bin >= s.binw) return close_bin(s);
  return true;
}

// The block path of a stream with levels: 128 pairs at once as four nodes
// of level 5 (32 pairs each), built side by side in the four lanes of a
// vector (lane l the pairs 32 l .. 32 l + 31), then carried up the counter
// one after another as the counter carries nodes.  Each lane does, value
// for value, what the counter does to its 32 pairs one at a time: the
// same operations on the same operands in the same order, only with the
// counts and the quotients of chan() known here (two nodes of level q-1
// hold 2^(q-1) pairs each, their level j statistics 2^(q-1-j) blocks), so
// that no division and no branch is left and the lanes never meet.  The
// lanes of a vector round each as alone, so this gives the bits of the
// counter at every level of isa.h.
typedef double v4 __attribute__((vector_size(4 * sizeof(double))));

// chan(A, B, out) for blocks of equal count c on both sides: n = c + c,
// w = c c / n, f = c / n, formed as chan forms them (out may be A).
template <int... K>
__attribute__((always_inline)) inline void co_lanes(const v4 *d, const v4 *ca, const v4 *cb, const v4 &w, v4 *co,
                                                    std::integer_sequence<int, K...>) {
  ((co[K] = ca[K] + cb[K] + (d[pair_index.a[K]] * d[pair_index.b[K]]) * w), ...);
}

template <long c>
__attribute__((always_inline)) inline void chan_lanes(const v4 *A, const v4 *B, v4 *out) {
  constexpr double na = static_cast<double>(c), nb = na, n = na + nb;
  constexpr double w = na * nb / n, f = nb / n;
  v4 d[nterms];
  for (int a = 0; a < nterms; ++a) d[a] = B[1 + a] - A[1 + a];
  const v4 wv = {w, w, w, w};
  co_lanes(d, A + 1 + nterms, B + 1 + nterms, wv, out + 1 + nterms, std::make_integer_sequence<int, nprod>{});
  for (int a = 0; a < nterms; ++a) out[1 + a] = A[1 + a] + d[a] * f;
  out[0] = v4{n, n, n, n};
}

// The lanes' nodes, level by level from single pairs: the 2^(block_level - q) nodes
// of level q in place of those of level q - 1 (node k from nodes 2k and
// 2k + 1, read before node k is written).  T[j] holds the level j
// statistics of the nodes above level j.
struct LaneBlock {
  v4 S[1 << block_level][nterms];
  v4 T[(1 << block_level) - 1][nstat];  // level j's nodes from T[first_node(j)]
};

constexpr int first_node(int j) { return (1 << block_level) - (1 << (block_level - j)); }

// The top level's co-moments, 0.0 + d_a d_b * 1/2, as combine() forms them.
template <int... K>
__attribute__((always_inline)) inline void top_lanes(const v4 *d, v4 *co, std::integer_sequence<int, K...>) {
  const v4 zero = {0.0, 0.0, 0.0, 0.0}, half = {0.5, 0.5, 0.5, 0.5};
  ((co[K] = zero + (d[pair_index.a[K]] * d[pair_index.b[K]]) * half), ...);
}

// The lower levels of node k of level q from those of its halves.
template <int q, int... J>
__attribute__((always_inline)) inline void chans_lanes(LaneBlock &b, int k, std::integer_sequence<int, J...>) {
  (chan_lanes<(long{1} << (q - 1 - J))>(b.T[first_node(J) + 2 * k], b.T[first_node(J) + 2 * k + 1],
                                          b.T[first_node(J) + k]),
   ...);
}

// Level q from level q - 1, as combine() makes each node from its halves.
template <int q>
__attribute__((always_inline)) inline void lanes_level(LaneBlock &b) {
  constexpr double r = 1.0 / static_cast<double>(long{1} << (q - 1));
  const v4 half = {0.5, 0.5, 0.5, 0.5}, rv = {r, r, r, r};
  for (int k = 0; k < (1 << (block_level - q)); ++k) {
    const v4 *SA = b.S[2 * k], *SB = b.S[2 * k + 1];
    // The top level: the two halves as single blocks, their means
    // S * (1.0 / count) as means_of forms them.
    v4 ml[nterms], d[nterms], sum[nterms];
    for (int a = 0; a < nterms; ++a) {
      ml[a] = SA[a] * rv;
      d[a] = SB[a] * rv - ml[a];
      sum[a] = SA[a] + SB[a];
    }
    v4 *top = b.T[first_node(q - 1) + k];
    top_lanes(d, top + 1 + nterms, std::make_integer_sequence<int, nprod>{});
    for (int a = 0; a < nterms; ++a) top[1 + a] = ml[a] + d[a] * half;
    top[0] = v4{2.0, 2.0, 2.0, 2.0};
    chans_lanes<q>(b, k, std::make_integer_sequence<int, q - 1>{});
    for (int a = 0; a < nterms; ++a) b.S[k][a] = sum[a];
  }
}


template <int... Q>
__attribute__((always_inline)) inline void levels_lanes(LaneBlock &b, std::integer_sequence<int, Q...>) {
  (lanes_level<Q + 1>(b), ...);
}

// block_pairs pairs into a stream with levels whose counter holds no node
// below block_level and whose bin takes them all.
__attribute__((always_inline)) inline bool add_block(State &s, const double *e, const double *o) {
  constexpr int per = 1 << block_level;
  LaneBlock b;
  for (int p = 0; p < per; ++p) {
    const v4 ev = {e[p], e[per + p], e[2 * per + p], e[3 * per + p]};
    const v4 ov = {o[p], o[per + p], o[2 * per + p], o[3 * per + p]};
    Terms<v4> t;
    form_terms(ev, ov, t);
    v4 *row = b.S[p];
    row[tO] = t.O;
    row[tO2] = t.O2;
    row[tO4] = t.O4;
    row[tE] = t.E;
    row[tE2] = t.E2;
    row[tE4] = t.E4;
    row[tOE] = t.OE;
    row[tO2E] = t.O2E;
    row[tO4E] = t.O4E;
  }
  if (!automatic(s))
    for (int l = 0; l < lanes; ++l)
      for (int p = 0; p < per; ++p)
        for (int a = 0; a < nterms; ++a) s.seq[a] += b.S[p][a][l];
  levels_lanes(b, std::make_integer_sequence<int, block_level>{});
  for (int l = 0; l < lanes; ++l) {
    double *cur = s.cur;
    for (int a = 0; a < nterms; ++a) cur[a] = b.S[0][a][l];
    for (int j = 0; j < block_level; ++j)
      for (int i = 0; i < nstat; ++i) cur[rec_size(j) + i] = b.T[first_node(j)][i][l];
    carry_node(s, per, block_level);
  }
  s.pairs += block_pairs;
  s.in_bin += block_pairs;
  if (s.in_bin >= s.binw) return close_bin(s);
  return true;
}

// For the tests: the block paths on (the default) or off.
std::atomic<bool> blocks_on{true};

// Pairs e[0..n) into a stream that takes pairs, until it stops; false then.
__attribute__((always_inline)) inline bool add_pairs_body(State &s, const double *e, const double *o, long n) {
  const bool blocks = blocks_on.load(std::memory_order_relaxed);
  for (long i = 0; i < n; ++i) {
    if (blocks && s.set.levels && (s.mask & ((1u << block_level) - 1u)) == 0 && n - i >= block_pairs &&
        s.binw - s.in_bin >= block_pairs && s.pairs <= INT64_MAX - block_pairs) {
      if (!add_block(s, e + i, o + i)) {
        s.fault = no_memory();
        return false;
      }
      i += block_pairs - 1;
      continue;
    }
    if (blocks && !s.set.levels && (s.mask & 7u) == 0 && n - i >= 8 && s.binw - s.in_bin >= 8 &&
        s.pairs <= INT64_MAX - 8) {
      if (!add_eight(s, e + i, o + i)) {
        s.fault = no_memory();
        return false;
      }
      i += 7;
      continue;
    }
    if (s.pairs == INT64_MAX) {
      s.fault = make_status(Fault::bad_input, Form::line, "The stream holds as many pairs as it can count");
      return false;
    }
    if (!add_pair_body(s, e[i], o[i])) {
      s.fault = no_memory();
      return false;
    }
  }
  return true;
}

// The same code for the baseline and for AVX2 (isa.h): element by element,
// without contraction, so both give the same bits.
bool add_pairs_plain(State &s, const double *e, const double *o, long n) {
  return add_pairs_body(s, e, o, n);
}
ROVA_TARGET("avx2") bool add_pairs_avx2(State &s, const double *e, const double *o, long n) {
  return add_pairs_body(s, e, o, n);
}

bool add_pairs(State &s, const double *e, const double *o, long n) {
  if (!s.fault.ok()) return false;
  if (isa_active() != Isa::baseline) return add_pairs_avx2(s, e, o, n);
  return add_pairs_plain(s, e, o, n);
}

// The pairs waiting in s, added.
void flush(State &s) {
  if (s.waiting == 0) return;
  const int n = s.waiting;
  s.waiting = 0;
  add_pairs(s, s.wait_e, s.wait_o, n);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_settings(const StreamSettings &a, const StreamSettings &b) {
  return a.JACK == b.JACK && same_bits(a.N, b.N) && same_bits(a.M, b.M) && same_bits(a.NE, b.NE) &&
         same_bits(a.beta, b.beta) && a.binw == b.binw && a.levels == b.levels;
}

State *copy_state(const State &b) {
  State *c = new_state(b.set);
  if (c == nullptr) return nullptr;
  c->binw = b.binw;
  c->L = b.L;
  c->pairs = b.pairs;
  c->in_bin = b.in_bin;
  std::memcpy(c->seq, b.seq, sizeof c->seq);
  c->mask = b.mask;
  if (!ensure_nodes(*c) || !reserve(*c, b.nbins > 0 ? b.nbins : 1)) {
    free_state(c);
    return nullptr;
  }
  c->nbins = b.nbins;
  if (b.nbins > 0) {
    std::memcpy(c->bins, b.bins, sizeof(double) * static_cast<std::size_t>(b.nbins * rec_size(b.L)));
    std::memcpy(c->counts, b.counts, sizeof(std::int64_t) * static_cast<std::size_t>(b.nbins));
  }
  for (int q = 0; q <= maxlev; ++q) {
    if ((b.mask >> q & 1u) == 0) continue;
    if (!node_room(*c, q)) {
      free_state(c);
      return nullptr;
    }
    std::memcpy(c->node[q], b.node[q], sizeof(double) * static_cast<std::size_t>(rec_size(node_levels(b, q))));
    c->node_count[q] = b.node_count[q];
  }
  return c;
}

}  // namespace

void stream_paths::use_blocks(bool on) { blocks_on.store(on, std::memory_order_relaxed); }

Stream::~Stream() { free_state(st_); }
Stream::Stream(Stream &&other) noexcept : st_(other.st_) { other.st_ = nullptr; }
Stream &Stream::operator=(Stream &&other) noexcept {
  if (this != &other) {
    free_state(st_);
    st_ = other.st_;
    other.st_ = nullptr;
  }
  return *this;
}

Status Stream::create(const StreamSettings &s, Stream *out) {
  if (s.JACK < 1) return make_status(Fault::settings, Form::exiting, "JACK must be at least 1");
  if (s.binw < 0 || s.binw > long{1} << 62)
    return make_status(Fault::settings, Form::exiting, "The bin width must be from 0 to 2^62");
  State *st = new_state(s);
  if (st == nullptr) return no_memory();
  *out = Stream();
  out->st_ = st;
  return ok_status();
}

void Stream::add(double e, double o) noexcept {
  if (st_ == nullptr || !st_->fault.ok()) return;
  State &s = *st_;
  s.wait_e[s.waiting] = e;
  s.wait_o[s.waiting] = o;
  if (++s.waiting == static_cast<int>(std::size(s.wait_e))) flush(s);
}

void Stream::add(const double *e, const double *o, long n) noexcept {
  if (st_ == nullptr) return;
  flush(*st_);
  add_pairs(*st_, e, o, n);
}

void Stream::add(Span<const double> e, Span<const double> o) noexcept {
  const std::size_t n = e.size() < o.size() ? e.size() : o.size();
  add(e.data(), o.data(), static_cast<long>(n));
}

Status Stream::status() const noexcept {
  if (st_ == nullptr) return make_status(Fault::bad_input, Form::line, "The stream holds nothing");
  flush(*st_);
  return st_->fault;
}

// b is copied, brought to the common width, and its bins appended; where
// the seam is not at a bin boundary of that width, a's partial bin becomes
// a bin of its own first.
Status Stream::merge(const Stream &other) noexcept {
  if (st_ == nullptr || other.st_ == nullptr)
    return make_status(Fault::bad_input, Form::line, "The stream holds nothing");
  flush(*st_);
  flush(*other.st_);
  if (!st_->fault.ok()) return st_->fault;
  if (!other.st_->fault.ok()) return other.st_->fault;
  if (!same_settings(st_->set, other.st_->set))
    return make_status(Fault::settings, Form::line, "The streams have different settings");
  State &a = *st_;
  if (a.pairs > INT64_MAX - other.st_->pairs)
    return make_status(Fault::bad_input, Form::line, "The merged stream would hold more pairs than it can count");
  State *b = copy_state(*other.st_);
  if (b == nullptr) return no_memory();
  bool ok = true;
  while (ok && a.binw < b->binw) ok = double_width(a);
  while (ok && b->binw < a.binw) ok = double_width(*b);
  if (ok && a.in_bin > 0) {
    ok = reserve(a, a.nbins + 1);
    if (ok) {
      std::int64_t count;
      fold_partial(a, bin_rec(a, a.nbins), &count);
      a.counts[a.nbins] = count;
      ++a.nbins;
      clear_partial(a);
    }
  }
  ok = ok && reserve(a, a.nbins + b->nbins);
  if (ok) {
    if (b->nbins > 0) {
      std::memcpy(bin_rec(a, a.nbins), b->bins, sizeof(double) * static_cast<std::size_t>(b->nbins * rec_size(a.L)));
      std::memcpy(a.counts + a.nbins, b->counts, sizeof(std::int64_t) * static_cast<std::size_t>(b->nbins));
    }
    a.nbins += b->nbins;
    a.pairs += b->pairs;
    // The partial bin is b's: its nodes move over.
    a.in_bin = b->in_bin;
    std::memcpy(a.seq, b->seq, sizeof a.seq);
    a.mask = b->mask;
    for (int q = 0; q <= maxlev; ++q) {
      if ((b->mask >> q & 1u) == 0) continue;
      std::swap(a.node[q], b->node[q]);
      a.node_count[q] = b->node_count[q];
    }
    while (ok && automatic(a) && a.nbins >= max_bins(a)) ok = double_width(a);
  }
  free_state(b);
  if (!ok) {
    a.fault = no_memory();
    return a.fault;
  }
  return ok_status();
}

namespace {

// The error of the ten estimators from a level's statistics.
void level_errors(const Settings &set, const double *T, double error[nestimators]) {
  const double J = T[0];
  const double *mean = T + 1;
  double scale[nterms];
  for (int a = 0; a < nterms; ++a) scale[a] = divisor(a, 1.0, set.N, set.NE);
  const MomentMeans m{mean[tO] / scale[tO],   mean[tO2] / scale[tO2],   mean[tO4] / scale[tO4],
                      mean[tE] / scale[tE],   mean[tE2] / scale[tE2],   mean[tE4] / scale[tE4],
                      mean[tOE] / scale[tOE], mean[tO2E] / scale[tO2E], mean[tO4E] / scale[tO4E]};
  double C[nterms][nterms];
  int k = 1 + nterms;
  for (int a = 0; a < nterms; ++a)
    for (int b = a; b < nterms; ++b) {
      const double c = T[k++] / (J - 1.0) / (scale[a] * scale[b]);
      C[a][b] = c;
      C[b][a] = c;
    }
  double grad[tau::nest][tau::nprim];
  tau::gradient(set, m, grad);
  for (int f = 0; f < nestimators; ++f) {
    double var = 0.0;
    for (int a = 0; a < nterms; ++a)
      for (int b = 0; b < nterms; ++b) var += grad[f][a] * C[a][b] * grad[f][b];
    var /= J;
    error[f] = std::sqrt(var < 0.0 ? 0.0 : var);
  }
}

// The binning table into r: the levels below binw from the bins' own
// statistics, combined in bin order; the levels from binw up from the
// means of runs of 1, 2, 4, ... bins.
void binning_table(const State &s, const Settings &set, StreamResult &r) {
  double acc[nstat];
  r.levels = 0;
  for (int l = 0; l < s.L && r.levels < 64; ++l) {
    std::memset(acc, 0, sizeof acc);
    for (long b = 0; b < s.nbins; ++b) chan(acc, bin_rec(s, b) + rec_size(l), acc);
    // A count of blocks that is no whole number in range comes only from
    // altered bytes.
    if (!(acc[0] >= 20.0 && acc[0] < 0x1p62)) break;
    StreamLevel &lv = r.level[r.levels++];
    lv.width = long{1} << l;
    lv.bins = static_cast<long>(acc[0]);
    level_errors(set, acc, lv.error);
  }
  for (long g = 1; s.nbins / g >= 20 && r.levels < 64 && s.binw <= LONG_MAX / g; g *= 2) {
    std::memset(acc, 0, sizeof acc);
    const long blocks = s.nbins / g;
    for (long j = 0; j < blocks; ++j) {
      double S[nterms] = {};
      std::int64_t count = 0;
      for (long b = j * g; b < (j + 1) * g; ++b) {
        const double *rec = bin_rec(s, b);
        for (int a = 0; a < nterms; ++a) S[a] += rec[a];
        count += s.counts[b];
      }
      chan_block(S, count, acc);
    }
    StreamLevel &lv = r.level[r.levels++];
    lv.width = s.binw * g;
    lv.bins = blocks;
    level_errors(set, acc, lv.error);
  }
  // The plateau: the first level from which no later level's error exceeds
  // its own by more than twice the relative uncertainty of an error from J
  // bins, 1/sqrt(2 (J - 1)); tau from the mean of the errors from there on,
  // weighted by J - 1.
  tau::Result tr[tau::nest] = {};
  for (int f = 0; f < nestimators; ++f) {
    r.plateau[f] = -1;
    r.tau[f] = NAN;
    if (r.levels < 1) continue;
    for (int l = 0; l + 1 < r.levels && r.plateau[f] < 0; ++l) {
      bool flat = true;
      for (int m = l + 1; m < r.levels && flat; ++m) {
        const double J = static_cast<double>(r.level[m].bins);
        if (!(r.level[m].error[f] <= r.level[l].error[f] * (1.0 + 2.0 / std::sqrt(2.0 * (J - 1.0)))))
          flat = false;
      }
      if (flat) r.plateau[f] = l;
    }
    double num = 0.0, den = 0.0;
    const int from = r.plateau[f] >= 0 ? r.plateau[f] : r.levels - 1;
    for (int l = from; l < r.levels; ++l) {
      const double w = static_cast<double>(r.level[l].bins - 1);
      num += w * r.level[l].error[f];
      den += w;
    }
    const double plateau = num / den, naive = r.level[0].error[f];
    if (r.level[0].width == 1) r.tau[f] = 0.5 * (plateau / naive) * (plateau / naive);
    tr[f].finite = std::isfinite(r.tau[f]);
    tr[f].tau = r.tau[f];
  }
  int worst;
  r.suggested_jack = tau::suggested_groups(tr, static_cast<long>(s.pairs), &worst);
}

}  // namespace

Status Stream::result(StreamResult *out, bool levels) const noexcept {
  if (st_ == nullptr) return make_status(Fault::bad_input, Form::line, "The stream holds nothing");
  flush(*st_);
  const State &s = *st_;
  if (!s.fault.ok()) return s.fault;
  const int J = s.set.JACK;
  const long per = s.nbins / J;
  if (per == 0) {
    if (s.binw == 1)
      return make_status(Fault::too_few_pairs, Form::line,
                         "Only ndat= %d data read. JACK= %d, binw=ndat/JACK= %d",
                         static_cast<int>(s.nbins), J, 0);
    return make_status(Fault::too_few_pairs, Form::line, "Only %ld full bins of %ld pairs. JACK= %d",
                       s.nbins, s.binw, J);
  }
  StreamResult &r = *out;
  r = StreamResult{};
  r.settings = Settings{.JACK = J, .N = s.set.N, .M = s.set.M, .NE = s.set.NE, .beta = s.set.beta,
                        .maxdat = default_maxdat, .VERBOSE = 0};
  r.pairs = s.pairs;
  r.binw = s.binw;
  r.bins = s.nbins;
  r.bins_per_group = per;
  r.group_pairs = static_cast<std::int64_t>(per) * s.binw;

  // Eighteen arrays over [1..JACK]: nine moments, eight estimators, the
  // complement counts.
  double *block = one_based(18L * (J + 1) - 1, true);
  if (block == nullptr) return no_memory();
  double *arr[18];
  for (int i = 0; i < 18; ++i) arr[i] = block + static_cast<long>(i) * (J + 1);
  const Moments mom{arr[tO], arr[tO2], arr[tO4], arr[tOE], arr[tO2E], arr[tO4E], arr[tE], arr[tE2], arr[tE4]};
  double *moment[nterms] = {mom.O, mom.O2, mom.O4, mom.E, mom.E2, mom.E4, mom.OE, mom.O2E, mom.O4E};
  const Estimators est{arr[9], arr[10], arr[11], arr[12], arr[13], arr[14], arr[15], arr[16]};
  double *wsum = arr[17];

  exact::ExactSum total[nterms], group[nterms];
  for (auto &t : total) exact::clear(t);
  const long used = per * J;
  std::int64_t used_pairs = 0;
  for (long b = 0; b < used; ++b) {
    const double *rec = bin_rec(s, b);
    for (int a = 0; a < nterms; ++a) exact::add(total[a], rec[a]);
    used_pairs += s.counts[b];
    if (s.counts[b] != s.binw) ++r.uneven_bins;
  }
  for (long k = 1; k <= J; ++k) {
    for (auto &g : group) exact::clear(g);
    std::int64_t in_group = 0;
    for (long b = (k - 1) * per; b < k * per; ++b) {
      const double *rec = bin_rec(s, b);
      for (int a = 0; a < nterms; ++a) exact::add(group[a], rec[a]);
      in_group += s.counts[b];
    }
    for (int a = 0; a < nterms; ++a) {
      exact::ExactSum comp = total[a];
      exact::subtract(comp, group[a]);
      moment[a][k] = exact::round(comp);
    }
    wsum[k] = static_cast<double>(used_pairs - in_group);
  }
  r.used = used_pairs;
  r.estimates = compute_estimates_weighted(r.settings, wsum, s.set.beta, mom, est);
  split(r.estimates, r.value, r.error);
  release(block);
  for (int k = 0; k < nestimators; ++k) {
    r.plateau[k] = -1;
    r.tau[k] = NAN;
  }
  if (levels && s.set.levels) binning_table(s, r.settings, r);
  return ok_status();
}

// ---- Saved states ----
namespace {

constexpr unsigned char magic[8] = {'R', 'O', 'V', 'A', 'S', 'T', 'R', 'M'};
constexpr std::uint32_t version = 1;

// Writes little-endian values at p, or only counts them when p is null.
struct Writer {
  unsigned char *p;
  std::size_t n;
  void bytes(const void *src, std::size_t len) {
    if (p != nullptr) std::memcpy(p + n, src, len);
    n += len;
  }
  void u64(std::uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    bytes(b, 8);
  }
  void u32(std::uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    bytes(b, 4);
  }
  void f64(double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    u64(v);
  }
  void f64s(const double *d, long count) {
    for (long i = 0; i < count; ++i) f64(d[i]);
  }
};

struct Reader {
  const unsigned char *p;
  std::size_t size, n;
  bool short_read = false;
  bool take(std::size_t len) {
    if (short_read || size - n < len) {
      short_read = true;
      return false;
    }
    return true;
  }
  std::uint64_t u64() {
    if (!take(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[n + static_cast<std::size_t>(i)]) << (8 * i);
    n += 8;
    return v;
  }
  std::uint32_t u32() {
    if (!take(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[n + static_cast<std::size_t>(i)]) << (8 * i);
    n += 4;
    return v;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  double f64() {
    const std::uint64_t v = u64();
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  void f64s(double *d, long count) {
    for (long i = 0; i < count; ++i) d[i] = f64();
  }
};

void write_state(const State &s, Writer &w) {
  w.bytes(magic, sizeof magic);
  w.u32(version);
  w.u32(static_cast<std::uint32_t>(s.set.JACK));
  w.u32(s.set.levels ? 1u : 0u);
  w.f64(s.set.N);
  w.f64(s.set.M);
  w.f64(s.set.NE);
  w.f64(s.set.beta);
  w.u64(static_cast<std::uint64_t>(s.set.binw));
  w.u64(static_cast<std::uint64_t>(s.binw));
  w.u64(static_cast<std::uint64_t>(s.pairs));
  w.u64(static_cast<std::uint64_t>(s.nbins));
  w.u64(static_cast<std::uint64_t>(s.in_bin));
  w.u64(s.mask);
  w.f64s(s.seq, nterms);
  for (long b = 0; b < s.nbins; ++b) {
    w.u64(static_cast<std::uint64_t>(s.counts[b]));
    w.f64s(bin_rec(s, b), rec_size(s.L));
  }
  for (int q = 0; q <= maxlev; ++q) {
    if ((s.mask >> q & 1u) == 0) continue;
    w.u64(static_cast<std::uint64_t>(s.node_count[q]));
    w.f64s(s.node[q], rec_size(node_levels(s, q)));
  }
}

Status inconsistent() { return make_status(Fault::bad_input, Form::line, "Inconsistent saved stream state"); }
Status truncated() { return make_status(Fault::bad_input, Form::line, "Truncated saved stream state"); }

}  // namespace

std::size_t Stream::saved_size() const noexcept {
  if (st_ == nullptr) return 0;
  flush(*st_);
  Writer w{nullptr, 0};
  write_state(*st_, w);
  return w.n;
}

Status Stream::save(unsigned char *buf, std::size_t size) const noexcept {
  const Status st = status();
  if (!st.ok()) return st;
  if (buf == nullptr || size < saved_size())
    return make_status(Fault::bad_input, Form::line, "The buffer is too small for the state");
  Writer w{buf, 0};
  write_state(*st_, w);
  return ok_status();
}

Status Stream::save(std::FILE *out) const noexcept {
  const Status st = status();
  if (!st.ok()) return st;
  const std::size_t n = saved_size();
  auto *buf = allocate_array<unsigned char>(n);
  if (buf == nullptr) return no_memory();
  Writer w{buf, 0};
  write_state(*st_, w);
  const bool good = std::fwrite(buf, 1, n, out) == n && std::fflush(out) == 0;
  release(buf);
  if (!good) return make_status(Fault::write_error, Form::exiting, "Could not write the state");
  return ok_status();
}

// Every count is checked against what the bytes can hold before anything
// is allocated, and the counts against each other: a state loaded is one
// that adding and merging could have made, as far as its counts tell.
Status Stream::load(const unsigned char *buf, std::size_t size, Stream *out) {
  if (buf == nullptr || size < sizeof magic || std::memcmp(buf, magic, sizeof magic) != 0)
    return make_status(Fault::bad_input, Form::line, "Not a saved stream state");
  Reader r{buf, size, sizeof magic};
  const std::uint32_t ver = r.u32();
  if (r.short_read) return truncated();
  if (ver != version)
    return make_status(Fault::bad_input, Form::line, "Saved stream state of an unknown version %u", ver);
  StreamSettings set;
  set.JACK = static_cast<int>(r.u32());
  const std::uint32_t flags = r.u32();
  set.levels = (flags & 1u) != 0;
  set.N = r.f64();
  set.M = r.f64();
  set.NE = r.f64();
  set.beta = r.f64();
  set.binw = r.i64();
  const std::int64_t binw = r.i64(), pairs = r.i64(), nbins = r.i64(), in_bin = r.i64();
  const std::uint64_t mask = r.u64();
  if (r.short_read) return truncated();
  if (flags > 1u || set.JACK < 1 || set.binw < 0 || binw < 1 || pairs < 0 || nbins < 0 || in_bin < 0 || in_bin >= binw)
    return inconsistent();
  if (set.binw > 0 && binw != set.binw) return inconsistent();
  if (binw > std::int64_t{1} << 62) return inconsistent();  // wider than a count can double to
  if (set.binw == 0 && ((binw & (binw - 1)) != 0 || nbins >= 2L * set.JACK * 16)) return inconsistent();
  const int L = levels_of(set, binw);
  const int K = levels_below(binw);
  if (mask >> (K + 1) != 0 || (set.binw == 0 && mask >> K != 0)) return inconsistent();
  const std::size_t rec_bytes = 8 * static_cast<std::size_t>(rec_size(L) + 1);
  const std::size_t left = size - r.n;
  if (static_cast<std::uint64_t>(nbins) > left / rec_bytes) return truncated();
  State *s = new_state(set);
  if (s == nullptr) return no_memory();
  s->binw = static_cast<long>(binw);
  s->L = L;
  s->in_bin = in_bin;
  s->mask = mask;
  r.f64s(s->seq, nterms);
  if (!ensure_nodes(*s) || !reserve(*s, nbins > 0 ? static_cast<long>(nbins) : 1)) {
    free_state(s);
    return no_memory();
  }
  bool good = true;
  std::int64_t total = 0;
  for (long b = 0; b < nbins && good; ++b) {
    const std::int64_t c = r.i64();
    if (c < 1 || c > INT64_MAX - total) {
      good = false;
      break;
    }
    total += c;
    s->counts[b] = c;
    r.f64s(bin_rec(*s, b), rec_size(L));
  }
  s->nbins = static_cast<long>(nbins);
  std::int64_t partial = 0;
  for (int q = 0; q <= K && good; ++q) {
    if ((mask >> q & 1u) == 0) continue;
    if (!node_room(*s, q)) {
      free_state(s);
      return no_memory();
    }
    const std::int64_t c = r.i64();
    if (c < 1 || c > binw - partial) {
      good = false;
      break;
    }
    partial += c;
    s->node_count[q] = c;
    r.f64s(s->node[q], rec_size(node_levels(*s, q)));
  }
  if (r.short_read) {
    free_state(s);
    return truncated();
  }
  if (!good || partial != in_bin || total > INT64_MAX - partial || total + partial != pairs ||
      r.n != size) {
    free_state(s);
    return inconsistent();
  }
  s->pairs = pairs;
  *out = Stream();
  out->st_ = s;
  return ok_status();
}

Status Stream::load(std::FILE *in, Stream *out) {
  std::size_t cap = 1 << 16, n = 0;
  auto *buf = allocate_array<unsigned char>(cap);
  if (buf == nullptr) return no_memory();
  for (;;) {
    if (n == cap) {
      auto *bigger = allocate_array<unsigned char>(2 * cap);
      if (bigger == nullptr) {
        release(buf);
        return no_memory();
      }
      std::memcpy(bigger, buf, n);
      release(buf);
      buf = bigger;
      cap *= 2;
    }
    const std::size_t got = std::fread(buf + n, 1, cap - n, in);
    n += got;
    if (got == 0) break;
  }
  if (std::ferror(in)) {
    release(buf);
    return make_status(Fault::read_error, Form::exiting, "Could not read the state file");
  }
  const Status st = load(buf, n, out);
  release(buf);
  return st;
}

}  // namespace rova
