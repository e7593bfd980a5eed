"""rova.jacktau against jacktau's table on the same pairs."""

import warnings

import numpy as np
import pytest

import rova
from conftest import cfmt, run


def g6(x):
    return "nan" if np.isnan(x) else cfmt("%.6g", x)


def table_of(t, e):
    """jacktau's standard output, formatted from the module's arrays with
    jacktau's formats."""
    ndat = len(e)
    lines = [cfmt("# jacktau: Gamma method (U. Wolff, Comput. Phys. Commun. 156 (2004) 143), "
                  "S = %g\n", t.S),
             cfmt("# N = %ld data. Jackknife column: JACK = %d groups of %d\n", ndat, t.jack,
                  t.binw),
             cfmt("# Normalizations: NE= %lg  beta= %lg NM= %lg M= %lg\n", t.ne, t.beta, t.n, t.m),
             "# name value error error_of_error tau_int d_tau_int W jackknife_error\n"]
    for k, name in enumerate(rova.NAMES):
        v = "nan" if np.isnan(t.values[k]) else cfmt("%.15g", t.values[k])
        if t.finite[k]:
            lines.append("%s %s %s %s %s %s %d %s\n" % (
                name, v, g6(t.errors[k]), g6(t.derror[k]), g6(t.tau_int[k]), g6(t.dtau_int[k]),
                t.window[k], cfmt("%.15g", t.jack_error[k])))
        else:
            lines.append("%s %s nan nan nan nan nan %s\n" % (name, v, cfmt("%.15g", t.jack_error[k])))
    K, w = t.suggested_jack, t.worst
    if w >= 0:
        lines.append(cfmt("# suggested: -j %d  (largest tau_int %.3g, of %s: groups of %ld pairs "
                          "hold %.3g tau_int)\n", K, t.tau_int[w], rova.NAMES[w].encode(),
                          ndat // K, (ndat // K) / t.tau_int[w]))
    else:
        lines.append(cfmt("# suggested: -j %d  (no estimator has a finite tau_int)\n", K))
    if t.binning is not None:
        lines.append("# binning: textbook jackknife errors over J bins of b pairs\n")
        lines.append("# b J %s\n" % " ".join(rova.NAMES))
        b = t.binning
        for width, bins, errors in zip(b.width, b.bins, b.error):
            lines.append("# %d %d %s\n" % (width, bins, " ".join(g6(x) for x in errors)))
    return "".join(lines)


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
    assert table_of(t, e) == out.decode()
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
    assert table_of(t, e[:100]) == out.decode()
    assert "".join("jacktau: %s\n" % w.message for w in caught) == err.decode()
    assert err
    short = [w.message for w in caught if w.message.kind == "short_run"]
    assert len(short) == 1 and short[0].estimator == rova.NAMES[t.worst]
    assert short[0].value == t.tau_int[t.worst]
