"""Singular spectrum analysis: ssa_decompose, its solvers, grouping and random source."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]


# --- C++ worked examples of the numerics ------------------------------------------


def _tool(name: str) -> str | None:
    beside = Path(sys.executable).parent / name
    return str(beside) if beside.exists() else shutil.which(name)


def test_cpp_numerics_worked_examples():
    """Orientation, raw diagonal averages and the grouping rule on hand-made
    inputs, which the Python interface cannot reach directly."""
    cmake = _tool("cmake")
    if cmake is None:
        pytest.skip("cmake is not installed")
    import pybind11

    build = ROOT / "build" / "cpp-tests"
    configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DKELVOR_CPP_TESTS=ON",
                 f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]
    ninja = _tool("ninja")
    if ninja is not None and not (build / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    for step in (configure, [cmake, "--build", str(build), "--target", "test_ssa_numerics"]):
        done = subprocess.run(step, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
    done = subprocess.run([str(build / "test_ssa_numerics")], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
