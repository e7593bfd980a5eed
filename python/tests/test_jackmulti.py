"""rova.jackmulti and rova.crossings against jackmulti's output on the same
runs, formatted with the program's formats; their bad inputs; two threads."""

import re
import threading
import warnings

import numpy as np
import pytest

import rova
from conftest import cfmt, run
from test_jackrew import check_flags, peak_line
from test_jackstat import LINE

BETAS = ("0.40", "0.44", "0.48")


@pytest.fixture(scope="module")
def ising(tmp_path_factory):
    """Small Ising runs by lattice size: (beta text, path) at three betas."""
    d = tmp_path_factory.mktemp("ising")
    runs = {}
    for L in (4, 8):
        runs[L] = []
        for b in BETAS:
            path = d / ("L%d-%s.txt" % (L, b))
            path.write_bytes(run("ising", "-L", L, "-b", b, "-n", 4000, "-t", 200, "-r", L)[0])
            runs[L].append((b, str(path)))
    return runs


def loaded(files):
    return [(float(b),) + rova.read(path) for b, path in files]


def operands(files):
    return [x for pair in files for x in pair]


def run_lines(label, files, r):
    lines = [cfmt("# %srun %d: beta= %s N= %ld data. f= %.11g df= %.3g g= %.4g file= %s\n",
                  label.encode(), i + 1, rova.format_beta(b).encode(), r.run_ndat[i], r.f[i],
                  r.df[i], r.g[i], path.encode())
             for i, ((_, path), b) in enumerate(zip(files, r.run_betas))]
    if r.overlap is None:
        lines.append("# %soverlap: none\n" % label)
    else:
        lines.append(cfmt("# %soverlap: smallest %.3g between beta= %s and beta= %s\n",
                          label.encode(), r.overlap.value,
                          rova.format_beta(r.overlap.beta_lo).encode(),
                          rova.format_beta(r.overlap.beta_hi).encode()))
    return lines


def caught_text(caught):
    return "".join("jackmulti: %s\n" % w.message for w in caught)


CASES = [
    (8, "0.36:0.52:0.01", dict(jack=10, n=64.0, m=64.0, ne=64.0), False, False),
    (8, "0.3,0.4:0.5:0.02,0.7", dict(jack=20), True, False),
    (4, "0.38:0.5:0.004", dict(jack=8, n=16.0, ne=16.0), True, True),
    (4, "0.44", dict(jack=5), False, True),
]


@pytest.mark.parametrize("L,betas,kw,peaks,g", CASES)
def test_lines_are_jackmultis(ising, L, betas, kw, peaks, g):
    flags = {"jack": "-j", "n": "-n", "m": "-m", "ne": "-e"}
    args = [x for k, v in kw.items() for x in (flags[k], repr(v))]
    args += ["-P"] * peaks + ["-g"] * g
    files = ising[L]
    out, err = run("jackmulti", *args, "-B", betas, *operands(files))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = rova.jackmulti(loaded(files), betas, peaks=peaks, g=g, **kw)
    assert r.values.shape == r.errors.shape == (len(r.betas), 10)
    lines = out.decode().splitlines(keepends=True)
    R = len(files)
    assert lines[0] == "# jackmulti: multi-histogram reweighting of %d runs\n" % R
    assert lines[1:R + 2] == run_lines("", files, r)
    body = [l for l in lines if not l.startswith("#")]
    assert len(body) == len(r.betas)
    for b, v, d, line in zip(r.betas, r.values, r.errors, body):
        assert rova.format_beta(b) + cfmt(LINE[3:], *[x for p in zip(v, d) for x in p]) + "\n" == line
    if peaks:
        assert [peak_line("CV ", r.peaks["CV"]), peak_line("CHI", r.peaks["CHI"])] == lines[-2:]
    else:
        assert r.peaks is None
    assert (r.g != 1).all() if g else (r.g == 1).all()
    # The program prints its notices on thin samples before the overlap's
    # when it looks for peaks.
    said, printed = caught_text(caught).splitlines(), err.decode().splitlines()
    if peaks:
        said, printed = sorted(said), sorted(printed)
    assert said == printed
    check_flags(r, caught, r.largest)
    assert r.ndat == sum(r.run_ndat) and r.ngiven == sum(len(e) for _, e, _ in loaded(files))


