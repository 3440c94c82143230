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


@pytest.fixture(params=[pytest.param(name, marks=pytest.mark.skipif(
    not runs, reason=f"this CPU does not run the {name} path"))
    for name, _, runs in numerics_programs.vector_paths()])
def vector_path(request, monkeypatch):
    """Each vector path this machine runs, forced through KELVOR_NATIVE_ISA
    (the module reads it on every call)."""
    monkeypatch.setenv("KELVOR_NATIVE_ISA", request.param)
    return request.param


@pytest.fixture
def narrowest_path():
    """The KELVOR_NATIVE_ISA name of the narrowest vector path, which every
    CPU runs: the one the others are compared with."""
    return numerics_programs.vector_paths()[0][0]
