"""Builds the Python module kestrel for `pip install .` (pyproject.toml): configures the
project with CMake in build/pip (the libraries as the release preset compiles them, so
that a compiler cache serves both; no tests, no benchmarks), builds the module's target
alone and installs its component into build/pip/stage, stripped, from where the module
and its stubs go where setuptools makes the wheel from."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(Kestrel VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = ROOT / "build" / "pip"
        destination = Path(self.get_ext_fullpath(ext.name)).parent.resolve()
        cmake = shutil.which("cmake") or sys.exit("cmake is needed to build the module (Debian: cmake)")
        configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DBUILD_TESTING=OFF", "-DKESTREL_BUILD_BENCHMARKS=OFF", "-DKESTREL_PYTHON_INSTALL_DIR=module",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        jobs = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(build), "--target", "kestrel_python", "--parallel", str(jobs)],
                       check=True)
        stage = build / "stage"
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.run([cmake, "--install", str(build), "--component", "python", "--strip", "--prefix", str(stage)],
                       check=True)
        destination.mkdir(parents=True, exist_ok=True)
        for built in (stage / "module").iterdir():
            shutil.copy2(built, destination / built.name)


setup(version=project_version(), ext_modules=[Extension("kestrel", sources=[])], cmdclass={"build_ext": CMakeBuild})
