"""complements=True: the values of every estimator, peak and crossing on
each jackknife complement, from which the returned estimates and errors
are formed as the programs form them, the same complement k in every call
on runs of the same jack, and the numbers that -J writes."""

import pickle
import warnings

import numpy as np
import pytest

import rova
from conftest import run


def mean(x):
    """The programs' mean of complement values: summed in order, over jack."""
    s = 0.0
    for v in x:
        s += float(v)
    return s / len(x)


def error(x):
    """The programs' jackknife error: sqrt(sum_k (x_k - mean)^2), in order."""
    m, s = mean(x), 0.0
    for v in x:
        d = float(v) - m
        s += d * d
    return float(np.sqrt(s))


def bits(x):
    return np.float64(x).view(np.uint64)


def same(want, got):
    """The same double (or both NaN), shown as %a when not."""
    ok = bits(want) == bits(got) or (np.isnan(want) and np.isnan(got))
    assert ok, "want %s, got %s" % (float(want).hex(), float(got).hex())


SCALED = (1, 3)  # CV and CHI: the factor multiplies after the jackknife


def check_lines(values, errors, comp):
    """values/errors (nbeta, 10) against comp (jack, nbeta, 10): bit for bit
    but for CV and CHI, which are there to rounding."""
    for i in range(values.shape[0]):
        for q in range(10):
            x = comp[:, i, q]
            if q in SCALED:
                np.testing.assert_allclose(mean(x), values[i, q], rtol=4e-16 * len(x), atol=0)
                np.testing.assert_allclose(error(x), errors[i, q], rtol=1e-13, atol=1e-300)
            else:
                same(values[i, q], mean(x))
                same(errors[i, q], error(x))


def check_peaks(peaks, jack):
    inside = 0
    assert peaks.complements_at.shape == peaks.complements_max.shape == (jack, 2)
    assert not peaks.complements_at.flags.writeable
    for c, name in enumerate(("CV", "CHI")):
        p = peaks[name]
        if p.inside:
            inside += 1
            same(p.dat, error(peaks.complements_at[:, c]))
            same(p.dmax, error(peaks.complements_max[:, c]))
    return inside


@pytest.fixture(scope="module")
def ising(tmp_path_factory):
    """Small Ising runs, L = 4 and 8, at three betas each: (beta, e, o)."""
    d = tmp_path_factory.mktemp("ising")
    runs = {}
    for L in (4, 8):
        runs[L] = []
        for b in ("0.40", "0.44", "0.48"):
            path = d / ("L%d-%s.txt" % (L, b))
            path.write_bytes(run("ising", "-L", L, "-b", b, "-n", 4000, "-t", 200, "-r", L)[0])
            runs[L].append((float(b),) + rova.read(str(path))[:2] + (str(path),))
    return runs


def runs_of(ising, L):
    return [(b, e, o) for b, e, o, _ in ising[L]]


@pytest.mark.parametrize("jack,kw", [(10, dict(n=64.0, ne=64.0, beta=0.44)),
                                     (7, dict(n=16.0, m=3.0, ne=16.0, beta=0.3)),
                                     (1, dict())])
def test_jackstat_forms_its_estimates_from_its_complements(ising, jack, kw):
    _, e, o, _ = ising[8][1]
    r = rova.jackstat(e, o, jack=jack, complements=True, **kw)
    assert r.complements.shape == (jack, 10) and not r.complements.flags.writeable
    check_lines(r.values[None, :], r.errors[None, :], r.complements[:, None, :])
    # scaled as the estimates: M multiplies each complement of CHI once
    plain = rova.jackstat(e, o, jack=jack, complements=True, n=r.n, m=1.0, ne=r.ne, beta=r.beta)
    np.testing.assert_array_equal(r.complements[:, 3], plain.complements[:, 3] * r.m)
    np.testing.assert_array_equal(r.complements[:, :3], plain.complements[:, :3])


