"""Builds the plain C++ programs of the numerics library (tests/cpp) in
build/cpp-tests and returns their paths: the tests and the benchmarks share
one build directory, configured with KELVOR_CPP_TESTS=ON."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "cpp-tests"


def tool(name: str) -> str | None:
    """A program installed beside the interpreter (the project's .venv), else on PATH."""
    beside = Path(sys.executable).parent / name
    return str(beside) if beside.exists() else shutil.which(name)


def _run(command: list[str]) -> None:
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(" ".join(command) + "\n" + done.stdout + done.stderr)


def configure(cmake: str) -> None:
    import pybind11

    command = [cmake, "-S", str(ROOT), "-B", str(BUILD), "-DKELVOR_CPP_TESTS=ON",
               f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]
    ninja = tool("ninja")
    if ninja is not None and not (BUILD / "CMakeCache.txt").exists():
        command += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    _run(command)


def build(cmake: str, name: str) -> Path:
    """Builds one target of a configured directory; returns the program's path."""
    _run([cmake, "--build", str(BUILD), "--target", name])
    return BUILD / name
