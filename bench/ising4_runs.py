#!/usr/bin/python3
"""Runs of the 4x4 Ising lattice drawn from its exact density of states.

    ising4_runs.py DIR RUNS PAIRS [BETA_LO] [BETA_HI] [SEED]

Every one of the 2^16 states enumerated (periodic lattice, E = -sum over
bonds of s_i s_j, the observable |M|); at each beta the pairs are drawn
independently with the exact Boltzmann probabilities, so the runs have no
autocorrelation and their free energies are known exactly.  Writes
DIR/i4-BETA.txt for RUNS betas evenly spaced in [BETA_LO, BETA_HI] and
prints "BETA FILE" for each on one line.
"""
import sys

import numpy as np

def states():
    s = ((np.arange(1 << 16)[:, None] >> np.arange(16)) & 1) * 2 - 1
    s = s.reshape(-1, 4, 4)
    e = -(s * np.roll(s, 1, axis=1)).sum(axis=(1, 2)) - (s * np.roll(s, 1, axis=2)).sum(axis=(1, 2))
    return e.astype(float), np.abs(s.sum(axis=(1, 2))).astype(float)

def main():
    out, runs, pairs = sys.argv[1], int(sys.argv[2]), int(float(sys.argv[3]))
    lo = float(sys.argv[4]) if len(sys.argv) > 4 else 0.1
    hi = float(sys.argv[5]) if len(sys.argv) > 5 else 1.0
    rng = np.random.default_rng(int(sys.argv[6]) if len(sys.argv) > 6 else 1)
    e, m = states()
    words = []
    for k in range(runs):
        beta = lo + (hi - lo) * k / max(runs - 1, 1)
        w = np.exp(-beta * (e - e.min()))
        pick = rng.choice(len(e), size=pairs, p=w / w.sum())
        name = "%s/i4-%.6f.txt" % (out, beta)
        np.savetxt(name, np.column_stack((e[pick], m[pick])), fmt="%d")
        words.append("%.6f %s" % (beta, name))
    print(" ".join(words))

main()