def test_one_run_is_jackrews_lines(ising):
    (b, path), = ising[8][1:2]
    e, o = rova.read(path)
    r = rova.jackmulti([(float(b), e, o)], "0.43:0.45:0.005", jack=10)
    w = rova.jackrew(e, o, float(b), "0.43:0.45:0.005", jack=10)
    assert r.overlap is None and r.f.tolist() == [0.0] and r.df.tolist() == [0.0]
    np.testing.assert_allclose(r.values, w.values, rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("A,B,betas,jack,g", [
    (4, 8, "0.38:0.5:0.01", 10, False),
    (8, 4, "0.5:0.36:-0.02", 8, True),
    (4, 8, "0.3:0.35:0.01", 4, False),
])
def test_crossings_are_jackmultis(ising, A, B, betas, jack, g):
    fa, fb = ising[A], ising[B]
    out, err = run("jackmulti", "-j", jack, *["-g"] * g, "-B", betas, *operands(fa), "-X",
                   *operands(fb))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        x = rova.crossings(loaded(fa), loaded(fb), betas, jack=jack, g=g)
    lines = out.decode().splitlines(keepends=True)
    assert lines[0] == ("# jackmulti: crossings of BC between set A (%d runs) and set B (%d runs)\n"
                        % (len(fa), len(fb)))
    head = run_lines("set A ", fa, x.a) + run_lines("set B ", fb, x.b)
    assert lines[1:1 + len(head)] == head
    assert lines[1 + len(head)] == cfmt("# N = %ld + %ld data. JACK = % d groups\n",
                                        x.a.ndat, x.b.ndat, jack)
    body = [l for l in lines if not l.startswith("#")]
    rows = zip(x.betas, x.bc_a, x.dbc_a, x.bc_b, x.dbc_b, x.diff, x.ddiff)
    assert body == [rova.format_beta(b) + cfmt("  %.15lg %.15lg  %.15lg %.15lg  %.15lg %.15lg\n",
                                               *v) for b, *v in rows]
    tail = [cfmt("# crossing BC beta= %.12g %.3g  value= %.12g %.3g\n", *c) for c in x.crossings]
    if not x.crossings:
        tail = [cfmt("# crossing BC none inside [%.12g, %.12g]\n", x.lo, x.hi)]
    assert lines[-len(tail):] == tail
    assert caught_text(caught) == err.decode()
    for w in caught:
        assert w.message.set == (str(w.message)[4] if str(w.message).startswith("set ") else None)
    assert x.understated.tolist() == (np.fmin(x.ess_a, x.ess_b) < max(x.a.largest, x.b.largest)
                                      / 3.0).tolist()


E = np.arange(20.0) % 4
O = np.arange(20.0) % 3
RUN = (0.4, E, O)

BAD = [
    (dict(runs=[]), ValueError, "runs must hold at least one run"),
    (dict(runs=3), TypeError, "runs must be a sequence of (beta, e, o)"),
    (dict(runs=[(0.4, E)]), TypeError, "runs[0] must be a (beta, e, o) triple"),
    (dict(runs=[RUN, (float("nan"), E, O)]), ValueError, 'runs[1]: Not a finite beta: "nan"'),
    (dict(runs=[RUN, (-np.inf, E, O)]), ValueError, 'runs[1]: Not a finite beta: "-inf"'),
    (dict(runs=[RUN, (1 + 1j, E, O)]), TypeError, "runs[1] beta must be a real number, not complex"),
    (dict(runs=[RUN, ("0.4", E, O)]), TypeError, "runs[1] beta must be a real number, not str"),
    (dict(runs=[(0.4, E, O[:19])]), ValueError, "e and o must have the same length, not 20 and 19"),
    (dict(runs=[(0.4, E.reshape(4, 5), O.reshape(4, 5))]), ValueError, "e must be one-dimensional"),
    (dict(runs=[(0.4, E.astype(str), O)]), TypeError, "e must hold real numbers"),
    (dict(runs=[RUN, (0.5, E[:3], O[:3])]), ValueError,
     "run 2: Only ndat= 3 data read. JACK= 10, binw=ndat/JACK= 0"),
    (dict(runs=[(0.4, np.where(E == 3, np.inf, E), O)]), ValueError,
     "run 1: the energy of pair 4 is not finite"),
    (dict(jack=0), ValueError, "jack must be at least 1"),
    (dict(jack=True), TypeError, "jack must be an integer, not bool"),
    (dict(threads=-1), ValueError, "threads must be from 0 (every core) to 1024, not -1"),
    (dict(jack=1.5), TypeError, "jack must be an integer, not float"),
    (dict(betas=[]), ValueError, "betas must hold at least one value"),
    (dict(betas=[0.4, np.nan]), ValueError, "betas must be finite"),
    (dict(betas="0.4:0.5:0"), ValueError, 'Zero step in betas: "0.4:0.5:0"'),
    (dict(betas="0.4,x"), ValueError, 'Bad item in betas: "x"'),
]


@pytest.mark.parametrize("kw,exc,text", BAD)
def test_bad_inputs_raise(kw, exc, text):
    args = dict(runs=[RUN, (0.5, E, O)], betas=[0.4, 0.45])
    args.update(kw)
    runs, betas = args.pop("runs"), args.pop("betas")
    with pytest.raises(exc) as info:
        rova.jackmulti(runs, betas, **args)
    assert str(info.value).startswith(text)
    # The crossings refuse the same, naming the set.
    if "runs" in kw and text.startswith("run "):
        with pytest.raises(exc, match="^" + re.escape("set B " + text)):
            rova.crossings([RUN], runs, betas, **args)


def test_crossings_refuse_an_empty_set():
    with pytest.raises(ValueError, match="^runs_b must hold at least one run"):
        rova.crossings([RUN], [], [0.4])


def analyses(files_a, files_b):
    a, b = loaded(files_a), loaded(files_b)
    betas = np.linspace(0.38, 0.5, 601)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = rova.jackmulti(a, betas, jack=20, peaks=True, g=True)
        x = rova.crossings(a, b, betas, jack=20)
    return (r.values.tobytes(), r.errors.tobytes(), r.f.tobytes(), r.df.tobytes(),
            x.diff.tobytes(), x.ddiff.tobytes(), np.array(x.crossings, dtype=float).tobytes(),
            np.array(r.peaks.values(), dtype=float).tobytes())


def test_two_threads_give_the_single_threaded_results(ising):
    pairs = [(ising[4], ising[8]), (ising[8], ising[4])]
    alone = [analyses(*p) for p in pairs]
    for _ in range(3):
        got = [None, None]

        def work(i):
            got[i] = analyses(*pairs[i])

        threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        assert got == alone


def test_overlap_notice(tmp_path):
    """Two runs whose energies do not overlap: the notice is the program's,
    with the overlap and the two betas as its attributes."""
    e1 = np.array([0.0, 1.0] * 10)
    runs = [(0.0, e1, e1 + 1.0), (5.0, e1 + 10.0, e1 + 11.0)]
    files = []
    for i, (b, e, o) in enumerate(runs):
        path = tmp_path / ("run%d.txt" % i)
        path.write_text("".join("%r %r\n" % p for p in zip(e, o)))
        files += [repr(b), str(path)]
    out, err = run("jackmulti", "-j", 2, "-B", "0:5:1", *files)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = rova.jackmulti(runs, "0:5:1", jack=2)
    assert caught_text(caught) == err.decode()
    w = caught[0].message
    assert (w.kind, w.ranges, w.value, w.set) == ("overlap", ((0.0, 5.0),), r.overlap.value, None)
    assert r.overlap.value < 0.03 and (r.overlap.lo, r.overlap.hi) == (0, 1)
