"""Shared fixtures: the programs of the build, the samples they are run on,
and C's printf for formatting the module's values as the programs do."""

import ctypes
import os
import subprocess

import numpy as np
import pytest

BIN = os.environ.get("ROVA_BIN", "")
SOURCE = os.environ.get("ROVA_SOURCE",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


# Under the sanitizers (their runtime preloaded): the address space is the
# sanitizer's, so no test caps or weighs it.
SANITIZED = os.environ.get("ROVA_SANITIZED") == "1"
not_sanitized = pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime owns the address space")


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: a test that takes long (pip install)")


def program(name):
    path = os.path.join(BIN, name)
    if not os.access(path, os.X_OK):
        pytest.fail("the program %s is not built (ROVA_BIN=%r)" % (name, BIN))
    return path


def run(name, *args, stdin=None, status=0):
    """stdout and stderr of one of the built programs, as bytes."""
    done = subprocess.run([program(name), *map(str, args)], input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode == status, done.stderr.decode(errors="replace")
    return done.stdout, done.stderr


_libc = ctypes.CDLL(None)


def cfmt(fmt, *values):
    """C's snprintf(fmt, values...): doubles for floats, ints for ints."""
    args = []
    for v in values:
        if isinstance(v, (int, np.integer)) and not isinstance(v, bool):
            args.append(ctypes.c_long(int(v)) if "ld" in fmt else ctypes.c_int(int(v)))
        elif isinstance(v, bytes):
            args.append(ctypes.c_char_p(v))
        else:
            args.append(ctypes.c_double(float(v)))
    size = 64 + 40 * len(values) + len(fmt)
    buf = ctypes.create_string_buffer(size)
    n = _libc.snprintf(buf, size, fmt.encode(), *args)
    assert 0 <= n < size
    return buf.value.decode()


# ---- Samples: files written by the programs, shared by the tests ----

def _two_to_a_line(data):
    items = data.split()
    return b"".join(b"%s %s\n" % (items[k], items[k + 1]) for k in range(0, len(items) - 1, 2))


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    """Sample files by name: integer pairs of pairs-minstd, the three
    columns of deviates3 as the pairs jackstat reads from them, two to a
    line (floats, Cauchy tails), a correlated Ising run, and a small file
    with special values."""
    d = tmp_path_factory.mktemp("samples")
    out = {
        "minstd": _write(d / "minstd.txt", run("pairs-minstd", 20000)[0]),
        "deviates": _write(d / "deviates.txt", _two_to_a_line(run("deviates3", 3000)[0])),
        "ising": _write(d / "ising.txt",
                        run("ising", "-L", 16, "-b", 0.43, "-n", 20000, "-a", "wolff")[0]),
        "special": _write(d / "special.txt",
                          b"1 2\n-3 4.5\n1e308 -0\n-1e-320 7\ninf 1\n2 -nan\n5 6\n-7 8\n"
                          b"9 -10\n11 12\n"),
    }
    return out
