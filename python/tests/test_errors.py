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
    # objects that numpy would turn into numbers: "1" into 1.0, None into nan
    (dict(e=np.array(["1"] * 20, dtype=object), o=O), TypeError,
     "e must hold real numbers, not str ('1')"),
    (dict(e=E, o=[None] + [1.0] * 19), TypeError, "o must hold real numbers, not NoneType (None)"),
    (dict(e=E, o=[1.0] * 19 + [2j]), TypeError, "o must hold real numbers, not complex"),
    (dict(e=np.array([True] * 20, dtype=object), o=O), TypeError,
     "e must hold real numbers, not bool"),
    # a mask would be ignored
    (dict(e=np.ma.masked_less(E, 3.0), o=O), TypeError, "e is a masked array with masked values"),
    # settings
    (dict(jack=0), ValueError, "jack must be at least 1"),
    (dict(jack=-5), ValueError, "jack must be at least 1"),
    (dict(jack=True), TypeError, "jack must be an integer, not bool"),
    (dict(jack=np.True_), TypeError, "jack must be an integer, not bool"),
    (dict(n=np.complex128(2 + 1j)), TypeError, "n must be a real number, not complex128"),
    (dict(m=1 + 0j), TypeError, "m must be a real number, not complex"),
    (dict(ne=np.array(2 + 1j)), TypeError, "ne must be a real number, not an array of complex128"),
    (dict(n=True), TypeError, "n must be a real number, not bool"),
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


def test_the_objects_that_are_numbers_pass():
    ref = rova.jackstat(E, O, jack=5).report(True)
    mixed = np.array([int(x) if i % 2 else np.float32(x) for i, x in enumerate(E)], dtype=object)
    assert rova.jackstat(mixed, O.tolist(), jack=5).report(True) == ref
    unmasked = np.ma.masked_array(E, mask=False)
    assert rova.jackstat(unmasked, O, jack=5).report(True) == ref


@pytest.mark.parametrize("S,message", [
    (0.0, "The window factor S must be a positive number."),
    (-1.0, "The window factor S must be a positive number."),
    (float("nan"), "The window factor S must be a positive number."),
    (float("inf"), "The window factor S must be a positive number."),
    (30.0, "The window factor S must be from 0.2 to 20 (U. Wolff recommends 1 to 2)."),
])
def test_bad_window_factor(S, message):
    with pytest.raises(ValueError) as caught:
        rova.jacktau(E, O, S=S)
    assert str(caught.value) == message and caught.value.fault == "settings"


@pytest.mark.parametrize("beta", [float("nan"), float("inf"), -np.inf])
def test_jackrew_refuses_a_beta_not_finite(beta):
    with pytest.raises(ValueError) as caught:
        rova.jackrew(E, O, beta, [0.9, 1.1])
    assert str(caught.value) == 'Not a finite beta: "%r"' % beta


@pytest.mark.parametrize("call", ["jacktau", "jackrew"])
@pytest.mark.parametrize("threads,kind,message", [
    (-1, ValueError, "threads must be from 0 (every core) to 1024, not -1"),
    (1025, ValueError, "threads must be from 0 (every core) to 1024, not 1025"),
    (2.0, TypeError, "threads must be an integer, not float"),
    (True, TypeError, "threads must be an integer, not bool"),
])
def test_bad_threads(call, threads, kind, message):
    with pytest.raises(kind) as caught:
        CALLS[call](E, O, threads=threads)
    assert str(caught.value) == message


def test_fault_kinds():
    """The core's failures carry the fault that the message comes from."""
    for call, kw, fault in [(rova.jackstat, dict(jack=0), "settings"),
                            (rova.jackstat, dict(jack=30), "too_few_pairs")]:
        with pytest.raises(ValueError) as caught:
            call(E, O, **kw)
        assert caught.value.fault == fault
    with pytest.raises(ValueError) as caught:
        rova.jackrew(E, O, 1.0, "0.4,x")
    assert caught.value.fault == "bad_input"


@pytest.mark.parametrize("betas,message", [
    ([], "betas must hold at least one value"),
    ([0.5, float("nan")], "betas must be finite"),
    ([[0.5, 1.0]], "betas must be one-dimensional"),
    ("0.4:0.5:0", 'Zero step in betas: "0.4:0.5:0"'),
    ("0.4,x,0.6", 'Bad item in betas: "x"'),
    ("", 'Bad item in betas: ""'),
    ("0:1000:0.001", "More than 100000 values in betas"),
    ([0.5, None], "betas must hold real numbers, not NoneType"),
])
def test_bad_beta_list(betas, message):
    with pytest.raises(TypeError if "real" in message else ValueError) as caught:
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
    assert [str(w.message) for w in caught] == ["Only 2 data read. Give a larger maxdat for more."]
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


@pytest.mark.parametrize("e,message", [
    (["1"] * 20, "e must hold real numbers, not <U1"),
    (np.array([None] * 20, dtype=object), "e must hold real numbers, not NoneType"),
    (np.ma.masked_less(E, 3.0), "e is a masked array with masked values"),
])
def test_stream_refuses_what_the_analyses_refuse(e, message):
    s = rova.Stream()
    with pytest.raises(TypeError) as caught:
        s.add(e, O)
    assert str(caught.value).startswith(message)
