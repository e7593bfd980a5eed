"""What every result has alike: the names, r["CV"] and r[1], frozen
fields, pickling, the dict and the structured array; the package's own
names."""

import dataclasses
import pickle
import warnings
import subprocess
import sys

import numpy as np
import pytest

import rova

RNG = np.random.default_rng(5)
E = RNG.integers(-40, 0, 400).astype(float)
O = np.abs(RNG.normal(size=400))
BETAS = "0.9:1.1:0.05"


@pytest.fixture(scope="module")
def results():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", rova.SampleWarning)
        t = rova.jacktau(E, O, jack=8, binning=True, curves=True)
    return {
        "jackstat": rova.jackstat(E, O, jack=8),
        "jacktau": t,
        "jackrew": rova.jackrew(E, O, 1.0, BETAS, jack=8, peaks=True),
        "jackmulti": rova.jackmulti([(1.0, E, O), (1.05, E[:300], O[:300])], BETAS, jack=8,
                                    peaks=True),
        "crossings": rova.crossings([(1.0, E, O)], [(1.0, E, O ** 2)], BETAS, jack=8),
    }


ESTIMATORS = ["jackstat", "jacktau", "jackrew", "jackmulti"]


@pytest.mark.parametrize("name", ESTIMATORS)
def test_one_naming_scheme(results, name):
    r = results[name]
    assert r.names is rova.NAMES and list(r) == list(rova.NAMES) and len(r) == 10
    assert r.values.shape[-1] == r.errors.shape[-1] == 10
    for k, est in enumerate(rova.NAMES):
        got = r[est]
        assert isinstance(got, rova.Estimate)
        assert np.array_equal(got.value, r.values[..., k], equal_nan=True)
        assert np.array_equal(got.error, r.errors[..., k], equal_nan=True)
        value, error = r[k]
        assert np.array_equal(value, got.value, equal_nan=True)
    assert r.ndat <= r.ngiven


@pytest.mark.parametrize("name", sorted(["jackstat", "jacktau", "jackrew", "jackmulti",
                                         "crossings"]))
def test_frozen_slotted_picklable(results, name):
    r = results[name]
    assert not hasattr(r, "__dict__")
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.jack = 3
    arrays = [v for v in r.to_dict().values() if isinstance(v, np.ndarray)]
    assert arrays and not any(a.flags.writeable for a in arrays)
    back = pickle.loads(pickle.dumps(r))
    assert type(back) is type(r) and type(back).__module__ == "rova"
    assert pickle.dumps(back.to_dict()) == pickle.dumps(r.to_dict())
    if name == "jackstat":
        assert back.report(True) == r.report(True)


@pytest.mark.parametrize("name", ["jackrew", "jackmulti"])
def test_curve_records(results, name):
    r = results[name]
    rows = r.to_array()
    assert rows.dtype.names[:3] == ("beta", "E", "dE") and len(rows) == len(r.betas)
    assert rows.dtype.names[-3:] == ("ess", "ess_fraction", "understated")
    for k, est in enumerate(rova.NAMES):
        assert rows[est].tobytes() == r.values[:, k].tobytes()
        assert rows["d" + est].tobytes() == r.errors[:, k].tobytes()
    d = r.to_dict()
    assert d["peaks"]["CV"] == r.peaks["CV"]._asdict() and d["ndat"] == r.ndat
    assert r.peaks.CV is r.peaks["CV"] and list(r.peaks) == ["CV", "CHI"]


def test_other_records(results):
    s = results["jackstat"].to_array()
    assert len(s) == 1 and s.dtype.names[:4] == ("E", "dE", "CV", "dCV")
    assert s["dCOV"][0] == results["jackstat"].errors[9]
    x = results["crossings"]
    rows = x.to_array()
    assert rows["ddiff"].tobytes() == x.ddiff.tobytes() and rows["BC_B"].tobytes() == x.bc_b.tobytes()
    m = results["jackmulti"]
    runs = m.runs().to_array()
    assert runs["ndat"].tolist() == [400, 296] and runs["f"][0] == 0.0
    assert x.a.to_array()["beta"].tolist() == [1.0]


def test_the_package_namespace():
    assert sorted(rova.__all__) == [n for n in dir(rova) if n != "__version__"]
    for leaked in ("np", "os", "warnings", "collections", "operator", "_rova"):
        assert leaked not in dir(rova)
    for name in rova.__all__:
        obj = getattr(rova, name)
        if isinstance(obj, type) or callable(obj):
            assert obj.__module__ == "rova", name
    # The names come from the extension, which has them from rova.h.
    assert rova.NAMES == tuple(rova._rova.NAMES) == (
        "E", "CV", "O", "CHI", "BC", "BCD", "LO", "LOD", "EC", "COV")


def test_sample_warnings_pickle():
    w = rova.SampleWarning("text", "thin", ((0.4, 0.4),), set="A", ess=2.0, used=100)
    back = pickle.loads(pickle.dumps(w))
    assert (str(back), back.kind, back.ranges, back.set, back.ess, back.used) == (
        "text", "thin", ((0.4, 0.4),), "A", 2.0, 100)


def test_type_checkers_read_the_package(tmp_path):
    """py.typed is there, and mypy (where installed) finds the annotations
    consistent with a user's script."""
    import os
    assert os.path.exists(os.path.join(os.path.dirname(rova.__file__), "py.typed"))
    try:
        import mypy  # noqa: F401
    except ImportError:
        pytest.skip("mypy is not installed (Debian: apt-get install mypy)")
    script = tmp_path / "user.py"
    script.write_text(
        "import numpy as np\nimport rova\n"
        "r = rova.jackstat(np.arange(10.0), np.arange(10.0), jack=2)\n"
        "v: float = r['CV'].value\n"
        "w = rova.jackrew(np.arange(10.0), np.arange(10.0), 1.0, [0.9, 1.0], jack=2)\n"
        "a: np.ndarray = w['CV'].value\n"
        "n: int = w.ndat\n"
        "bad: str = r.ndat\n")
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental",
                           "--cache-dir", str(tmp_path / "cache"), str(script)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=dict(os.environ, MYPYPATH=os.path.dirname(os.path.dirname(rova.__file__))))
    lines = [l for l in done.stdout.splitlines() if ": error:" in l]
    assert len(lines) == 1 and "user.py:8" in lines[0], done.stdout


def test_every_estimate_is_an_estimate(results):
    """The streaming accumulator's results name their estimates alike, and
    an Estimate equals the pair (value, error)."""
    s = rova.Stream(jack=8)
    s.add(E, O)
    r = s.result()
    j = results["jackstat"]
    assert isinstance(r["CV"], rova.Estimate) and r["CV"] == tuple(r[1])
    assert j["CV"] == (j.values[1], j.errors[1]) and j["CV"] != (j.values[1], 0.0)
    assert j["CV"] != (1.0, 2.0, 3.0) and hash(j["CV"]) == hash(tuple(j["CV"]))