def test_jackrew_lines_and_peaks_and_the_same_k_as_jackstat(ising):
    _, e, o, _ = ising[8][1]
    kw = dict(jack=8, n=64.0, ne=64.0)
    w = rova.jackrew(e, o, 0.44, "0.40:0.48:0.005", peaks=True, complements=True, **kw)
    assert w.complements.shape == (8, len(w.betas), 10)
    check_lines(w.values, w.errors, w.complements)
    assert check_peaks(w.peaks, 8) >= 1
    # the line at beta itself: jackstat's complements, complement for complement
    s = rova.jackstat(e, o, beta=0.44, complements=True, **kw)
    i = int(np.flatnonzero(w.betas == 0.44)[0])
    assert (w.complements[:, i, :].view(np.uint64) == s.complements.view(np.uint64)).all()


def test_jackrew_complements_are_what_J_writes(ising, tmp_path):
    _, e, o, path = ising[4][1]
    jfile = tmp_path / "comp.txt"
    run("jackrew", "-j", "6", "-n", "16", "-e", "16", "-b", "0.44", "-P", "-B", "0.40:0.48:0.01",
        "-J", str(jfile), path)
    w = rova.jackrew(e, o, 0.44, "0.40:0.48:0.01", jack=6, n=16.0, ne=16.0, peaks=True,
                     complements=True)
    lines = [l.split() for l in jfile.read_text().splitlines()[1:]]
    body = [l for l in lines if l[0] != "#"]
    peak_lines = [l for l in lines if l[0] == "#"]
    assert len(body) == len(w.betas) * 7
    for row in body:
        k = int(row[1])
        if k == 0:
            continue
        i = int(np.flatnonzero(w.betas == float(row[0]))[0])
        assert [float(x) for x in row[2:]] == w.complements[k - 1, i].tolist()
    for row in peak_lines:
        k = int(row[3])
        if k == 0:
            continue
        c = ("CV", "CHI").index(row[2])
        np.testing.assert_array_equal([float(row[4]), float(row[5])],
                                      [w.peaks.complements_at[k - 1, c],
                                       w.peaks.complements_max[k - 1, c]])


def test_jackmulti_lines_and_peaks(ising):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = rova.jackmulti(runs_of(ising, 8), "0.38:0.50:0.004", jack=8, n=64.0, ne=64.0,
                           peaks=True, complements=True)
    assert r.complements.shape == (8, len(r.betas), 10)
    check_lines(r.values, r.errors, r.complements)
    assert check_peaks(r.peaks, 8) >= 1


def test_crossings_from_their_complements(ising):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        x = rova.crossings(runs_of(ising, 4), runs_of(ising, 8), "0.38:0.50:0.004", jack=8,
                           complements=True)
    assert x.crossings
    assert x.complements_at.shape == x.complements_value.shape == (8, len(x.crossings))
    for i, c in enumerate(x.crossings):
        same(c.dat, error(x.complements_at[:, i]))
        same(c.dvalue, error(x.complements_value[:, i]))


def test_nothing_by_default_and_results_stay_plain(ising):
    _, e, o, _ = ising[4][0]
    assert rova.jackstat(e, o).complements is None
    w = rova.jackrew(e, o, 0.40, "0.40,0.41", peaks=True)
    assert w.complements is None and w.peaks.complements_at is None
    w = rova.jackrew(e, o, 0.40, "0.40,0.41", peaks=True, complements=True, jack=4)
    back = pickle.loads(pickle.dumps(w))
    assert (back.complements == w.complements).all()
    np.testing.assert_array_equal(back.peaks.complements_at, w.peaks.complements_at)
    d = w.to_dict()
    assert d["complements"] is w.complements
    assert d["peaks"]["complements_max"] is w.peaks.complements_max
    with pytest.raises(ValueError):
        w.complements[0, 0, 0] = 1.0


def test_the_same_bits_for_every_thread_count(ising):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        one, two = (rova.jackmulti(runs_of(ising, 4), "0.38:0.50:0.01", jack=6, peaks=True,
                                   complements=True, threads=t) for t in (1, 2))
    assert one.complements.tobytes() == two.complements.tobytes()
    assert one.peaks.complements_at.tobytes() == two.peaks.complements_at.tobytes()
