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
    return (j.report(True), t.values.tobytes(), t.errors.tobytes(), t.tau_int.tobytes(),
            t.window.tobytes(), b"".join(g.tobytes() for g in t.rho),
            w.values.tobytes(), w.errors.tobytes(), np.array(w.peaks.values(), dtype=float).tobytes())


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


def test_thread_counts_give_the_same_bits():
    rng = np.random.default_rng(4)
    e, o = rng.integers(-300, 0, 5000).astype(float), rng.normal(size=5000)
    runs = [(0.01, e, o), (0.011, e[:4000], o[:4000])]

    def bits(threads):
        t = rova.jacktau(e, o, threads=threads)
        w = rova.jackrew(e, o, 0.01, "0.009:0.012:0.0005", peaks=True, threads=threads)
        m = rova.jackmulti(runs, "0.009:0.012:0.0005", peaks=True, threads=threads)
        x = rova.crossings(runs, runs[:1], "0.009:0.012:0.0005", threads=threads)
        return (t.values.tobytes(), t.errors.tobytes(), t.tau_int.tobytes(),
                w.values.tobytes(), w.errors.tobytes(), repr(w.peaks),
                m.values.tobytes(), m.errors.tobytes(), m.f.tobytes(), repr(m.peaks),
                x.diff.tobytes(), x.ddiff.tobytes(), repr(x.crossings))

    one = bits(1)
    for threads in (0, 2, 7):
        assert bits(threads) == one
