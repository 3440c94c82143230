"""Builds the plain C++ programs of the numerics library (tests/cpp) and
returns their paths. `make build` compiles them with the module, in its own
build directory (configured with KELVOR_CPP_TESTS=ON), so the numerics
library is compiled once; any other build leaves them to build/cpp-tests.
The tests and the benchmarks share this."""

from __future__ import annotations

import fcntl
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


def _run(command: list[str]) -> None:
    done = subprocess.run(command, capture_output=True, text=True)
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
