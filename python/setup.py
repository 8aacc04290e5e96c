"""Builds vantrel._vantrel from this repository's C++ sources.

The encoder library is built by the repository's own CMake project (target
vantrel_static, Release), so that every source file gets exactly the flags the
program's build gives it and the extension writes the program's bytes. The
binding is then linked against that archive and the libraries it needs
(libsndfile, libsoxr, ...: the modules cmake/vantrel-static.pc.in names).
"""

import os
import re
import shutil
import subprocess
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE_DIR = Path(os.environ.get("VANTREL_SOURCE_DIR", HERE.parent)).resolve()


def fail(text):
    raise SystemExit("vantrel: " + text)


def version():
    cmake_lists = SOURCE_DIR / "CMakeLists.txt"
    if not cmake_lists.is_file() or not (SOURCE_DIR / "src").is_dir():
        fail(
            f"the Vantrel sources are not at {SOURCE_DIR}: build from python/ inside a "
            "checkout of the repository (pip builds it in place), or set VANTREL_SOURCE_DIR"
        )
    found = re.search(r"project\(vantrel VERSION ([0-9.]+)", cmake_lists.read_text())
    if not found:
        fail(f"no project version in {cmake_lists}")
    return found.group(1)


def archive_needs():
    """The pkg-config modules the library's archive needs, as the project's
    vantrel-static.pc declares them."""
    template = SOURCE_DIR / "cmake" / "vantrel-static.pc.in"
    if template.is_file():
        for line in template.read_text().splitlines():
            if line.startswith("Requires:"):
                return line.split(":", 1)[1].replace(",", " ").split()
    return ["sndfile", "soxr"]


def pkg_config(option):
    if shutil.which("pkg-config") is None:
        fail("pkg-config is needed (apt-get install pkg-config)")
    modules = archive_needs()
    run = subprocess.run(["pkg-config", option, *modules], capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"the development files of {', '.join(modules)} are needed "
             "(`bash tools/deps.sh run` installs them): " + run.stderr.strip())
    return run.stdout.split()


class BuildWithLibrary(build_ext):
    """Builds the encoder library with CMake before the extension."""

    def run(self):
        archive = self.build_library()
        flags = pkg_config("--libs")
        for ext in self.extensions:
            ext.extra_objects = [str(archive)]
            ext.libraries += [f[2:] for f in flags if f.startswith("-l")] + ["m"]
            ext.library_dirs += [f[2:] for f in flags if f.startswith("-L")]
        # Built anew every time: the library's needs may have changed where
        # setuptools looks for changes only in the sources.
        self.force = True
        super().run()

    def build_library(self):
        if shutil.which("cmake") is None:
            fail("cmake is needed to build the encoder library (apt-get install cmake)")
        build_dir = Path(self.build_temp).resolve() / "vantrel-library"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        subprocess.run(
            ["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir),
             "-DCMAKE_BUILD_TYPE=Release", "-DVANTREL_TESTS=OFF"],
            check=True,
        )
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "vantrel_static", "-j", jobs],
            check=True,
        )
        archive = build_dir / "lib" / "libvantrel.a"
        if not archive.is_file():
            fail(f"the library build gave no {archive}")
        return archive


extension = Pybind11Extension(
    "vantrel._vantrel",
    [str(Path("src") / "binding.cpp")],
    include_dirs=[str(SOURCE_DIR / "include")],
    extra_compile_args=[f for f in pkg_config("--cflags")],
    # The library's own symbols stay inside the extension.
    extra_link_args=["-Wl,--exclude-libs,ALL"],
    cxx_std=17,
)

setup(
    version=version(),
    packages=["vantrel"],
    package_data={"vantrel": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": BuildWithLibrary},
)
