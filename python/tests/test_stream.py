"""rova.Stream against rova.jackstat on the same arrays, merging, saved
states and pickling, the errors, and its docstrings."""

import doctest
import pickle

import numpy as np
import pytest

import rova
import rova._stream


def ar1(n, rho=0.9, seed=1):
    g = np.random.default_rng(seed)
    x = g.uniform(-0.5, 0.5, size=(2, n))
    y = np.empty(n)
    acc = 0.0
    for i in range(n):
        acc = rho * acc + x[0, i]
        y[i] = acc
    return -100.0 + y, 1.0 + y + x[1]


def test_agrees_with_jackstat():
    e, o = ar1(50003)
    kw = dict(jack=20, n=2.0, ne=4.0, beta=0.5)
    s = rova.Stream(binw=len(e) // 20, **kw)
    s.add(e[:1000], o[:1000])
    s.add(e[1000:], o[1000:])
    r = s.result()
    j = rova.jackstat(e, o, **kw)
    for k, name in enumerate(rova._stream.NAMES):
        value, error = j[name]
        assert abs(r.values[k] - value) <= 1e-6 * error, name
        assert abs(r.errors[k] - error) <= 1e-6 * error, name
    assert r.used == j.ndat


def test_merge_save_pickle():
    e, o = ar1(20000, 0.5, 2)
    whole = rova.Stream()
    whole.add(e, o)
    a, b = rova.Stream(), rova.Stream()
    a.add(e[:10240], o[:10240])
    for x, y in zip(e[10240:10300], o[10240:10300]):
        b.add(x, y)
    b.add(e[10300:], o[10300:])
    a.merge(b)
    assert a.save() == whole.save()
    assert pickle.loads(pickle.dumps(a)).save() == whole.save()
    assert rova.Stream.load(a.save()).report(verbose=True) == whole.report(verbose=True)
    r = a.result(levels=True)
    assert r.level_widths[0] == 1 and r.level_errors.shape == (len(r.level_widths), 10)
    assert 0.4 < r.tau[0] < 2.0


def test_errors():
    with pytest.raises(ValueError, match="JACK must be at least 1"):
        rova.Stream(jack=0)
    s = rova.Stream()
    s.add(1.0, 2.0)
    with pytest.raises(ValueError, match=r"Only ndat= 1 data read\. JACK= 10"):
        s.result()
    with pytest.raises(ValueError, match="Not a saved stream state"):
        rova.Stream.load(b"nothing")
    with pytest.raises(ValueError, match="different settings"):
        s.merge(rova.Stream(jack=3))
    with pytest.raises(ValueError, match="same length"):
        s.add(np.zeros(3), np.zeros(4))


def test_docstrings():
    from test_docs import run_docstrings
    results, _ = run_docstrings([("rova.Stream", rova.Stream), ("rova.StreamResult", rova.StreamResult)])
    assert results.attempted > 0 and results.failed == 0
