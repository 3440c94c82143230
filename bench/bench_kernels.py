"""Time every kernel of _kelvor_native beside the peers people would use instead.

Run with `make bench` (installs the peers into the project's environment).
Prints one table: kernel, case, our time, the peer's time and the ratio.
Figures are best-of-N wall-clock times on this machine; nothing here asserts.
"""

from __future__ import annotations

import time
import tracemalloc
from typing import Callable

import numpy as np

import _kelvor_native as kn

ROWS: list[tuple[str, str, float, str, float | None]] = []


def best_of(fn: Callable[[], object], repeat: int = 3) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def peak_memory(fn: Callable[[], object]) -> int:
    """Peak bytes allocated through Python's and NumPy's allocators during fn."""
    tracemalloc.start()
    fn()
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return peak


def record(kernel: str, case: str, ours: float, peer: str = "", theirs: float | None = None) -> None:
    ROWS.append((kernel, case, ours, peer, theirs))


def series(n: int, period: int = 52, seed: int = 0) -> np.ndarray:
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return 0.001 * t + np.sin(2 * np.pi * t / period) + 0.3 * rng.standard_normal(n)


# --- one function per kernel family ---------------------------------------------


def bench_baseline() -> None:
    from statsmodels.tsa.seasonal import seasonal_decompose

    for n in (10**5, 10**7):
        y = series(n)
        ours = best_of(lambda: kn.ma_baseline_decompose(y, 101, 52))
        # statsmodels' moving average uses the same centred window for an odd
        # period; its seasonal step averages per phase like ours.
        theirs = best_of(lambda: seasonal_decompose(y, period=52, extrapolate_trend=0), repeat=1)
        record("ma_baseline_decompose", f"n={n:.0e} w=101 p=52", ours,
               "statsmodels seasonal_decompose", theirs)

    y = series(10**6)
    record("std_decompose", "n=1e6 period=52 STD",
           best_of(lambda: kn.std_decompose(y, 52, "STD")))
    record("std_decompose", "n=1e6 period=52 STDR",
           best_of(lambda: kn.std_decompose(y, 52, "STDR")))
    y = series(4000)
    record("std_decompose", "n=4000 period detected",
           best_of(lambda: kn.std_decompose(y, None, "STD"), repeat=1))


def bench_gabor() -> None:
    from scipy.signal import ShortTimeFFT

    y = series(10**6)
    # win_len = n_fft: 256 runs radix-2, 1000 the direct transform (tabulated
    # phase factors, O(n_fft^2) per frame), so that case takes a hop of n_fft / 4.
    for win_len, hop in ((256, 64), (1000, 250)):
        window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(win_len) / win_len)
        Z = kn.gabor_stft_rfft(y, win_len, hop, win_len, window)
        # Uncentred, unshifted slices p0 .. p1 are exactly our frames.
        sft = ShortTimeFFT(window, hop, fs=1.0, mfft=win_len, fft_mode="onesided",
                           phase_shift=None)
        p0 = sft.m_num_mid // hop
        frames = Z.shape[0]
        S = sft.stft(y, p0=p0, p1=p0 + frames)
        assert np.allclose(S.T, Z, rtol=0, atol=1e-6 * np.abs(Z).max())
        repeat = 3 if win_len == 256 else 1
        case = f"n=1e6 n_fft=win={win_len} hop={hop}"
        record("gabor_stft_rfft", case,
               best_of(lambda: kn.gabor_stft_rfft(y, win_len, hop, win_len, window), repeat),
               "scipy ShortTimeFFT.stft",
               best_of(lambda: sft.stft(y, p0=p0, p1=p0 + frames), repeat))
        S_full = sft.stft(y)
        back = kn.gabor_istft_rfft(Z, win_len, hop, win_len, window, len(y))
        inner = slice(win_len, (frames - 1) * hop)
        assert np.allclose(back[inner], sft.istft(S_full, k1=len(y))[inner], atol=1e-5)
        record("gabor_istft_rfft", case,
               best_of(lambda: kn.gabor_istft_rfft(Z, win_len, hop, win_len, window, len(y)),
                       repeat),
               "scipy ShortTimeFFT.istft",
               best_of(lambda: sft.istft(S_full, k1=len(y)), repeat))

    y = series(10**5)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(256) / 256)
    rng = np.random.default_rng(1)
    centroids = rng.uniform(-1.5, 1.5, (8, 3)).astype(np.float32)
    mu, sigma = np.float32([0.5, 0.5, 2.0]), np.float32([0.3, 0.3, 1.5])
    record("gabor_cluster_decompose", "n=1e5 K=8 n_fft=win=256 hop=64",
           best_of(lambda: kn.gabor_cluster_decompose(y, centroids, mu, sigma, 256, 64, 256,
                                                      window, True)))


BENCHES: list[Callable[[], None]] = [bench_baseline, bench_gabor]


def main() -> None:
    for bench in BENCHES:
        bench()
    print(f"{'kernel':<26}{'case':<34}{'ours (s)':>10}  {'peer':<34}{'peer (s)':>10}{'ratio':>8}")
    for kernel, case, ours, peer, theirs in ROWS:
        peer_time = f"{theirs:>10.4f}" if theirs is not None else f"{'':>10}"
        ratio = f"{theirs / ours:>7.1f}x" if theirs is not None else ""
        print(f"{kernel:<26}{case:<34}{ours:>10.4f}  {peer:<34}{peer_time}{ratio}")


if __name__ == "__main__":
    main()
