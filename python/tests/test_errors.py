"""Every bad input raises the exception a Python user expects, with the
programs' message where they have one; nothing ends the interpreter."""

import errno
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import rova
from conftest import not_sanitized

E = np.arange(20.0)
O = np.arange(20.0) % 3

CALLS = {
    "jackstat": lambda e, o, **kw: rova.jackstat(e, o, **kw),
    "jacktau": lambda e, o, **kw: rova.jacktau(e, o, **kw),
    "jackrew": lambda e, o, **kw: rova.jackrew(e, o, 1.0, [0.9, 1.1], **kw),
}

BAD = [
    # inputs
    (dict(e=E, o=O[:19]), ValueError, "e and o must have the same length, not 20 and 19"),
    (dict(e=E.reshape(4, 5), o=O.reshape(4, 5)), ValueError, "e must be one-dimensional"),
    (dict(e=3.0, o=O), ValueError, "e must be one-dimensional"),
    (dict(e=E, o=O.astype(complex)), TypeError, "o must hold real numbers, not complex128"),
    (dict(e=[str(x) for x in E], o=O), TypeError, "e must hold real numbers, not <U4"),
    (dict(e=[1.0, object()] * 10, o=O), TypeError, "e must hold real numbers"),
    (dict(e=E, o={"a": 1}), TypeError, "o must hold real numbers"),
    (dict(e=E.astype("datetime64[s]"), o=O), TypeError, "e must hold real numbers"),
    # settings
    (dict(jack=0), ValueError, "JACK must be at least 1"),
    (dict(jack=-5), ValueError, "JACK must be at least 1"),
    (dict(jack=21), ValueError, "Only ndat= 20 data read. JACK= 21, binw=ndat/JACK= 0"),
    (dict(e=E[:0], o=O[:0]), ValueError, "Only ndat= 0 data read. JACK= 10, binw=ndat/JACK= 0"),
    (dict(jack=2.0), TypeError, "jack must be an integer, not float"),
    (dict(jack="4"), TypeError, "jack must be an integer, not str"),
    (dict(jack=2 ** 40), ValueError, "jack must be at most 2147483647"),
    (dict(n="1"), TypeError, "n must be a real number, not str"),
    (dict(ne=[1.0]), TypeError, "ne must be a real number, not list"),
]


@pytest.mark.parametrize("fn", sorted(CALLS))
@pytest.mark.parametrize("kw,kind,message", BAD)
def test_bad_input(fn, kw, kind, message):
    kw = dict(kw)
    e, o = kw.pop("e", E), kw.pop("o", O)
    with pytest.raises(kind) as caught:
        CALLS[fn](e, o, **kw)
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize("S", [0.0, -1.0, float("nan"), float("inf")])
def test_bad_window_factor(S):
    with pytest.raises(ValueError, match="The window factor -S must be a positive number."):
        rova.jacktau(E, O, S=S)


@pytest.mark.parametrize("betas,message", [
    ([], "betas must hold at least one value"),
    ([0.5, float("nan")], "betas must be finite"),
    ([[0.5, 1.0]], "betas must be one-dimensional"),
    ("0.4:0.5:0", 'Zero step in the -B list: "0.4:0.5:0"'),
    ("0.4,x,0.6", 'Bad item in the -B list: "x"'),
    ("", 'Bad item in the -B list: ""'),
    ("0:1000:0.001", "More than 100000 values in the -B list"),
])
def test_bad_beta_list(betas, message):
    with pytest.raises(ValueError) as caught:
        rova.jackrew(E, O, 1.0, betas)
    assert str(caught.value).startswith(message)


def test_beta_of_other_kinds():
    with pytest.raises(TypeError):
        rova.jackrew(E, O, 1.0, ["a"])
    one = rova.jackrew(E, O, 1.0, 0.9, jack=5)
    assert one.betas.tolist() == [0.9] and one.values.shape == (1, 10)


def test_read_errors(tmp_path):
    missing = tmp_path / "none.txt"
    with pytest.raises(FileNotFoundError) as caught:
        rova.read(missing)
    assert caught.value.errno == errno.ENOENT and caught.value.filename == str(missing)
    assert caught.value.strerror == "Could not open data file"
    with pytest.raises(OSError) as caught:
        rova.read(tmp_path)          # a folder opens, but cannot be read
    assert caught.value.errno == errno.EISDIR
    assert caught.value.strerror == "Could not read data file"
    for maxdat in (0, 2 ** 31):
        with pytest.raises(ValueError, match="maxdat must be at least 1"):
            rova.read(missing, maxdat=maxdat)
    with pytest.raises(TypeError):
        rova.read(12)


def test_reading_notices(tmp_path):
    path = tmp_path / "run.txt"
    path.write_bytes(b"1 2\n3 4\n5 6\n")
    with pytest.warns(rova.ReadingWarning) as caught:
        e, o = rova.read(path, maxdat=2)
    assert [str(w.message) for w in caught] == ["Only 2 data read. Use -d option for more."]
    assert len(e) == len(o) == 2
    path.write_bytes(b"")
    e, o = rova.read(path)
    assert e.shape == o.shape == (0,)


@pytest.mark.parametrize("text,message", [
    (b"1 2\n3 x\n", "line 2: item 2 is not a number"),
    (b"1 2\n3\n", "line 2 holds 1 item, not two numbers"),
    (b"# E M\n\n1 2 3\n", "line 3 holds 3 items, not two numbers"),
])
def test_lines_refused_name_the_line(tmp_path, text, message):
    path = tmp_path / "run.txt"
    path.write_bytes(text)
    with pytest.raises(ValueError) as caught:
        rova.read(path)
    assert str(caught.value) == "%s: %s (give the columns of E and O with usecols=(i, j))" % (
        path, message)


# The core's memory refused: a child process whose address space is capped
# just above what it holds already, and groups enough that the core's
# group arrays cannot be had.
MEMORY_CHILD = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import rova
    n = 4_000_000
    e = np.arange(n, dtype=float) % 97
    o = np.arange(n, dtype=float) % 13
    calls = {
        "jackstat": lambda: rova.jackstat(e, o, jack=n // 2),
        "jacktau": lambda: rova.jacktau(e, o, jack=n // 2),
        "jackrew": lambda: rova.jackrew(e, o, 1.0, [0.9, 1.1], jack=n // 2),
    }
    size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + 24 * 2**20, resource.RLIM_INFINITY))
    try:
        calls[sys.argv[1]]()
    except MemoryError as exc:
        print("MemoryError:", exc)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print("then", rova.jackstat(e, o).ndat)
""")


@not_sanitized
@pytest.mark.parametrize("fn", sorted(CALLS))
def test_memory_refused(fn):
    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD, fn], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=os.environ, check=False)
    assert done.returncode == 0, done.stderr.decode()
    out = done.stdout.decode().splitlines()
    assert out[0].startswith("MemoryError:"), out
    assert out[1] == "then 4000000"
