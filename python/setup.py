# SPDX-License-Identifier: MIT
"""Builds the package with its own copy of liboxu.so.1.

The package is pure Python over the library's C interface (ctypes), so the
only thing to compile is the library itself: build_py configures the source
tree around this folder with CMake, builds the shared library alone and puts
it into the package.  OXU_SYSTEM_LIBRARY=1 skips that (the Debian package
python3-oxu uses the system's liboxu1 instead).
"""

import os
import shutil
import subprocess
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        if os.environ.get("OXU_SYSTEM_LIBRARY"):
            return
        source = Path(__file__).resolve().parent.parent
        build = Path(self.build_lib).resolve().parent / "liboxu-build"
        subprocess.check_call(["cmake", "-S", str(source), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                               "-DUNOXU_TESTS=OFF", "-DUNOXU_BENCH=OFF", "-DUNOXU_HARDENING=ON"])
        subprocess.check_call(["cmake", "--build", str(build), "--target", "liboxu_shared",
                               "-j", str(os.cpu_count() or 2)])
        built = next(p for p in sorted((build / "liboxu").glob("liboxu.so.1*")) if not p.is_symlink())
        shutil.copyfile(built, Path(self.build_lib) / "oxu" / "liboxu.so.1")


class BinaryDistribution(Distribution):
    """The package carries a shared library: its wheels are for one platform."""

    def has_ext_modules(self):
        return not os.environ.get("OXU_SYSTEM_LIBRARY")


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution)
