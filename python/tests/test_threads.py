"""Threads analysing different arrays side by side give the results of
the same calls one after the other."""

import threading

import numpy as np

import rova


def analyses(seed):
    rng = np.random.default_rng(seed)
    n = 400_000
    # A correlated series of integers, so that jacktau has a memory to find.
    noise = rng.normal(size=n)
    x = np.round(np.convolve(noise, 0.9 ** np.arange(60))[:n] * 10)
    e, o = x - 1000.0, np.abs(rng.normal(size=n))
    j = rova.jackstat(e, o, jack=40)
    t = rova.jacktau(e, o, curves=True)
    w = rova.jackrew(e, o, 0.01, np.linspace(0.0095, 0.0105, 11), jack=40, peaks=True)
    return (j.report(True), t.value.tobytes(), t.error.tobytes(), t.tau_int.tobytes(),
            t.window.tobytes(), b"".join(g.tobytes() for g in t.gamma),
            w.values.tobytes(), w.errors.tobytes(), np.array([tuple(p) for p in w.peaks.values()], dtype=float).tobytes())


def test_two_threads_give_the_single_threaded_results():
    alone = [analyses(seed) for seed in (11, 12)]
    for _ in range(3):
        got = [None, None]

        def work(i):
            got[i] = analyses(11 + i)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        assert got == alone
