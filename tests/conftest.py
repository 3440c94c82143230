import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))

import numerics_programs  # noqa: E402  (found through the line above)


@pytest.fixture
def rng():
    return np.random.default_rng(20261215)


@pytest.fixture(scope="session")
def cpp_target():
    """Builds a plain C++ program of the numerics (tests/cpp) and returns its
    path; skips without cmake."""
    cmake = numerics_programs.tool("cmake")
    if cmake is None:
        pytest.skip("cmake is not installed")
    return lambda name: numerics_programs.build(cmake, name)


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
