"""Builds the plain C++ programs of the numerics library (tests/cpp) and
returns their paths. `make build` compiles them with the module, in its own
build directory (configured with KELVOR_CPP_TESTS=ON), so the numerics
library is compiled once; any other build leaves them to build/cpp-tests.
The tests and the benchmarks share this."""

from __future__ import annotations

import fcntl
import functools
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
MODULE_BUILD = ROOT / "build" / "make"
OWN_BUILD = ROOT / "build" / "cpp-tests"


def tool(name: str) -> str | None:
    """A program installed beside the interpreter (the project's .venv), else on PATH."""
    beside = Path(sys.executable).parent / name
    return str(beside) if beside.exists() else shutil.which(name)


def plain_env() -> dict[str, str]:
    """The environment without a preloaded sanitizer runtime (the sanitized
    suite preloads one for the interpreter): the build tools and the plain
    programs run as they were built."""
    return {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}


def _run(command: list[str]) -> None:
    done = subprocess.run(command, capture_output=True, text=True, env=plain_env())
    if done.returncode != 0:
        raise RuntimeError(" ".join(command) + "\n" + done.stdout + done.stderr)


def _has_programs(directory: Path) -> bool:
    cache = directory / "CMakeCache.txt"
    return cache.exists() and "KELVOR_CPP_TESTS:BOOL=ON" in cache.read_text()


def _configure(cmake: str) -> None:
    import pybind11

    command = [cmake, "-S", str(ROOT), "-B", str(OWN_BUILD), "-DKELVOR_CPP_TESTS=ON",
               f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]
    ninja = tool("ninja")
    if ninja is not None and not (OWN_BUILD / "CMakeCache.txt").exists():
        command += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    _run(command)


def build(cmake: str, name: str) -> Path:
    """The program `name`, built (or found up to date) in the module's build
    directory when it has the programs, else in build/cpp-tests. One build at
    a time: parallel test workers share the directory."""
    OWN_BUILD.mkdir(parents=True, exist_ok=True)
    with open(OWN_BUILD / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        directory = MODULE_BUILD if _has_programs(MODULE_BUILD) else OWN_BUILD
        if directory == OWN_BUILD and not _has_programs(OWN_BUILD):
            _configure(cmake)
        _run([cmake, "--build", str(directory), "--target", name])
    return directory / name


@functools.lru_cache(maxsize=None)
def vector_paths() -> list[tuple[str, str, bool]]:
    """The instruction sets of the vector kernels, narrowest first, as the
    numerics library lists them (the vector_paths program): the name that
    KELVOR_NATIVE_ISA takes, the file suffix of its kernels and whether this
    CPU runs it."""
    cmake = tool("cmake")
    if cmake is None:
        raise RuntimeError("cmake is not installed: the list of vector paths is built from C++")
    done = subprocess.run([str(build(cmake, "vector_paths"))], capture_output=True, text=True,
                          check=True, env=plain_env())
    return [(name, suffix, runs == "yes")
            for name, suffix, runs in (line.split() for line in done.stdout.splitlines())]


WHEEL_BUILD = ROOT / "build" / "wheel"


def vector_objects(cmake: str, suffix: str, directory: Path | None = None) -> list[Path]:
    """The numerics library's objects compiled from a family's *_<suffix>.cpp,
    in `directory` (a build directory, such as WHEEL_BUILD), else in the
    directory that builds the C++ programs."""
    if directory is None:
        directory = build(cmake, "vector_paths").parent
    library = directory / "CMakeFiles" / "kelvor_numerics.dir"
    return sorted(library.rglob(f"*_{suffix}.cpp.o"))
