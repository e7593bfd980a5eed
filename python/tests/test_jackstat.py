"""rova.read and rova.jackstat against jackstat on the same pairs."""

import os
import threading

import numpy as np
import pytest

import rova
from conftest import cfmt, run

# jackstat's result line, without the four count columns.
LINE = ("%lg  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg  %.20lg %.20lg  "
        "%.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg  %.20lg %.20lg  %.20lg %.20lg")

CASES = [
    ("minstd", dict(jack=20), True),
    ("minstd", dict(jack=7, n=16.0, m=3.0, ne=64.0, beta=0.44), False),
    ("minstd", dict(jack=1), True),
    ("deviates", dict(jack=10, n=0.5, m=-2.0, beta=2.5), True),
    ("ising", dict(jack=50, n=256.0, m=256.0, ne=256.0, beta=0.43), True),
    ("special", dict(jack=3), True),
    ("special", dict(jack=10, ne=0.0), False),
]


def options(kw, verbose):
    flags = {"jack": "-j", "n": "-n", "m": "-m", "ne": "-e", "beta": "-b"}
    args = []
    for key, val in kw.items():
        args += [flags[key], repr(val)]
    return args + (["-v"] if verbose else [])


@pytest.mark.parametrize("name,kw,verbose", CASES)
def test_report_is_jackstats(samples, name, kw, verbose):
    path = samples[name]
    expected = run("jackstat", "-d", 1000000, *options(kw, verbose), path)[0].decode()
    e, o = rova.read(path, maxdat=1000000)
    r = rova.jackstat(e, o, **kw)
    assert r.report(verbose=verbose) == expected
    if not verbose:
        assert str(r) == expected
    # The values themselves, formatted as jackstat formats them.
    pairs = [x for v, d in zip(r.values, r.errors) for x in (v, d)]
    line = cfmt(LINE, r.beta, *pairs)
    if verbose:
        line += cfmt(" %d %d %d %d", r.ndat, r.ncomp, r.binw, r.jack)
    assert line + "\n" == expected.splitlines(keepends=True)[-1]
    assert r.ngiven == len(e) and r.ndat == r.jack * r.binw == r.jack * (len(e) // r.jack)


def test_result_access(samples):
    e, o = rova.read(samples["minstd"])
    r = rova.jackstat(e, o, jack=20)
    assert r.names == rova.NAMES and len(r.values) == len(r.errors) == 10
    assert r.values.dtype == np.float64 and r.errors.dtype == np.float64
    for i, name in enumerate(rova.NAMES):
        assert r[name] == r[i] == r[i - 10] == rova.Estimate(r.values[i], r.errors[i])
        assert type(r[i].value) is float
    assert dict(zip(r.keys(), (r[k] for k in r)))["COV"] == r["COV"]
    for bad, exc in (("cv", KeyError), (10, IndexError), (-11, IndexError), (1.0, TypeError),
                     (True, TypeError)):
        with pytest.raises(exc):
            r[bad]
    assert (r.ndat, r.ngiven, r.binw, r.ncomp, r.jack) == (20000, 20000, 1000, 19000, 20)
    assert "20 groups of 1000" in repr(r)
    short = rova.jackstat(e[:1005], o[:1005], jack=10)
    assert (short.ndat, short.ngiven, short.ncomp) == (1000, 1005, 900)


def test_arrays_of_other_kinds_give_the_same_bits(samples):
    """Lists, integers, float32-free conversions and strided views are
    converted to float64 first: the same numbers as the array itself."""
    e, o = rova.read(samples["minstd"])
    ref = rova.jackstat(e, o, jack=20).report(True)
    assert rova.jackstat(e.tolist(), o.tolist(), jack=20).report(True) == ref
    assert rova.jackstat(e.astype(np.int32), o.astype(np.int64), jack=20).report(True) == ref
    both = np.stack([e, o], axis=1)          # columns are strided views
    assert rova.jackstat(both[:, 0], both[:, 1], jack=20).report(True) == ref
    assert rova.jackstat(e.astype(">f8"), o, jack=20).report(True) == ref


def test_read_gives_jackstats_pairs(samples):
    """The reader stores what jackstat stores: the same bits as numpy's own
    parse of the integer file, and of the special values."""
    e, o = rova.read(samples["minstd"])
    ref = np.loadtxt(samples["minstd"])
    assert e.dtype == o.dtype == np.float64 and e.shape == (20000,)
    assert e.tobytes() == ref[:, 0].tobytes() and o.tobytes() == ref[:, 1].tobytes()
    e, o = rova.read(samples["special"])
    ref = np.loadtxt(samples["special"])
    assert e.view(np.uint64).tolist() == ref[:, 0].view(np.uint64).tolist()
    assert o.view(np.uint64).tolist() == ref[:, 1].view(np.uint64).tolist()
    # deviates3's three columns as jackstat pairs them, two to a line.
    e, o = rova.read(samples["deviates"])
    flat = np.loadtxt(samples["deviates"]).ravel()
    assert e.tobytes() == flat[0::2].tobytes() and o.tobytes() == flat[1::2].tobytes()


def test_read_takes_columns_as_numpy_counts(tmp_path):
    path = tmp_path / "three.txt"
    path.write_bytes(run("deviates3", 500)[0])
    with pytest.raises(ValueError, match=r"three.txt: line 1 holds 3 items, not two numbers "
                                         r"\(give the columns of E and O with usecols=\(i, j\)\)"):
        rova.read(path)
    ref = np.loadtxt(path)
    for i, j in [(0, 2), (2, 1), (1, 1)]:
        e, o = rova.read(path, usecols=(i, j))
        assert e.tobytes() == ref[:, i].tobytes() and o.tobytes() == ref[:, j].tobytes()
    with pytest.raises(ValueError, match=r"line 1 holds 3 items, fewer than usecols=\(1, 3\)"):
        rova.read(path, usecols=(1, 3))
    for bad in [(1,), (1, 2, 3), (-1, 0), "ab"]:
        with pytest.raises(ValueError, match="usecols"):
            rova.read(path, usecols=bad)
    # The whole file, beyond the programs' 100000 pairs.
    path.write_bytes(b"# E M\n" + b"1 2\n" * 150000)
    e, o = rova.read(path)
    assert e.shape == o.shape == (150000,)
    # A stream of unknown length: all of it.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes(b"1 2\n" * 70000 + b"3 4\n"))
    writer.start()
    e, o = rova.read(fifo)
    writer.join()
    assert e.shape == (70001,) and e[-1] == 3.0 and o[-1] == 4.0
