#!/usr/bin/python3
"""Runs of a Gaussian model with continuous energies, for jackmulti's benchmarks.

    gaussian_runs.py DIR RUNS PAIRS [SIGMA] [BETA_LO] [BETA_HI] [SEED]

The density of states exp(-E^2/(2 sigma^2)) gives at beta the energies
E ~ N(-beta sigma^2, sigma^2) and the free energies f(beta) = -beta^2 sigma^2 / 2
(up to a constant), so every pair has its own energy.  The observable is
|E + 3 sigma z| with z standard normal.  Writes DIR/g-BETA.txt for RUNS
betas evenly spaced in [BETA_LO, BETA_HI], one pair a line, and prints
"BETA FILE" for each run on one line.
"""
import sys

import numpy as np

def main():
    out, runs, pairs = sys.argv[1], int(sys.argv[2]), int(float(sys.argv[3]))
    sigma = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    lo = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
    hi = float(sys.argv[6]) if len(sys.argv) > 6 else 1.0
    rng = np.random.default_rng(int(sys.argv[7]) if len(sys.argv) > 7 else 1)
    words = []
    for k in range(runs):
        beta = lo + (hi - lo) * k / max(runs - 1, 1)
        e = rng.normal(-beta * sigma * sigma, sigma, pairs)
        o = np.abs(e + 3.0 * sigma * rng.normal(0.0, 1.0, pairs))
        name = "%s/g-%.6f.txt" % (out, beta)
        np.savetxt(name, np.column_stack((e, o)), fmt="%.17g")
        words.append("%.6f %s" % (beta, name))
    print(" ".join(words))

main()
