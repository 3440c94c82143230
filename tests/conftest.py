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
    """Builds a plain C++ program of the numerics (tests/cpp) and returns its path.
    The build directory is configured once per session; skips without cmake."""
    cmake = numerics_programs.tool("cmake")
    if cmake is None:
        pytest.skip("cmake is not installed")
    numerics_programs.configure(cmake)
    return lambda name: numerics_programs.build(cmake, name)
