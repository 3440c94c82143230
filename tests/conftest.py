import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[1]


@pytest.fixture
def rng():
    return np.random.default_rng(20261215)


def _tool(name: str) -> str | None:
    beside = Path(sys.executable).parent / name
    return str(beside) if beside.exists() else shutil.which(name)


@pytest.fixture(scope="session")
def cpp_target():
    """Builds a plain C++ program of the numerics (tests/cpp) and returns its path.
    The build directory is configured once per session; skips without cmake."""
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
    done = subprocess.run(configure, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr

    def build_target(name: str) -> Path:
        done = subprocess.run([cmake, "--build", str(build), "--target", name],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        return build / name

    return build_target


# The instruction sets the singular spectrum kernels come in, each with the
# CPU flag it needs; KELVOR_NATIVE_ISA forces one of them.
_VECTOR_PATHS = {"baseline": "sse2", "avx2": "avx2", "avx512": "avx512f"}


def _cpu_flags() -> set[str]:
    try:
        text = Path("/proc/cpuinfo").read_text()
    except OSError:
        return set()
    return {flag for line in text.splitlines() if line.startswith("flags")
            for flag in line.split(":", 1)[1].split()}


@pytest.fixture(params=[pytest.param(name, marks=pytest.mark.skipif(
    flag not in _cpu_flags(), reason=f"this CPU has no {flag}")) for name, flag in _VECTOR_PATHS.items()])
def vector_path(request, monkeypatch):
    """Each vector path this machine runs, forced through KELVOR_NATIVE_ISA
    (the module reads it on every call)."""
    monkeypatch.setenv("KELVOR_NATIVE_ISA", request.param)
    return request.param
