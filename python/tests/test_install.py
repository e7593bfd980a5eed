"""pip install of the source tree into a fresh virtual environment that
sees the system's packages, without network; then an import and a call."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE


@pytest.mark.slow
def test_pip_install_into_a_venv(tmp_path):
    # A copy of the tree without its build folders: pip builds in place.
    src = tmp_path / "src"
    shutil.copytree(SOURCE, src, ignore=shutil.ignore_patterns(
        ".git", "build", "build-*", "__pycache__", "*.egg-info", ".pytest_cache"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH",)}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", CMAKE_BUILD_PARALLEL_LEVEL="4")
    subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q",
                    str(src)], check=True, env=env, cwd=tmp_path)
    probe = ("import os, rova, numpy as np; e = np.arange(100.0); "
             "print(rova.__file__); print(rova.__version__); "
             "print(rova.jackstat(e, e % 7, jack=5).report().splitlines()[0]); "
             "here = os.path.dirname(rova.__file__); "
             "print(os.path.exists(os.path.join(here, 'py.typed')), "
             "os.path.exists(os.path.join(here, '_rova.pyi')))")
    done = subprocess.run([python, "-c", probe], check=True, env=env, cwd=tmp_path,
                          stdout=subprocess.PIPE, text=True)
    path, version, line, typed = done.stdout.splitlines()
    assert typed == "True True"
    assert path.startswith(str(venv))
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        assert "project(rova VERSION %s" % version in f.read()
    assert line == "# N = 100 data. JACK =  5 groups"
