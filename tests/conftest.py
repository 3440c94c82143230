import numpy as np
import pytest


@pytest.fixture
def rng():
    return np.random.default_rng(20261215)


def seasonal_series(n: int, period: int, seed: int = 0) -> np.ndarray:
    """Linear trend + sine of the given period + small noise."""
    r = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return 0.05 * t + np.sin(2 * np.pi * t / period) + 0.1 * r.standard_normal(n)
