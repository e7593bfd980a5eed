#!/usr/bin/python3
"""Speed and memory of the Python module rova, run by hand (not a test):

    PYTHONPATH=build/python bench/python_speed.py [BUILD]     (BUILD: build)

1. rova.jackstat(e, o, jack=20) on 10^7 pairs in memory against the
   vectorised numpy code a user would write for the same ten estimators
   (group sums with reshape, complements by subtraction: O(n), but not
   the programs' bits).
2. rova.jacktau on 10^6 and 10^7 pairs against
   emcee.autocorr.integrated_time on E and O alone (Debian's
   python3-emcee and python3-scipy, installed by hand for this).
3. The cost of a call on 1000 pairs above the C++ call itself
   (BUILD/bench/python_core_calls on the same pairs).
4. The peak resident memory of one call on 10^7 pairs (ru_maxrss of a
   fresh process, before and after), against the input's 160 MB.

Every time is the median of REPS runs (default 5) on one core
(taskset -c CPU, default the last one); the spread is fastest..slowest.
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

import rova

REPS = int(os.environ.get("REPS", "5"))
BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"


def timed(call, reps=REPS):
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), min(times), max(times)


def show(label, t):
    print("  %-52s %8.4f s  (%.4f..%.4f)" % (label, *t))
    return t[0]


def numpy_jackstat(e, o, jack, n=1.0, m=1.0, ne=1.0, beta=1.0):
    """The ten estimators with complements by subtraction."""
    binw = len(e) // jack
    E = e[: jack * binw].reshape(jack, binw) / ne
    O = o[: jack * binw].reshape(jack, binw) / n
    O2, E2 = O * O, E * E
    terms = np.stack([O, O2, O * O2 * O, E, E2, E2 * E * E, O * E, O2 * E, O * O2 * O * E])
    block = terms.sum(axis=2)
    comp = (block.sum(axis=1, keepdims=True) - block) / ((jack - 1) * binw)
    O1, O2, O4, E1, E2, E4, OE, O2E, O4E = comp
    chi, cv = O2 - O1 * O1, E2 - E1 * E1
    per_group = [E1, cv * beta * ne * beta, O1, chi * m, O4 / (O2 * O2),
                 (O2 * O4E + O4 * (O2 * E1 - 2.0 * O2E)) / (O2 * O2 * O2),
                 E1 - OE / O1, E1 - O2E / O2, E4 / (E2 * E2),
                 (OE - E1 * O1) / np.sqrt(cv * chi)]
    means = np.array([x.mean() for x in per_group])
    errors = np.array([np.sqrt(((x - mu) ** 2).sum()) for x, mu in zip(per_group, means)])
    return means, errors


def correlated(n, phi, seed):
    """An AR(1) series x_i = phi x_{i-1} + noise, rounded to integers (as
    a lattice energy is), and a second one for the observable."""
    from scipy.signal import lfilter
    rng = np.random.default_rng(seed)
    e = np.round(lfilter([1.0], [1.0, -phi], rng.normal(size=n)) * 10.0) - 1000.0
    o = np.abs(lfilter([1.0], [1.0, -phi], rng.normal(size=n)))
    return e, o


PEAK_CHILD = textwrap.dedent("""
    import sys
    import numpy as np
    import rova
    rng = np.random.default_rng(5)
    n = 10_000_000
    e = rng.integers(0, 10000, n).astype(float)
    o = rng.integers(0, 10000, n).astype(float)
    calls = {
        "jackstat": lambda: rova.jackstat(e, o, jack=20),
        "jacktau": lambda: rova.jacktau(e, o),
        "jacktau, curves=True": lambda: rova.jacktau(e, o, curves=True),
        "jackrew (101 values)": lambda: rova.jackrew(e, o, 1.0, "0.99995:1.00005:0.000001", jack=20),
        "numpy peer of jackstat": None,
    }
    if sys.argv[1] == "numpy peer of jackstat":
        sys.path.insert(0, sys.argv[2])
        from python_speed import numpy_jackstat
        calls[sys.argv[1]] = lambda: numpy_jackstat(e, o, 20)
    def status_kib(key):
        for line in open("/proc/self/status"):
            if line.startswith(key):
                return int(line.split()[1])
    # The peak from here on: the resident size now, and the high-water
    # mark reset to it (ru_maxrss would carry the parent's peak and the
    # temporaries of the set-up).
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kib("VmRSS:")
    calls[sys.argv[1]]()
    print(status_kib("VmHWM:") - before)
