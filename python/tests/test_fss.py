"""rova.fss against jackfss on the same -J files: the numbers jackfss
prints, from the complement arrays; its refusals."""

import os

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
