// The Gamma method of U. Wolff, "Monte Carlo errors with less errors",
// Comput. Phys. Commun. 156 (2004) 143, for the ten estimators of jackstat.
//
// Each estimator F is a function of the means a_alpha of nine primary
// series.  Linearised about the full-sample means, its fluctuation at
// pair i is f_i = sum_alpha dF/da_alpha (a_alpha,i - abar_alpha) (eq. (37)
// of the paper), and the autocorrelation function of that one series,
// Gamma(t), gives the error of F with its autocorrelations counted.
//
// f is not stored: it is formed again from the pairs, block by block,
// whenever a pass needs it.  Beyond the sample the memory is a few blocks,
// and for a long memory the means of bins of at least two pairs, so at
// most half a double per pair for each estimator that has one.
//
// analyse runs the three stages: the linearisation (linearise.cpp), the
// short memories on direct sums of the pairs, and the long memories on
// bins; the passes they share are in lags.cpp, bins.cpp and transform.cpp,
// the window and the result in window.cpp.
#include <cmath>
#include <limits>

#include "jacktau.h"
#include "kernels.h"
#include "memory.h"
#include "parallel.h"
#include "passes.h"

namespace tau {

using namespace detail;

namespace {

// A guess of the autocorrelation time in Gamma(0..T) of a series whose lag
// unit is b pairs, in pairs, as if it decayed exponentially: -bT/ln
// rho(T); 1e300 when rho(T) has not decayed at all, 0 when it has
// vanished.
double guess_time(const double *gamma, long T, long b) {
  const double rho = gamma[T] / gamma[0];
  if (rho >= 1.0) return 1e300;
  if (!(rho > 0.0)) return 0.0;
  return -static_cast<double>(T * b) / std::log(rho);
}

// A pass over the pairs for nk estimators at once, split over the threads
// of x into runs of consecutive estimators, each run its own pass:
// pass(first, count) for the estimators first .. first+count-1.  Every
// estimator's sums are formed from its own projection alone, in the
// order of the pairs, so the split changes no bit; one thread makes the
// one pass of all of them.
template <class Pass>
rova::Status split_pass(const rova::Execution &x, int nk, Pass &&pass) {
  const int parts = rova::workers_for(x, nk);
  if (parts <= 1) return pass(0, nk) ? rova::ok_status() : rova::no_memory();
  return rova::for_each_item(x, parts, [&](long part, const rova::Run &) {
    const int from = static_cast<int>(part * nk / parts);
    const int to = static_cast<int>((part + 1) * nk / parts);
    return pass(from, to - from) ? rova::ok_status() : rova::no_memory();
  });
}

// What the stages of analyse hand on: the estimators with a finite value
// and gradient (todo, with their projections), and of those the ones
// still without a result (left, -1 once done), each with its guessed
// autocorrelation time and, where known, the Gamma(0) of its pairs.
struct Plan {
  Projection pr[nest];
  int todo[nest];
  int ntodo;
  int left[nest];
  int nleft;
  double guess[nest];
  double g0s[nest];
  bool known[nest];
  bool pairs[nest];  // to be analysed on the pairs, not on bins
};

// Stage 1, the linearisation: the means of the primaries, the ten values
// at them and their gradients, and the projection of each estimator that
// is finite there; the others keep nan in every column.
rova::Status linearise(const Settings &st, const Sample &smp, Study *a, Plan *plan) {
  const rova::Status got = primaries(st, smp, &a->p);
  if (!got.ok()) return got;
  double value[nest];
  values(st, a->p.means, value);
  double grad[nest][nprim];
  gradient(st, a->p.means, grad);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  plan->ntodo = 0;
  plan->nleft = 0;
  for (int k = 0; k < nest; ++k) {
    Result &r = a->r[k];
    r = {value[k], nan, nan, nan, nan, 0, false, true, 1, false};
    bool finite = std::isfinite(value[k]);
    for (int m = 0; m < nprim; ++m) finite = finite && std::isfinite(grad[k][m]);
    if (!finite) continue;
    a->pr[k] = plan->pr[plan->ntodo] = projection(a->p, grad[k]);
    plan->todo[plan->ntodo++] = k;
  }
  return rova::ok_status();
}

// Stage 2, the short memories.  A first look at the first pairs: an
// estimator whose Gamma(3)/Gamma(0) there is above 0.1 has a memory too
// long for its window to end by lag 3 (the exponential time is above 1.3,
// tau_int above 1), and goes straight to stage 3 with the time guessed
// there; the others get Gamma(0..3) of all pairs in one pass of direct
// sums, where most series without memory have their window.  Those
// without one go on to stage 3 with a time guessed from
// Gamma(3)/Gamma(0).
rova::Status short_memories(const rova::Execution &x, const Sample &smp, double S, Study *a,
                            Plan *plan) {
  const Primaries &p = a->p;
  const long n = smp.n;
  const long half = n / 2;
  const long T1 = first_lags - 1 < n - 1 ? first_lags - 1 : n - 1;
  constexpr long look = 65536;
  const int ntodo = plan->ntodo;
  bool routed[nest] = {};
  if (n > look && T1 == 3) {
    double probe[nest][first_lags];
    double *ps[nest];
    for (int j = 0; j < ntodo; ++j) ps[j] = probe[j];
    if (ntodo > 0) {
      const rova::Status got = split_pass(x, ntodo, [&](int from, int count) {
        return lag_sums(p, plan->pr + from, count, smp, look, T1, ps + from);
      });
      if (!got.ok()) return got;
    }
    for (int j = 0; j < ntodo; ++j) {
      double g[first_lags];
      for (long t = 0; t <= T1; ++t) g[t] = probe[j][t] / static_cast<double>(look - t);
      if (std::isfinite(g[0]) && g[0] > 0.0 && g[3] / g[0] > 0.1) {
        routed[j] = true;
        plan->guess[plan->nleft] = guess_time(g, T1, 1);
        plan->known[plan->nleft] = false;
        plan->pairs[plan->nleft] = false;
        plan->left[plan->nleft++] = j;
      }
    }
  }
  double first[nest][first_lags];
  double *sums[nest];
  Projection pr1[nest];
  int in1[nest], n1 = 0;
  for (int j = 0; j < ntodo; ++j)
    if (!routed[j]) {
      in1[n1] = j;
      pr1[n1] = plan->pr[j];
      sums[n1] = first[n1];
      ++n1;
    }
  if (n1 > 0) {
    const rova::Status got = split_pass(x, n1, [&](int from, int count) {
      return lag_sums(p, pr1 + from, count, smp, n, T1, sums + from);
    });
    if (!got.ok()) return got;
  }

  for (int q = 0; q < n1; ++q) {
    const int j = in1[q];
    const int k = plan->todo[j];
    Result &r = a->r[k];
    const double g0 = first[q][0] / static_cast<double>(n);
    if (!std::isfinite(g0)) continue;
    r.finite = true;
    if (g0 == 0.0) {
      // No fluctuation at all.
      r.error = r.derror = r.dtau = 0.0;
      r.tau = 0.5;
      r.W = 0;
      if ((a->gamma[k] = doubles(1)) == nullptr) return rova::no_memory();
      a->gamma[k][0] = 0.0;
      a->lags[k] = 0;
      continue;
    }
    double *gamma = doubles(T1 + 1);
    if (gamma == nullptr) return rova::no_memory();
    for (long t = 0; t <= T1; ++t) gamma[t] = first[q][t] / static_cast<double>(n - t);
    const long Tw = T1 < half ? T1 : half;
    const Window w = choose_window(gamma, Tw, 1, gamma[0], n, S, T1 >= half);
    if (w.kind == Window::wolff || w.kind == Window::geyer || T1 >= half) {
      finish(gamma, T1, w.kind != Window::none ? w.W : half, n, &r);
      r.windowed = w.kind != Window::none;
      r.geyer = w.kind == Window::geyer;
      a->gamma[k] = gamma;
      a->lags[k] = T1;
      continue;
    }
    // No window by lag 3, or Geyer's sums still positive there: an
    // alternating Gamma stays with the pairs, which bins would blur.
    const double rho = T1 == 3 ? gamma[3] / gamma[0] : 1.0;
    const int i = plan->nleft++;
    plan->pairs[i] = w.kind == Window::longer;
    plan->guess[i] = T1 == 3 && rho > 0.0 ? guess_time(gamma, T1, 1) : 1.0;
    plan->g0s[i] = g0;
    plan->known[i] = true;
    plan->left[i] = j;
    free_doubles(gamma);
  }
  return rova::ok_status();
}

// One try of stage 3 for one estimator: bins of b pairs, T lags of them.
struct Try {
  long b, T;
};

// Bins up to bmax pairs wide.
Try try_for(double guess, long bmax, long n) {
  long b = 1;
  while (static_cast<double>(2 * b) <= guess && 4 * b * 64 <= n && 2 * b <= bmax) b *= 2;
  const long halfm = (n / b) / 2;
  // Lags for a dozen guessed times, at least 63.
  long T = 63;
  while (T < halfm && static_cast<double>(T * b) < 12.0 * guess) T = 2 * T + 1;
  if (T > halfm) T = halfm;
  return {b, T};
}

// Gamma(0..T) of the bins of one estimator on its own: from its stored
// bin means, or in a run too short for bins from blocks of the pairs.
rova::Status gamma_alone(const Primaries &p, const Projection &pr, const Sample &smp,
                         const Try &tr, double *gamma) {
  if (tr.b == 1) return gamma_fft(p, pr, smp, tr.T, gamma);
  const long m = p.n / tr.b;
  double *x = doubles(m);
  if (x == nullptr) return rova::no_memory();
  rova::Status got = bin_means(p, pr, smp, tr.b, x);
  if (got.ok()) got = gamma_series(x, m, tr.T, gamma);
  free_doubles(x);
  return got;
}

// Stage 3, the long memories: the Gamma method on the means of bins of b
// pairs, b the largest power of two up to the guessed autocorrelation
// time, so that the window still spans many bins; the window criterion
// is taken in units of the pairs (window_of_bins), so the bins choose the
// window the pairs would choose, to a bin.  A try that finds no window
// guesses again from its longest lag and at least doubles the guess, so
// bins and lags grow until the window is found or the lags reach half the
// run.  The tries that need at most 127 lags of their bins are made
// together, in one pass over the pairs that keeps no more of the bins
// than their lags need (bin_lags); the others keep their bins (bin_means)
// or, in a run too short for bins, correlate blocks of the pairs
// (gamma_fft).
rova::Status long_memories(const rova::Execution &x, const Sample &smp, double S, Study *a,
                           Plan *plan) {
  const Primaries &p = a->p;
  const long n = smp.n;
  const long half = n / 2;
  for (int i = 0; i < plan->nleft; ++i)
    if (plan->guess[i] < 4.0) plan->guess[i] = 4.0;
  for (;;) {
    int in[nest], nin = 0;  // the tries of the common pass
    Try tries[nest];
    Projection prs[nest];
    double *gs[nest];
    long bq[nest], Tq[nest];
    bool any = false, ok = true;
    for (int i = 0; i < plan->nleft; ++i) {
      if (plan->left[i] < 0) continue;
      any = true;
      tries[i] = try_for(plan->guess[i], plan->pairs[i] ? 1 : n, n);
      if (tries[i].b > 1 && tries[i].T <= 127) {
        in[nin] = i;
        prs[nin] = plan->pr[plan->left[i]];
        bq[nin] = tries[i].b;
        Tq[nin] = tries[i].T;
        ok = (gs[nin] = doubles(tries[i].T + 1)) != nullptr && ok;
        ++nin;
      }
    }
    if (!any) break;
    double g0q[nest];
    if (ok && nin > 0)
      ok = split_pass(x, nin, [&](int from, int count) {
             return bin_lags(p, prs + from, count, smp, bq + from, Tq + from, gs + from,
                             g0q + from);
           }).ok();
    if (!ok) {
      for (int q = 0; q < nin; ++q) free_doubles(gs[q]);
      return rova::no_memory();
    }
    for (int q = 0; q < nin; ++q)
      if (!plan->known[in[q]]) {
        plan->g0s[in[q]] = g0q[q];
        plan->known[in[q]] = true;
      }

    // Every estimator left is an item of its own: its Gamma from the
    // common pass or its own, its window and its result, written to its
    // own slots of plan and a.
    int slot[nest];
    bool taken[nest];  // the item has run (and owns its Gamma from the common pass)
    for (int i = 0, q = 0; i < plan->nleft; ++i) {
      slot[i] = -1;
      taken[i] = false;
      if (plan->left[i] >= 0 && q < nin && in[q] == i) slot[i] = q++;
    }
    const rova::Status got = rova::for_each_item(x, plan->nleft, [&](long item, const rova::Run &) {
      const int i = static_cast<int>(item);
      taken[i] = true;
      if (plan->left[i] < 0) return rova::ok_status();
      const int j = plan->left[i];
      const int k = plan->todo[j];
      Result &r = a->r[k];
      const long b = tries[i].b, T = tries[i].T, m = n / b, halfm = m / 2;
      double *gamma;
      if (slot[i] >= 0) {
        gamma = gs[slot[i]];
      } else {
        if (!plan->known[i]) {
          double g[1];
          const rova::Status direct = gamma_direct(p, plan->pr[j], smp, 0, g);
          if (!direct.ok()) return direct;
          plan->g0s[i] = g[0];
          plan->known[i] = true;
        }
        gamma = doubles(T + 1);
        const rova::Status alone =
            gamma == nullptr ? rova::no_memory() : gamma_alone(p, plan->pr[j], smp, tries[i], gamma);
        if (!alone.ok()) {
          free_doubles(gamma);
          return alone;
        }
      }
      const double g0 = plan->g0s[i];
      r.finite = std::isfinite(g0);
      if (!r.finite) {
        free_doubles(gamma);
        plan->left[i] = -1;
        return rova::ok_status();
      }
      const Window w = choose_window(gamma, T, b, b > 1 ? g0 : gamma[0], n, S, T >= halfm);
      if (w.kind == Window::distorted) {
        plan->pairs[i] = true;
        free_doubles(gamma);
        return rova::ok_status();
      }
      if (w.kind == Window::wolff || w.kind == Window::geyer || T >= halfm) {
        const long W = w.kind == Window::wolff || w.kind == Window::geyer ? w.W : 0;
        r.windowed = W > 0 || w.kind == Window::geyer;
        r.geyer = w.kind == Window::geyer;
        if (b > 1)
          finish_binned(gamma, T, r.windowed ? W : halfm, m, b, g0, n, &r);
        else
          finish(gamma, T, r.windowed ? W : half, n, &r);
        a->gamma[k] = gamma;
        a->lags[k] = T;
        plan->left[i] = -1;
        return rova::ok_status();
      }
      const double g = guess_time(gamma, T, b);
      plan->guess[i] = g > 2.0 * plan->guess[i] ? g : 2.0 * plan->guess[i];
      free_doubles(gamma);
      return rova::ok_status();
    });
    if (!got.ok()) {
      // Items after a failure may not have run.
      for (int i = 0; i < plan->nleft; ++i)
        if (slot[i] >= 0 && !taken[i]) free_doubles(gs[slot[i]]);
      return got;
    }
  }
  return rova::ok_status();
}

}  // namespace

rova::Status check_window_factor(double S) {
  if (!(std::isfinite(S) && S > 0))
    return rova::make_status(rova::Fault::settings, rova::Form::exiting,
                             "The window factor -S must be a positive number.");
  // Far from Wolff's 1 to 2 the noise term of the criterion, S tau_int /
  // sqrt(W n), can end the window at its first lags however large S is,
  // and a tiny S ends it there too: the results would look precise and
  // be wrong.
  if (S < min_window_factor || S > max_window_factor)
    return rova::make_status(
        rova::Fault::settings, rova::Form::exiting,
        "The window factor -S must be from 0.2 to 20 (U. Wolff recommends 1 to 2).");
  return rova::ok_status();
}

rova::Status analyse(const Settings &st, const Sample &smp, double S, Study *a,
                     const rova::Execution &x) {
  for (int k = 0; k < nest; ++k) {
    a->gamma[k] = nullptr;
    a->lags[k] = -1;
  }
  Plan plan;
  rova::Status got = linearise(st, smp, a, &plan);
  if (got.ok()) got = short_memories(x, smp, S, a, &plan);
  if (got.ok()) got = long_memories(x, smp, S, a, &plan);
  if (!got.ok()) release(a);
  return got;
}

void release(Study *a) {
  for (int k = 0; k < nest; ++k) {
    free_doubles(a->gamma[k]);
    a->gamma[k] = nullptr;
  }
}

int suggested_groups(const Result r[nest], long ndat, int *worst) {
  double tmax = 0.5;
  *worst = -1;
  for (int k = 0; k < nest; ++k) {
    if (!r[k].finite || !std::isfinite(r[k].tau)) continue;
    if (*worst < 0 || r[k].tau > tmax) {
      tmax = r[k].tau;
      *worst = k;
    }
  }
  if (tmax < 0.5) tmax = 0.5;
  const double groups = std::floor(static_cast<double>(ndat) / (20.0 * tmax));
  if (groups >= 100.0) return 100;
  if (groups < 2.0) return 2;
  return static_cast<int>(groups);
}

}  // namespace tau

