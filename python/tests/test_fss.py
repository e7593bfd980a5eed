"""rova.fss and rova.collapse against jackfss on the same -J files: the
numbers jackfss prints, from the complement arrays; their refusals."""

import dataclasses
import os
import pickle

import numpy as np
import pytest

import rova
from conftest import run

GOLDEN = os.path.join(os.environ.get("ROVA_SOURCE", ""), "jackfss", "tests", "golden-jackfss",
                      "shift-peaks")


def peak_slots(path, name="CV", column=3):
    """The slots of "# peak NAME k B X" lines: (whole sample, complements)."""
    v = [float(line.split()[column + 1]) for line in open(path) if line.startswith("# peak %s " % name)]
    return v[0], v[1:]


def test_fits_give_the_numbers_of_the_program():
    sizes = (8, 16, 32, 64)
    files = [os.path.join(GOLDEN, "c%d" % L) for L in sizes]
    for quantity, form, extra, name, column, kw in (
            ("cv-peak", "shift", [], "CV", 3, {}),
            ("chi-max", "power", ["-w", "1"], "CHI", 4, {"omega": 1.0}),
            ("cv-max", "log", [], "CV", 4, {})):
        slots = [peak_slots(f, name, column) for f in files]
        r = rova.fss(sizes, [s[0] for s in slots], [s[1] for s in slots], form=form, **kw)
        args = ["-q", quantity, "-f", form] + extra
        for L, f in zip(sizes, files):
            args += [str(L), f]
        out = run("jackfss", *args)[0].decode()
        lines = [l.split() for l in out.splitlines() if not l.startswith("#")]
        for (name_, value, error), i in zip(lines, range(len(r.names))):
            assert name_ == r.names[i]
            assert value == "%.12g" % r.values[i]
            assert error == "%.3g" % r.errors[i]
        chi = lines[len(r.names)]
        assert chi[1] == "%.12g" % r.chi2 and int(chi[3]) == r.dof
        assert r.complements.shape == (5, len(r.names))
        assert r[r.names[0]] == (r.values[0], r.errors[0])


def test_refusals_name_the_problem():
    comp = np.ones((2, 4)) + np.arange(8).reshape(2, 4) * 1e-3
    with pytest.raises(ValueError, match="2 sizes are too few for the 3 parameters of shift"):
        rova.fss([8, 16], [1.0, 1.0], comp)
    with pytest.raises(ValueError, match="shape"):
        rova.fss([8, 16], [1.0, 1.0], np.ones(8))
    with pytest.raises(ValueError, match="theta applies to the form shift only"):
        rova.fss([8, 16], [1.0, 1.0], comp, form="power", theta=1.0)
    with pytest.raises(ValueError, match="form must be"):
        rova.fss([8, 16], [1.0, 1.0], comp, form="linear")
    with pytest.raises(ValueError, match="not finite"):
        rova.fss([8, 16], [1.0, np.nan], comp, form="log")


COLLAPSE = os.path.join(os.path.dirname(GOLDEN), "collapse-bc")


def bc_curve(path):
    """The BC curve of the first set of a -J file: beta', whole sample,
    complements of shape (m, JACK)."""
    rows, titles = [], 0
    for line in open(path):
        if line.startswith("# beta' k "):
            titles += 1
        if line.startswith("#") or titles != 1:
            continue
        f = line.split()
        rows.append((float(f[0]), int(f[1]), float(f[6])))
    beta = sorted({b for b, k, _ in rows if k == 0})
    jack = max(k for _, k, _ in rows)
    y = {(b, k): v for b, k, v in rows}
    return (np.array(beta), np.array([y[b, 0] for b in beta]),
            np.array([[y[b, k] for k in range(1, jack + 1)] for b in beta]))


def test_collapse_gives_the_bits_of_the_program(tmp_path):
    sizes = (8, 16, 32)
    files = [os.path.join(COLLAPSE, "x%d" % L) for L in sizes]
    curves = [bc_curve(f) for f in files]
    r = rova.collapse(sizes, [c[0] for c in curves], [c[1] for c in curves],
                      [c[2] for c in curves])
    slots = tmp_path / "k.txt"
    args = ["-f", "collapse", "-J", str(slots)]
    for L, f in zip(sizes, files):
        args += [str(L), f]
    out = run("jackfss", *args)[0].decode()
    lines = [l.split() for l in out.splitlines() if not l.startswith("#")]
    for (name, value, error), i in zip(lines, range(3)):
        assert (name, value, error) == (r.names[i], "%.12g" % r.values[i], "%.3g" % r.errors[i])
    assert lines[3] == ["chi2", "%.12g" % r.chi2, "dof", str(r.dof), "p", "%.3g" % r.p]
    assert "%.12g over %d points" % (r.quality, r.points) in out
    # Every complement collapse, written with 17 digits: the same doubles.
    written = np.array([[float(x) for x in l.split()[1:]] for l in slots.read_text().splitlines()
                        if not l.startswith("#")])
    assert written.shape == r.complements.shape == (5, 3)
    assert written.tobytes() == r.complements.tobytes()
    assert r["inv_nu"] == (r.values[1], r.errors[1])
    again = pickle.loads(pickle.dumps(r))
    assert again.names == r.names and again.values.tobytes() == r.values.tobytes()
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.quality = 0.0

    # The start of beta_c taken; the refusals.
    assert rova.collapse(sizes, [c[0] for c in curves], [c[1] for c in curves],
                         [c[2] for c in curves], beta_c=0.4405)["beta_c"].value == \
        pytest.approx(r.values[0], abs=1e-6)
    b, v, c = curves[0]
    with pytest.raises(ValueError, match="two sizes or more"):
        rova.collapse([8], [b], [v], [c])
    with pytest.raises(ValueError, match="do not ascend"):
        rova.collapse([8, 16], [b, b[::-1]], [v, v], [c, c])
    with pytest.raises(ValueError, match="JACK = 3, not 4"):
        rova.collapse([8, 16], [b, b], [v, v], [c, c[:, :3]])
    with pytest.raises(ValueError, match="shape"):
        rova.collapse([8, 16], [b, b], [v, v], [c, c[:-1]])
    with pytest.raises(ValueError, match="not a number"):
        rova.collapse([8, 16], [b, b], [v, np.where(b > 0.44, np.nan, v)], [c, c])
    with pytest.raises(ValueError, match="call rova.collapse"):
        rova.fss([8, 16], [1.0, 1.0], np.ones((2, 4)), form="collapse")
