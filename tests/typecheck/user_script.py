"""A small user of _kelvor_native: every function once, and loops over several
methods through the shared result types. tests/test_stub.py runs it, and
type-checks it with mypy and pyright against the installed stub."""

from __future__ import annotations

from typing import TYPE_CHECKING, Literal

import numpy as np
from numpy.typing import NDArray
from typing_extensions import assert_type

import _kelvor_native as kn

if TYPE_CHECKING:
    # Names for annotations only: the module itself holds just its functions.
    from _kelvor_native import _DecompositionResult, _TrendSeasonResult

t = np.arange(480.0)
y = 0.01 * t + np.sin(2 * np.pi * t / 24) + 0.2 * np.cos(2 * np.pi * t / 5)
channels = np.column_stack([y, np.roll(y, 6)])
window = np.hanning(32)

# Detected on the changes: on the level itself the trend would win.
period = kn.std_decompose(np.diff(y))["meta"]["period"]
assert_type(period, int)

ssa = kn.ssa_decompose(y, 2 * period, 6, primary_period=period, speed_mode="fast")
assert_type(ssa["meta"]["speed_mode"], Literal["exact", "fast"])
stdr = kn.std_decompose(y, period, "STDR")
shape = stdr["components"].get("average_seasonal_shape")
baseline = kn.ma_baseline_decompose(y, period + 1, period)
mssa = kn.mssa_decompose(channels, 2 * period, 4, primary_period=period)
spectrogram = kn.gabor_stft_rfft(y, 32, 8, 32, window)
assert_type(spectrogram, NDArray[np.complex64])
back = kn.gabor_istft_rfft(spectrogram, 32, 8, 32, window, len(y))
centroids = np.array([[0.5, 0.0, 0.0], [0.5, 0.5, 0.0]], dtype=np.float32)
gabor = kn.gabor_cluster_decompose(y, centroids, np.zeros(3, np.float32),
                                   np.ones(3, np.float32), 32, 8, 32, window,
                                   use_log_amp=True)
vmd = kn.vmd_decompose(y, alpha=2000.0, tau=0.0, K=3, DC=1, init=1, tol=1e-7)

# Code over several methods: the keys they share type-check without casts.
trend_season: list[_TrendSeasonResult] = [ssa, stdr, baseline, mssa, gabor]
for result in trend_season:
    rebuilt = result["trend"] + result["season"] + result["residual"]
    print(f"{result['meta']['method']:<22} residual {np.abs(result['residual']).max():.3g}"
          f" rebuilt {rebuilt.shape}")

every: list[_DecompositionResult] = [*trend_season, vmd]
methods: list[str] = [result["meta"]["method"] for result in every]
assert all(method.endswith("_NATIVE") for method in methods)
assert back.shape == y.shape and vmd["modes"].shape == (3, len(y))
assert shape is not None and len(shape) == period


def mistakes() -> None:
    """Calls a type checker refuses (never run: each fails at run time too)."""
    kn.ssa_decompose(y, 48, 4, speed_mode="Fast")  # type: ignore[arg-type]
    kn.std_decompose(y, period=12.0)  # type: ignore[arg-type]
    kn.ma_baseline_decompose(y, 5.0)  # type: ignore[arg-type]
    ssa["meta"]["period"]  # type: ignore[typeddict-item]
    vmd["trend"]  # type: ignore[typeddict-item]
