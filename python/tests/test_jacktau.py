"""rova.jacktau against jacktau's table on the same pairs."""

import warnings

import numpy as np
import pytest

import rova
from conftest import run


CASES = [
    ("ising", dict(jack=20, n=256.0, m=256.0, ne=256.0, beta=0.43)),
    ("ising", dict(binning=True)),
    ("special", dict(binning=True)),
    ("ising", dict(S=3.0)),
    ("minstd", dict(jack=7)),
    ("deviates", dict(n=2.0, S=1.0)),
    ("special", dict(jack=2)),
]


@pytest.mark.parametrize("name,kw", CASES)
def test_table_is_jacktaus(samples, name, kw):
    flags = {"jack": "-j", "n": "-n", "m": "-m", "ne": "-e", "beta": "-b", "S": "-S"}
    args = [x for k, v in kw.items() if k != "binning" for x in (flags[k], repr(v))]
    args += ["-v"] if kw.get("binning") else []
    out, err = run("jacktau", "-d", 1000000, *args, samples[name])
    e, o = rova.read(samples[name], maxdat=1000000)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t = rova.jacktau(e, o, **kw)
    # The table is the program's standard output, byte for byte.
    assert t.report(verbose=t.binning is not None) == out.decode()
    assert str(t) == t.report()
    # The notices on standard error are the warnings.
    assert "".join("jacktau: %s\n" % w.message for w in caught) == err.decode()
    assert t.window.dtype.kind == "i" and t.finite.dtype == bool
    assert np.array(tuple(t["E"])).tobytes() == np.array(tuple(t[-10])).tobytes() == \
        np.array([t.values[0], t.errors[0]]).tobytes()
    rows = t.to_array()
    assert rows["name"].tolist() == list(rova.NAMES)
    assert rows["tau_int"].tobytes() == t.tau_int.tobytes()
    assert rows["window"].tolist() == t.window.tolist()


def test_curves(samples):
    """rho(0) = 1, tau_int(W) at the chosen window is the table's tau_int
    for an estimator analysed on the pairs, and the error band follows
    the tau_int error formula."""
    e, o = rova.read(samples["ising"])
    t = rova.jacktau(e, o, n=256.0, ne=256.0, curves=True)
    assert len(t.rho) == len(t.tau_int_w) == len(t.dtau_int_w) == 10
    n = len(e)
    for k in range(10):
        rho, tint, dtint = t.rho[k], t.tau_int_w[k], t.dtau_int_w[k]
        if not t.finite[k] or t.window[k] == 0:
            assert len(rho) == 0
            continue
        W = t.window[k]
        assert len(rho) == len(tint) == len(dtint) == min(4 * W + 20, 65535, n - 1) + 1
        assert rho[0] == 1.0 and tint[0] == 0.5
        if t.bin[k] == 1:
            assert tint[W] == pytest.approx(t.tau_int[k], rel=1e-12)
        expected = 2 * tint * np.sqrt((np.arange(len(tint)) + 0.5 - tint) / n)
        assert np.allclose(dtint, expected, rtol=1e-12, equal_nan=True)
    off = rova.jacktau(e, o, n=256.0, ne=256.0)
    assert off.rho is None and off.tau_int.tobytes() == t.tau_int.tobytes()


def test_short_run_warns(samples):
    e, o = rova.read(samples["ising"])
    out, err = run("jacktau", stdin=b"".join(b"%r %r\n" % (a, b) for a, b in zip(e[:100], o[:100])))
    with pytest.warns(rova.SampleWarning) as caught:
        t = rova.jacktau(e[:100], o[:100])
    assert t.report() == out.decode()
    assert "".join("jacktau: %s\n" % w.message for w in caught) == err.decode()
    assert err
    short = [w.message for w in caught if w.message.kind == "short_run"]
    assert len(short) == 1 and short[0].estimator == rova.NAMES[t.worst]
    assert short[0].value == t.tau_int[t.worst]
