"""Builds the package nlayered with this project's own CMake build.

The sources and compile options of the extension live in CMakeLists.txt alone:
build_ext configures the project in a temporary directory for the interpreter
that runs the build, builds the one target nlayered_python, and takes the
_core module it produces. Metadata are in pyproject.toml.

setuptools writes its own copies and the egg-info into a temporary directory
as well, so that an install leaves the source tree as it found it (the
default, build/, is where the project's own CMake build usually lives).
"""

import atexit
import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info

ROOT = os.path.dirname(os.path.abspath(__file__))

_scratch = None


def scratch():
    """One temporary directory per build process, removed when it ends."""
    global _scratch
    if _scratch is None:
        _scratch = tempfile.mkdtemp(prefix="nlayered-build-")
        atexit.register(shutil.rmtree, _scratch, ignore_errors=True)
    return _scratch


class Build(build):
    def initialize_options(self):
        super().initialize_options()
        self.build_base = os.path.join(scratch(), "setuptools")


class EggInfo(egg_info):
    def initialize_options(self):
        super().initialize_options()
        self.egg_base = scratch()


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        binary = os.path.join(scratch(), "cmake")
        configure = [
            "cmake", "-S", ROOT, "-B", binary,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DNLAYERED_BUILD_APP=OFF",
            "-DNLAYERED_BUILD_TESTS=OFF",
            "-DNLAYERED_BUILD_BENCH=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ] + shlex.split(os.environ.get("CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(self.parallel or os.cpu_count() or 1)
        try:
            subprocess.run(configure, check=True)
            subprocess.run(["cmake", "--build", binary, "--target", "nlayered_python", "-j", jobs], check=True)
        except FileNotFoundError:
            raise SystemExit("building nlayered needs cmake (Debian: scripts/install-deps.sh)") from None
        except subprocess.CalledProcessError as error:
            raise SystemExit(f"the CMake build of nlayered failed: {shlex.join(error.cmd)}") from None
        # python/CMakeLists.txt puts the module beside the package's sources.
        built = glob.glob(os.path.join(binary, "python", "nlayered", "_core.*.so"))
        if len(built) != 1:
            raise SystemExit(f"expected one _core module from the CMake build, found {built or 'none'}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    ext_modules=[Extension("nlayered._core", sources=[])],
    cmdclass={"build": Build, "build_ext": CMakeBuild, "egg_info": EggInfo},
)
