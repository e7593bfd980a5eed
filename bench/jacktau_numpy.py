#!/usr/bin/python3
"""What a user might write instead of jacktau: numpy and an FFT.

Reads the (E, O) pairs with np.loadtxt, takes the autocorrelation of E
and of O through one FFT of the whole series (zero-padded to twice its
length), and applies Wolff's automatic window (S = 1.5) to get tau_int
and the error of the two means.  With emcee installed it also prints
emcee.autocorr.integrated_time, whose tau is 2 tau_int in jacktau's
convention.

Usage: jacktau_numpy.py [-d maxdat] [file]   (stdin without file)
"""
import sys

import numpy as np


def gamma_method(x, S=1.5):
    n = len(x)
    f = x - x.mean()
    F = np.fft.rfft(f, 2 * n)
    g = np.fft.irfft(F * np.conj(F))[: n // 2 + 1] / (n - np.arange(n // 2 + 1))
    c = g[0] + 2 * np.cumsum(g[1:])
    tint = c / (2 * g[0])
    w = np.arange(1, len(tint) + 1)
    tau = np.full_like(tint, 1e-300)
    big = tint > 0.5
    tau[big] = S / np.log((2 * tint[big] + 1) / (2 * tint[big] - 1))
    gw = np.exp(-w / tau) - tau / np.sqrt(w * n)
    W = int(np.argmax(gw < 0)) + 1
    C = (g[0] + 2 * g[1:W + 1].sum()) * (1 + (2 * W + 1) / n)
    t = C / (2 * (g[0] + C / n))
    return t, np.sqrt(C / n), W


def main(argv):
    maxdat, path = 100000, None
    args = iter(argv[1:])
    for a in args:
        if a == "-d":
            maxdat = int(next(args))
        else:
            path = a
    data = np.loadtxt(path if path else sys.stdin, max_rows=maxdat, ndmin=2)
    try:
        import emcee
    except ImportError:
        emcee = None
    for name, col in (("E", 0), ("O", 1)):
        t, err, W = gamma_method(data[:, col])
        line = "%s tau_int %.6g error %.6g W %d" % (name, t, err, W)
        if emcee is not None:
            e = emcee.autocorr.integrated_time(data[:, col], quiet=True)[0]
            line += "  emcee tau/2 %.6g" % (e / 2)
        print(line)


if __name__ == "__main__":
    main(sys.argv)
