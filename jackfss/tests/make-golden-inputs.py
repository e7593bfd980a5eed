#!/usr/bin/env python3
"""Writes the -J files of the golden cases of jackfss into the folder given:
c8..c64, peak lines of JACK = 4 drawn from known forms (CV peak position
0.440687 - 0.3/L, CV max 0.16 + 0.5 ln L, CHI max 0.9 L^1.75 (1 + 0.8/L)),
and x8..x32, files of jackmulti -X with the BC curves of both sets and one
crossing (beta 0.440687 + 0.05 L^-2.75, slope -0.5 L).  Every slot k moves
by a fixed pattern, the whole sample (k = 0) a little too."""
import math
import os
import sys

J = 4
PAT = [[0.3, 1, -1, 0.5, -0.5], [-0.2, -0.5, 1, -1, 0.5], [0.1, 0.5, 0.5, -1, 0],
       [-0.3, -1, 0, 0.5, 0.5]]
TITLE = "# beta' k E CV O CHI BC BCD LO LOD EC COV"


def peak_file(L, idx):
    pos = 0.440687 - 0.3 * L ** -1.0
    cvmax = 0.16 + 0.5 * math.log(L)
    chimax = 0.9 * L ** 1.75 * (1 + 0.8 / L)
    lines = [TITLE]
    for k in range(J + 1):
        s = PAT[idx][k]
        lines.append("# peak CV %d %.17g %.17g" % (k, pos + 2e-5 * s, cvmax + 0.003 * s))
    for k in range(J + 1):
        s = PAT[(idx + 1) % 4][k]
        lines.append("# peak CHI %d %.17g %.17g" % (k, pos - 0.2 / L + 1e-5 * s, chimax * (1 + 0.002 * s)))
    return "\n".join(lines) + "\n"


def crossing_file(L, idx):
    out = []
    for st in range(2):
        out.append(TITLE)
        size = L if st == 0 else 2 * L
        for b in [0.43, 0.435, 0.44, 0.445, 0.45]:
            for k in range(J + 1):
                s = PAT[idx][k]
                bc = 1.17 - 0.5 * size * (b - 0.440687) * (1 + 0.002 * s) + 0.0004 * s
                out.append("%.17g %d 1 1 1 1 %.17g 1 1 1 1 1" % (b, k, bc))
    for k in range(J + 1):
        s = PAT[idx][k]
        out.append("# crossing BC %d %.17g %.17g %.17g" % (
            k, 0.440687 + 0.05 * L ** -2.75 + 2e-5 * s, 1.167 + 0.02 / L + 0.001 * s,
            -0.5 * L * (1 + 0.002 * s)))
    return "\n".join(out) + "\n"


def main():
    folder = sys.argv[1]
    for i, L in enumerate([8, 16, 32, 64]):
        with open(os.path.join(folder, "c%d" % L), "w") as f:
            f.write(peak_file(L, i))
    for i, L in enumerate([8, 16, 32]):
        with open(os.path.join(folder, "x%d" % L), "w") as f:
            f.write(crossing_file(L, i))


if __name__ == "__main__":
    main()
