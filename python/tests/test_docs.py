"""The examples of the docstrings, and the Python session of the README,
run as they stand."""

import doctest
import os
import re

import numpy as np

import rova
from conftest import SOURCE, run

FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def test_docstrings():
    failed, attempted = doctest.testmod(rova, extraglobs={"np": np, "rova": rova},
                                        optionflags=FLAGS, verbose=False)
    assert attempted > 0 and failed == 0


def test_readme_session(tmp_path, monkeypatch):
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = re.search(r"^## Python\n(.*?)(?=^## )", readme, re.S | re.M).group(1)
    blocks = re.findall(r"^```pycon\n(.*?)^```", section, re.S | re.M)
    assert blocks
    # The session reads the Ising run that the section makes first.
    command = re.search(r"^\$ (ising .*) > run.txt$", section, re.M).group(1).split()
    (tmp_path / "run.txt").write_bytes(run(*command)[0])
    monkeypatch.chdir(tmp_path)
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=FLAGS)
    globs = {}
    for i, block in enumerate(blocks):
        test = parser.get_doctest(block, globs, "README.md Python block %d" % (i + 1),
                                  "README.md", 0)
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0
