#!/usr/bin/python3
"""jackmulti -P's work in numpy, single-threaded: the peer of bench/jackmulti_scale.sh.

    jackmulti_numpy.py JACK NE LIST BETA FILE [BETA FILE ...]

LIST is FROM:TO:STEP.  The same computation as `jackmulti -j JACK -e NE -n NE
-m NE -P -B LIST`, written as a careful numpy user would: every run read and
cut to JACK groups of n//JACK pairs, the runs pooled by group into a
histogram over the distinct energies (counts and the sums of O, O^2, O^4 per
energy), then for the whole sample and every jackknife complement its own
free energies by Newton's method on MBAR's convex objective (f_0 = 0, the
Hessian by numpy.linalg.eigh, a backtracking line search; the whole
sample from thermodynamic integration of the runs' mean energies, the
complements from the whole sample's solution), the weighted averages at every
beta' of E, CV, O, CHI and BC, their jackknife errors, and the peaks of CV
and CHI on the grid refined by a parabola through the best value and its
neighbours, in every slot.  Prints one line per beta' (beta', E, dE, CV,
dCV; as jackstat, the mean of the complements' values and its error) and the
two peaks, then "# time" lines to standard error.
"""
import os
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np  # noqa: E402


def logsumexp(a, axis):
    m = np.max(a, axis=axis, keepdims=True)
    return (m + np.log(np.sum(np.exp(a - m), axis=axis, keepdims=True))).squeeze(axis)


def solve(beta, n, E, c, f, tol=1e-12):
    """MBAR's free energies for counts c at energies E, runs at beta with n pairs."""
    keep = c > 0
    E, c = E[keep], c[keep]
    logn = np.log(n)
    u = -np.outer(E, beta)  # L x R

    def objective(f):
        a = u + (logn + f)
        lnD = logsumexp(a, axis=1)
        return float(c @ lnD - n @ f), a, lnD

    F, a, lnD = objective(f)
    for _ in range(100):
        p = np.exp(a - lnD[:, None])  # n_s exp(f_s - beta_s E)/D
        A = c @ p
        G = A - n
        cp = p * c[:, None]
        H = np.diag(A) - p.T @ cp
        step = np.zeros_like(f)
        # H by its eigen-decomposition, nearly flat directions held off.
        lam, V = np.linalg.eigh(H[1:, 1:])
        lam = np.maximum(lam, 1e-12 * max(lam.max(), 1e-300))
        step[1:] = V @ ((V.T @ -G[1:]) / lam)
        t = 1.0
        while True:
            trial = f + t * step
            Ft, at, lnDt = objective(trial)
            # (F is a large sum: its rounding is allowed for.)
            if Ft <= F + 1e-4 * t * (G @ step) + 1e-13 * abs(F) or t < 1e-10:
                break
            t *= 0.5
        f, F, a, lnD = trial, Ft, at, lnDt
        # The residual of the self-consistent equations.
        lS = logsumexp(np.log(c)[:, None] + u - lnD[:, None], axis=0)
        r = -(f + lS)
        r -= r[0]
        if np.max(np.abs(r)) < tol * max(1.0, np.max(np.abs(f))):
            break
    return f - f[0]


def log_denominators(beta, n, E, f):
    return logsumexp(-np.outer(E, beta) + (np.log(n) + f), axis=1)


