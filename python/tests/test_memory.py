"""References, leaks and copies: the module holds on to nothing, loses
nothing over many calls, and reads its inputs in place."""

import gc
import os
import resource
import subprocess
import sys
import textwrap
import tracemalloc

import numpy as np

import rova
from conftest import SANITIZED, not_sanitized


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


def sample(n=1000, seed=3):
    rng = np.random.default_rng(seed)
    return rng.integers(-500, 500, n).astype(float), rng.normal(size=n)


def every_call(e, o, path):
    rova.jackstat(e, o, jack=10).report()
    rova.jacktau(e, o, curves=True)
    rova.jackrew(e, o, 1.0, [0.99, 1.0, 1.01], peaks=True)
    # The multi-histogram calls on a part of the sample (a view), to keep
    # the loop short.
    a, b = e[:100], o[:100]
    rova.jackmulti([(1.0, a, b), (1.01, a, b)], [0.99, 1.0, 1.01], peaks=True, g=True)
    rova.crossings([(1.0, a, b)], [(1.0, a, b ** 2)], [0.99, 1.01])
    rova.read(path)


def test_reference_counts(tmp_path):
    e, o = sample()
    path = tmp_path / "run.txt"
    np.savetxt(path, np.stack([e, o], axis=1))
    before = sys.getrefcount(e), sys.getrefcount(o)
    results = [rova.jackstat(e, o), rova.jacktau(e, o, curves=True), rova.jackrew(e, o, 1.0, [1.0, 1.1]),
               rova.jackmulti([(1.0, e, o)], [1.0, 1.1]), rova.crossings([(1.0, e, o)], [(1.0, e, o)], [1.0])]
    for _ in range(100):
        every_call(e, o, path)
    assert (sys.getrefcount(e), sys.getrefcount(o)) == before
    # A result owns its arrays alone (the attribute and the argument here).
    j, t, w, m, x = results
    refs = (sys.getrefcount(j.values), sys.getrefcount(j.errors), sys.getrefcount(t.tau_int),
            sys.getrefcount(t.rho[0]), sys.getrefcount(w.values), sys.getrefcount(w.ess),
            sys.getrefcount(m.values), sys.getrefcount(m.f), sys.getrefcount(x.ess_a))
    assert refs == (2,) * 9
    a, b = rova.read(path)
    owner = a.base
    assert b.base is owner
    refs = sys.getrefcount(owner)
    del b
    assert sys.getrefcount(owner) == refs - 1 == 3      # a, owner, the argument


def test_no_leak_over_many_calls(tmp_path):
    e, o = sample()
    path = tmp_path / "run.txt"
    np.savetxt(path, np.stack([e, o], axis=1))
    for _ in range(200):
        every_call(e, o, path)
    gc.collect()
    tracemalloc.start()
    start_python, start_rss = tracemalloc.get_traced_memory()[0], rss()
    for _ in range(1_000 if SANITIZED else 10_000):
        every_call(e, o, path)
    gc.collect()
    grown_python = tracemalloc.get_traced_memory()[0] - start_python
    tracemalloc.stop()
    grown_rss = rss() - start_rss
    # A leak of one 1000-pair block per call would be 80 MB; of one small
    # object per call, 10^4 objects.
    assert grown_python < 64 * 1024, grown_python
    if not SANITIZED:       # the sanitizer keeps freed blocks in quarantine
        assert grown_rss < 8 * 2**20, grown_rss


def test_inputs_are_read_in_place():
    e, o = sample(100)
    assert rova._inputs.series(e, "e") is e
    strided = np.stack([e, o], axis=1)[:, 0]
    assert rova._inputs.series(strided, "e") is not strided
    assert rova._inputs.series(e.astype(np.float32), "e").dtype == np.float64


# The peak of the resident memory of a child process over one call on 10^7
# pairs, against the size of the input (160 MB).
PEAK_CHILD = textwrap.dedent("""
    import sys
    import numpy as np
    import rova
    n = 10_000_000
    e = np.arange(n, dtype=float) % 1000 - 500
    o = np.arange(n, dtype=float) % 7
    calls = {
        "jackstat": lambda: rova.jackstat(e, o, jack=20),
        "jacktau": lambda: rova.jacktau(e, o, curves=True),
        "jackrew": lambda: rova.jackrew(e, o, 1.0, [0.999, 1.001], jack=20),
        "jackmulti": lambda: rova.jackmulti([(1.0, e, o)], [0.999, 1.001], jack=20),
    }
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


@not_sanitized
def test_peak_memory_far_below_the_input():
    for fn in ("jackstat", "jacktau", "jackrew", "jackmulti"):
        done = subprocess.run([sys.executable, "-c", PEAK_CHILD, fn], stdout=subprocess.PIPE,
                              env=os.environ, check=True)
        grown_kib = int(done.stdout)
        assert grown_kib * 1024 < 160e6 / 10, (fn, grown_kib)
