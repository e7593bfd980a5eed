#!/usr/bin/python3
"""The specific heat of a Monte Carlo run reweighted over a range of beta',
with its jackknife errors and the peak, drawn with matplotlib.

    reweighted_cv.py RUN BETA FROM:TO:STEP [OUT.png] [--per-site SITES] [--jack J]

RUN is a sample file of "E O" pairs simulated at BETA (the total energy
first, as jackrew reads it); the picture goes to OUT.png (default
cv.png).  For the Ising example of the source tree:

    build/bin/ising -L 16 -b 0.43 -n 100000 -a wolff > run.txt
    PYTHONPATH=build/python examples/python/reweighted_cv.py run.txt 0.43 \\
        0.40:0.46:0.0025 doc/python-cv.png --per-site 256 --jack 20

matplotlib is needed here only; the module rova needs numpy alone.
"""
import argparse
import sys

import rova


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("run")
    p.add_argument("beta", type=float)
    p.add_argument("betas", help="jackrew's -B list, e.g. 0.40:0.46:0.0025")
    p.add_argument("out", nargs="?", default="cv.png")
    p.add_argument("--per-site", type=float, default=1.0, help="N, NE and M (lattice sites)")
    p.add_argument("--jack", type=int, default=20)
    p.add_argument("--maxdat", type=int, default=10_000_000)
    args = p.parse_args(argv)
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("reweighted_cv.py: needs matplotlib (Debian: python3-matplotlib)")

    e, o = rova.read(args.run, maxdat=args.maxdat)
    s = args.per_site
    r = rova.jackrew(e, o, args.beta, args.betas, jack=args.jack, n=s, m=s, ne=s, peaks=True)
    cv, dcv = r["CV"]
    peak = r.peaks["CV"]

    fig, ax = plt.subplots(figsize=(7.2, 4.5), dpi=100)
    ax.fill_between(r.betas, cv - dcv, cv + dcv, color="#1f77b4", alpha=0.25, lw=0,
                    label="jackknife error")
    ax.plot(r.betas, cv, color="#1f77b4", lw=1.5,
            label="CV, %d pairs at beta = %g" % (r.ndat, args.beta))
    ax.axvline(args.beta, color="grey", lw=0.8, ls=":")
    if peak.inside:
        ax.errorbar([peak.at], [peak.max], xerr=[peak.dat], yerr=[peak.dmax], fmt="o",
                    color="#d62728", capsize=3,
                    label="peak at %.5f +- %.5f: %.4f +- %.4f" % (
                        peak.at, peak.dat, peak.max, peak.dmax))
    ax.set_xlabel("beta'")
    ax.set_ylabel("CV per site" if s != 1.0 else "CV")
    ax.grid(alpha=0.4)
    ax.legend(loc="lower center")
    fig.tight_layout()
    fig.savefig(args.out)
    print("%s: CV at %d values of beta', peak at beta' = %.6f +- %.6f" % (
        args.out, len(r.betas), peak.at, peak.dat))


if __name__ == "__main__":
    main(sys.argv[1:])
