#!/usr/bin/python3
"""What a user might write instead of jackstat: numpy, O(N) whatever JACK is.

Reads the (E, O) pairs with np.loadtxt, forms the nine moment sums per
group, and takes each group's complement as the grand total minus the
group's own sum.  That rounds differently from jackstat, which adds every
point into every complement one by one, so the last digits may differ.

Usage: jackstat_numpy.py [-j JACK] [-d maxdat] [file]   (stdin without file)
"""
import sys

import numpy as np


def main(argv):
    jack, maxdat, path = 10, 100000, None
    args = iter(argv[1:])
    for a in args:
        if a == "-j":
            jack = int(next(args))
        elif a == "-d":
            maxdat = int(next(args))
        else:
            path = a
    data = np.loadtxt(path if path else sys.stdin, max_rows=maxdat, ndmin=2)
    binw = len(data) // jack
    if binw < 1:
        sys.exit("jackstat_numpy.py: too few data for %d groups" % jack)
    e = data[: jack * binw, 0].reshape(jack, binw)
    o = data[: jack * binw, 1].reshape(jack, binw)
    o2, e2 = o * o, e * e
    o4, e4 = o * o2 * o, e2 * e * e
    terms = np.stack([o, o2, o4, e, e2, e4, o * e, o2 * e, o4 * e])
    block = terms.sum(axis=2)                      # (9, jack)
    comp = (block.sum(axis=1, keepdims=True) - block) / ((jack - 1) * binw)
    O1, O2, O4, E1, E2, E4, OE, O2E, O4E = comp
    chi, cv = O2 - O1 * O1, E2 - E1 * E1
    per_group = [E1, cv, O1, chi, O4 / (O2 * O2),
                 (O2 * O4E + O4 * (O2 * E1 - 2.0 * O2E)) / (O2 * O2 * O2),
                 E1 - OE / O1, E1 - O2E / O2, E4 / (E2 * E2),
                 (OE - E1 * O1) / np.sqrt(cv * chi)]
    out = ["1"]
    for x in per_group:
        m = x.mean()
        out.append("%.15g %.15g" % (m, np.sqrt(((x - m) ** 2).sum())))
    print("  ".join(out))


if __name__ == "__main__":
    main(sys.argv)
