"""rova.jackrew against jackrew's lines on the same pairs."""

import warnings

import numpy as np
import pytest

import rova
from conftest import cfmt, run


def peak_line(name, p):
    if not p.inside:
        return cfmt("# peak %s none inside [%.12g, %.12g]\n", name.encode(), p.lo, p.hi)
    return cfmt("# peak %s beta= %.12g %.3g  max= %.12g %.3g\n", name.encode(), p.at, p.dat,
                p.max, p.dmax)


def check_flags(r, caught, used):
    """The per-beta' flags and the notices' attributes say what the
    notices' text says: a thin notice for each beta' below 1 % of the pairs
    counted against, in list order, and the ranges of the understated
    flag."""
    assert r.ess_fraction.tobytes() == (r.ess / used).tobytes()
    assert r.understated.tolist() == (r.ess < used / 3.0).tolist()
    notices = [w.message for w in caught if w.message.kind in ("thin", "understated")]
    thin = [w for w in notices if w.kind == "thin"]
    assert [w.ranges[0][0] for w in thin] == r.betas[r.ess < 0.01 * used].tolist()
    assert all(w.ess < 0.01 * used and w.used == used for w in thin)
    ranges = [w for w in notices if w.kind == "understated"]
    assert len(ranges) == int(r.understated.any())
    if ranges:
        covered = np.zeros(len(r.betas), dtype=bool)
        for lo, hi in ranges[0].ranges:
            i, j = r.betas.tolist().index(lo), r.betas.tolist().index(hi)
            assert not covered[i:j + 1].any()
            covered[i:j + 1] = True
        assert covered.tolist() == r.understated.tolist()


CASES = [
    ("ising", "0.40:0.46:0.005", dict(jack=20, n=256.0, m=256.0, ne=256.0, beta=0.43)),
    ("ising", "0.3,0.43,0.6,0.431", dict(beta=0.43)),
    ("minstd", "0.999:1.001:0.0005", dict(jack=8)),
    ("special", "0.5,1,2", dict(jack=2)),
]


@pytest.mark.parametrize("name,betas,kw", CASES)
@pytest.mark.parametrize("as_text", [True, False])
def test_lines_are_jackrews(samples, name, betas, kw, as_text):
    flags = {"jack": "-j", "n": "-n", "m": "-m", "ne": "-e", "beta": "-b"}
    args = [x for k, v in kw.items() for x in (flags[k], repr(v))]
    out, err = run("jackrew", "-d", 1000000, *args, "-P", "-B", betas, samples[name])
    e, o = rova.read(samples[name], maxdat=1000000)
    kw = dict(kw)
    beta = kw.pop("beta", 1.0)
    given = betas if as_text else rova.jackrew(e[:10], o[:10], beta, betas, jack=2).betas.tolist()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = rova.jackrew(e, o, beta, given, peaks=True, **kw)
    assert r.values.shape == r.errors.shape == (len(r.betas), 10)
    # The report is the program's standard output, byte for byte.
    assert r.report() == str(r) == out.decode()
    assert "".join("jackrew: %s\n" % w.message for w in caught) == err.decode()
    check_flags(r, caught, r.ndat)


def test_line_at_beta_is_jackstats(samples):
    e, o = rova.read(samples["ising"])
    r = rova.jackrew(e, o, 0.43, [0.42, 0.43], jack=20)
    j = rova.jackstat(e, o, jack=20, beta=0.43)
    assert r.values[1].tobytes() == j.values.tobytes()
    assert r.errors[1].tobytes() == j.errors.tobytes()
    cv, dcv = r["CV"]
    assert cv[1] == j["CV"].value and dcv[1] == j["CV"].error
    assert r[1].value.tobytes() == cv.tobytes()
    assert r.peaks is None and r.ess[1] == r.ndat == j.ndat and r.ngiven == j.ngiven
    assert not r.understated.any() and r.ess_fraction[1] == 1.0
