"""The examples of the docstrings, and the Python session of the README,
run as they stand."""

import doctest
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import rova
from conftest import SOURCE, run

FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def docstring_tests(objects):
    """The examples of the objects and of everything in them (methods), as
    doctest finds them; module=False: the public objects say they are
    rova's while their methods are their modules'."""
    finder = doctest.DocTestFinder()
    tests = []
    for name, obj in objects:
        tests += finder.find(obj, name, module=False, globs={"np": np, "rova": rova})
    return [t for t in tests if t.examples]


def run_docstrings(objects):
    runner = doctest.DocTestRunner(optionflags=FLAGS)
    tests = docstring_tests(objects)
    for test in tests:
        runner.run(test)
    return runner.summarize(verbose=False), len(tests)


def test_docstrings():
    results, found = run_docstrings([("rova", rova)] + [("rova." + n, getattr(rova, n))
                                                        for n in rova.__all__])
    assert found > 8 and results.attempted > 0 and results.failed == 0


def test_readme_session(tmp_path, monkeypatch):
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = re.search(r"^## Python\n(.*?)(?=^## )", readme, re.S | re.M).group(1)
    blocks = re.findall(r"^```pycon\n(.*?)^```", section, re.S | re.M)
    assert blocks
    # The session reads the Ising runs that the section makes.
    made = re.findall(r"^\$ (ising .*) > (\S+)$", section, re.M)
    assert "run.txt" in [name for _, name in made]
    for command, name in made:
        (tmp_path / name).write_bytes(run(*command.split())[0])
    monkeypatch.chdir(tmp_path)
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=FLAGS)
    globs = {}
    for i, block in enumerate(blocks):
        test = parser.get_doctest(block, globs, "README.md Python block %d" % (i + 1),
                                  "README.md", 0)
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0


def test_example_script_draws_the_curve(tmp_path):
    pytest.importorskip("matplotlib")
    (tmp_path / "run.txt").write_bytes(
        run("ising", "-L", 8, "-b", 0.4, "-n", 5000, "-a", "wolff")[0])
    out = tmp_path / "cv.png"
    done = subprocess.run([sys.executable, os.path.join(SOURCE, "examples", "python",
                                                        "reweighted_cv.py"),
                           str(tmp_path / "run.txt"), "0.4", "0.36:0.46:0.01", str(out),
                           "--per-site", "64", "--jack", "10"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    e, o = rova.read(tmp_path / "run.txt")
    peak = rova.jackrew(e, o, 0.4, "0.36:0.46:0.01", n=64, m=64, ne=64, peaks=True).peaks["CV"]
    assert done.stdout == "%s: CV at 11 values of beta', peak at beta' = %.6f +- %.6f\n" % (
        out, peak.at, peak.dat)
