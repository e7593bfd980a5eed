// Gamma(t) in the frequency domain, O(n log B) for T < B lags, with the
// transforms of kissfft (kissfft.hh of Debian's libkissfft-dev).
#include <complex>
#include <cstring>
#include <new>

#include <kissfft/kissfft.hh>

#include "jacktau.h"
#include "kernels.h"
#include "memory.h"
#include "passes.h"

namespace tau {
namespace detail {

// Blocks of B pairs, B a power of two above T, each zero-padded to 2B.  For
// t < B every product f_i f_{i+t} with i in block k has its partner in
// block k or k+1, and the circular correlation of block k (padded) with
// blocks k and k+1 holds exactly those products at lag t.  In the
// frequency domain that is conj(X_k) (X_k + (-1)^m X_{k+1}), X_k the
// transform of padded block k (the shift by B multiplies by (-1)^m), so
// one forward transform per block and one inverse transform in the end.
namespace {

// The buffers of correlate_blocks, all from the allocation path.
struct Transform {
  double *x;
  std::complex<double> *packed, *prev, *cur, *acc, *out;
};

void release(const Transform &tr) {
  free_doubles(tr.x);
  rova::release(tr.packed);
  rova::release(tr.prev);
  rova::release(tr.cur);
  rova::release(tr.acc);
  rova::release(tr.out);
}

void correlate_with(long n, long T, long B, const kissfft<double> &forward,
                    const kissfft<double> &inverse, Fill fill, const void *ctx,
                    const Transform &tr, double *gamma) {
  using cpx = std::complex<double>;
  const std::size_t nb = static_cast<std::size_t>(B);
  double *x = tr.x;
  cpx *packed = tr.packed, *prev = tr.prev, *cur = tr.cur, *acc = tr.acc, *out = tr.out;

  // acc[m] += conj(a[m]) (a[m] + (-1)^m b[m]) for m = 0..B.
  auto add = [&](const cpx *a, const cpx *b) {
    for (std::size_t m = 0; m <= nb; ++m) {
      const double yr = (m & 1) ? a[m].real() - b[m].real() : a[m].real() + b[m].real();
      const double yi = (m & 1) ? a[m].imag() - b[m].imag() : a[m].imag() + b[m].imag();
      const double ar = a[m].real(), ai = a[m].imag();
      acc[m] = cpx(acc[m].real() + (ar * yr + ai * yi), acc[m].imag() + (ar * yi - ai * yr));
    }
  };

  const long nblocks = (n + B - 1) / B;
  for (long k = 0; k < nblocks; ++k) {
    const long s = k * B + 1;
    const long count = n - s + 1 < B ? n - s + 1 : B;
    fill(ctx, s, count, x);
    for (long j = count; j < 2 * B; ++j) x[j] = 0.0;
    forward.transform_real(x, packed);
    cur[0] = cpx(packed[0].real(), 0.0);
    cur[nb] = cpx(packed[0].imag(), 0.0);
    for (std::size_t m = 1; m < nb; ++m) cur[m] = packed[m];
    if (k > 0) add(prev, cur);
    std::swap(prev, cur);
  }
  for (std::size_t m = 0; m <= nb; ++m) cur[m] = cpx(0.0, 0.0);
  add(prev, cur);

  for (std::size_t m = 1; m < nb; ++m) acc[2 * nb - m] = std::conj(acc[m]);
  inverse.transform(acc, out);
  const double norm = static_cast<double>(2 * B);
  for (long t = 0; t <= T; ++t)
    gamma[t] = (out[t].real() / norm) / static_cast<double>(n - t);
}

}  // namespace

// kissfft keeps its twiddles in std::vector, whose refusal is an
// exception: it is caught here and reported like any refused block.
bool correlate_blocks(long n, long T, Fill fill, const void *ctx, double *gamma) {
  using cpx = std::complex<double>;
  long B = 2;
  while (B <= T) B *= 2;
  const std::size_t nb = static_cast<std::size_t>(B);
  const Transform tr{doubles(2 * B),
                     rova::allocate_array<cpx>(nb, true),
                     rova::allocate_array<cpx>(nb + 1, true),
                     rova::allocate_array<cpx>(nb + 1, true),
                     rova::allocate_array<cpx>(2 * nb, true),
                     rova::allocate_array<cpx>(2 * nb, true)};
  bool ok = tr.x != nullptr && tr.packed != nullptr && tr.prev != nullptr &&
            tr.cur != nullptr && tr.acc != nullptr && tr.out != nullptr;
  if (ok) {
    try {
      const kissfft<double> forward(nb, false);
      const kissfft<double> inverse(2 * nb, true);
      correlate_with(n, T, B, forward, inverse, fill, ctx, tr, gamma);
    } catch (const std::bad_alloc &) {
      ok = false;
    }
  }
  release(tr);
  return ok;
}

namespace {

// The f of one estimator, block by block.
struct Fluctuation {
  const Primaries &p;
  const Projection &pr;
  const Sample &smp;
  const Deviations &dv;
};

void fill_fluctuation(const void *ctx, long s, long count, double *x) {
  const Fluctuation &f = *static_cast<const Fluctuation *>(ctx);
  deviations_at(f.p, f.smp, f.dv, s, count);
  combine(f.pr, f.dv.d, count, x);
}

}  // namespace

}  // namespace detail

using namespace detail;

rova::Status gamma_fft(const Primaries &p, const Projection &pr, const Sample &smp, long T,
                       double *gamma) {
  long B = 2;
  while (B <= T) B *= 2;
  Deviations dv;
  if (!deviations_for(&pr, 1, B, &dv)) return rova::no_memory();
  const Fluctuation f{p, pr, smp, dv};
  const bool ok = correlate_blocks(p.n, T, fill_fluctuation, &f, gamma);
  release(dv);
  return ok ? rova::ok_status() : rova::no_memory();
}

}  // namespace tau

