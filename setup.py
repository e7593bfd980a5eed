"""pip's build of the Python module: the project's CMake build of the
target _rova (python/CMakeLists.txt), with the interpreter that runs pip,
and the package python/rova around it.  The version is the suite's, from
the top CMakeLists.txt."""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def suite_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(rova\s+VERSION\s+([0-9][0-9.]*)", f.read()).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = ["cmake", "-S", HERE, "-B", build,
                     "-DROVA_PYTHON=ON", "-DROVA_TESTS=OFF", "-DROVA_BENCH=OFF",
                     "-DPython3_EXECUTABLE=" + sys.executable]
        configure += os.environ.get("ROVA_CMAKE_ARGS", "").split()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.check_call(configure)
        subprocess.check_call(["cmake", "--build", build, "--target", "_rova", "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "rova", "_rova*.so"))
        if len(built) != 1:
            raise RuntimeError("the CMake build left %d extensions, not one" % len(built))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


# setuptools' work folders, out of the way of the CMake build in build/.
os.makedirs(os.path.join(HERE, "build-pip"), exist_ok=True)

setup(
    version=suite_version(),
    packages=["rova"],
    package_dir={"": "python"},
    package_data={"rova": ["py.typed", "*.pyi"]},
    ext_modules=[CMakeExtension("rova._rova")],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/: that is the CMake build of the tree.
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
    zip_safe=False,
)