def main():
    t0 = time.perf_counter()
    jack, ne = int(sys.argv[1]), float(sys.argv[2])
    lo, hi, st = (float(x) for x in sys.argv[3].split(":"))
    values = lo + st * np.arange(int(np.floor((hi - lo) / st + 0.5)) + 1)
    words = sys.argv[4:]
    betas = np.array([float(b) for b in words[0::2]])
    files = words[1::2]
    R = len(files)
    runs = []
    for name in files:
        with open(name) as fh:
            x = np.array(fh.read().split(), dtype=float)
        e, o = x[0::2], x[1::2]
        binw = len(e) // jack
        runs.append((e[: jack * binw], o[: jack * binw], binw))
    levels = np.unique(np.concatenate([r[0] for r in runs]))
    L = len(levels)
    # Per group: counts and sums of O, O^2, O^4 per level.
    cnt = np.zeros((jack, L))
    s1 = np.zeros((jack, L))
    s2 = np.zeros((jack, L))
    s4 = np.zeros((jack, L))
    for e, o, binw in runs:
        idx = np.searchsorted(levels, e)
        grp = np.repeat(np.arange(jack), binw)
        np.add.at(cnt, (grp, idx), 1.0)
        np.add.at(s1, (grp, idx), o)
        np.add.at(s2, (grp, idx), o * o)
        np.add.at(s4, (grp, idx), o ** 4)
    t_read = time.perf_counter()
    size = np.array([jack * r[2] for r in runs], dtype=float)
    csize = np.array([(jack - 1) * r[2] for r in runs], dtype=float)
    tot = [a.sum(axis=0) for a in (cnt, s1, s2, s4)]
    slots = []
    # The start: thermodynamic integration of the runs' mean energies in
    # order of beta (df/dbeta = <E>), f(b') - f(b) = (b' - b)(<E>_b + <E>_b')/2.
    order = np.argsort(betas, kind="stable")
    means = np.array([r[0].mean() for r in runs])
    start = np.zeros(R)
    for a, b in zip(order[:-1], order[1:]):
        start[b] = start[a] + (betas[b] - betas[a]) * 0.5 * (means[a] + means[b])
    f0 = solve(betas, size, levels, tot[0], start - start[0])
    slots.append((tot, log_denominators(betas, size, levels, f0)))
    for k in range(jack):
        sums = [t - a[k] for t, a in zip(tot, (cnt, s1, s2, s4))]
        fk = solve(betas, csize, levels, sums[0], f0.copy())
        slots.append((sums, log_denominators(betas, csize, levels, fk)))
    t_solve = time.perf_counter()
    # The curve: per slot, per beta'.
    nv = len(values)
    est = np.zeros((jack + 1, nv, 5))
    for k, ((c, o1, o2, o4), lnD) in enumerate(slots):
        x = -np.outer(values, levels) - lnD[None, :]
        x = np.where(c[None, :] > 0, x, -np.inf)
        w = np.exp(x - np.max(x, axis=1, keepdims=True))
        W = w @ c
        e1 = (w @ (c * levels)) / W
        e2 = (w @ (c * levels ** 2)) / W
        m1 = (w @ o1) / W
        m2 = (w @ o2) / W
        m4 = (w @ o4) / W
        est[k, :, 0] = e1 / ne
        est[k, :, 1] = (e2 - e1 * e1) * values * values / ne
        est[k, :, 2] = m1 / ne
        est[k, :, 3] = (m2 - m1 * m1) / ne
        est[k, :, 4] = m4 / (m2 * m2)
    comp = est[1:]
    mean = comp.mean(axis=0)
    err = np.sqrt(((comp - mean) ** 2).sum(axis=0))

    def peak(curve):
        i = int(np.argmax(curve))
        if i == 0 or i == nv - 1:
            return np.nan, np.nan
        y0, y1, y2 = curve[i - 1], curve[i], curve[i + 1]
        d = (y0 - y2) / (2.0 * (y0 - 2.0 * y1 + y2))
        return values[i] + d * st, y1 - 0.25 * (y0 - y2) * d

    lines = []
    for i in range(nv):
        lines.append("%.6g  %.15g %.3g  %.15g %.3g" % (values[i], mean[i, 0], err[i, 0],
                                                       mean[i, 1], err[i, 1]))
    for col, name in ((1, "CV "), (3, "CHI")):
        at, mx = peak(est[0, :, col])
        pk = np.array([peak(est[k, :, col]) for k in range(1, jack + 1)])
        dat = np.sqrt(((pk[:, 0] - pk[:, 0].mean()) ** 2).sum())
        dmx = np.sqrt(((pk[:, 1] - pk[:, 1].mean()) ** 2).sum())
        lines.append("# peak %s beta= %.12g %.3g  max= %.12g %.3g" % (name, at, dat, mx, dmx))
    print("\n".join(lines))
    t_end = time.perf_counter()
    print("# time read %.3f s, solves %.3f s, curve %.3f s (%d runs, %d levels)"
          % (t_read - t0, t_solve - t_read, t_end - t_solve, R, L), file=sys.stderr)


main()