""")


def main():
    cpu = os.environ.get("CPU", str(os.cpu_count() - 1))
    if os.environ.get("ROVA_BENCH_PINNED") != "1":
        os.environ["ROVA_BENCH_PINNED"] = "1"
        os.execvp("taskset", ["taskset", "-c", cpu, sys.executable] + sys.argv)
    print("rova %s, numpy %s, one core (%s), median of %d" % (rova.__version__, np.__version__,
                                                             cpu, REPS))

    print("\n1. jackstat on 10^7 pairs in memory, jack=20")
    rng = np.random.default_rng(5)
    n = 10_000_000
    e = rng.integers(0, 10000, n).astype(float)
    o = rng.integers(0, 10000, n).astype(float)
    a = show("rova.jackstat", timed(lambda: rova.jackstat(e, o, jack=20)))
    b = show("numpy, complements by subtraction", timed(lambda: numpy_jackstat(e, o, 20)))
    r = rova.jackstat(e, o, jack=20)
    mv, me = numpy_jackstat(e, o, 20)
    print("  ratio %.2fx; numpy's values differ from the programs' by up to %.1e (relative)"
          % (b / a, np.max(np.abs(mv - r.values) / np.abs(r.values))))

    print("\n2. jacktau against emcee.autocorr.integrated_time on E and O alone")
    try:
        import emcee.autocorr as autocorr
    except ImportError:
        autocorr = None
        print("  (emcee is not installed: apt-get install python3-emcee)")
    for n in (1_000_000, 10_000_000):
        e2, o2 = correlated(n, 0.9, 7)
        print("  %d pairs, AR(1) with phi = 0.9 (tau_int 9.5):" % n)
        a = show("rova.jacktau, ten estimators", timed(lambda: rova.jacktau(e2, o2)))
        a2 = show("rova.jacktau, ten estimators, curves=True",
                  timed(lambda: rova.jacktau(e2, o2, curves=True)))
        t = rova.jacktau(e2, o2)
        if autocorr is not None:
            x = np.stack([e2, o2], axis=1)[:, None, :]
            b = show("emcee integrated_time, E and O",
                     timed(lambda: autocorr.integrated_time(x, quiet=True)))
            tau = autocorr.integrated_time(x, quiet=True)
            print("  ratio %.1fx (%.1fx with the curves); tau_int of E, O: rova %.2f %.2f, "
                  "emcee %.2f %.2f (its tau / 2)" % (b / a, b / a2, t.tau_int[0], t.tau_int[2],
                                                      tau[0] / 2, tau[1] / 2))

    print("\n3. a call on 1000 pairs, above the C++ call itself")
    small_e, small_o = rng.integers(0, 10000, 1000).astype(float), rng.normal(size=1000)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "pairs.txt")
        with open(path, "w") as f:
            for x, y in zip(small_e, small_o):
                f.write("%r %r\n" % (x, y))
        core = subprocess.run([os.path.join(BUILD, "bench", "python_core_calls"), path],
                              check=True, stdout=subprocess.PIPE, text=True).stdout
        small_e, small_o = rova.read(path)
    core_us = {k: float(v) for k, v in (line.split() for line in core.splitlines())}
    calls = {
        "jackstat": lambda: rova.jackstat(small_e, small_o, jack=10),
        "jacktau": lambda: rova.jacktau(small_e, small_o, jack=10),
        "jackrew": lambda: rova.jackrew(small_e, small_o, 1.0, [0.99, 1.0, 1.01], jack=10,
                                        peaks=True),
    }
    betas = np.array([0.99, 1.0, 1.01])
    calls["jackrew"] = lambda: rova.jackrew(small_e, small_o, 1.0, betas, jack=10, peaks=True)
    for name, call in calls.items():
        reps = max(100, int(0.05 / (core_us[name] * 1e-6 + 1e-5)))
        per = []
        for _ in range(9):
            t0 = time.perf_counter()
            for _ in range(reps):
                call()
            per.append((time.perf_counter() - t0) / reps * 1e6)
        py = statistics.median(per)
        print("  %-9s module %8.2f us, C++ %8.2f us: %6.2f us more" % (name, py, core_us[name],
                                                                     py - core_us[name]))

    print("\n4. peak resident memory of one call on 10^7 pairs (input: 160 MB)")
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("jackstat", "jacktau", "jacktau, curves=True", "jackrew (101 values)",
                 "numpy peer of jackstat"):
        out = subprocess.run([sys.executable, "-c", PEAK_CHILD, name, here], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        print("  %-30s +%7.1f MB" % (name, int(out) / 1024.0))


if __name__ == "__main__":
    main()
