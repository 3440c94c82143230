"""Time every kernel of _kelvor_native beside the peers people would use instead.

Run with `make bench` (installs the peers into the project's environment).
Prints one table: kernel, case, our time, the peer's time and the ratio.
Figures are best-of-N wall-clock times on this machine; nothing here asserts.
"""

from __future__ import annotations

import subprocess
import sys
import time
import tracemalloc
from pathlib import Path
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


def peak_rss_in_fresh_process(setup: str, call: str) -> int:
    """Peak resident-set growth in bytes while `call` runs in a new interpreter.
    Unlike tracemalloc this also sees native allocations; the fresh process
    keeps freed memory of earlier runs from hiding the peak."""
    code = f"""
import sys
sys.path.insert(0, {str(Path(__file__).resolve().parent)!r})
{setup}
def status_kib(key):
    with open("/proc/self/status") as handle:
        return next(int(line.split()[1]) for line in handle if line.startswith(key))
with open("/proc/self/clear_refs", "w") as handle:
    handle.write("5")  # reset the high-water mark to the current size
before = status_kib("VmRSS:")
{call}
print((status_kib("VmHWM:") - before) * 1024)
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return int(done.stdout.split()[-1])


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


def numpy_ssa(y: np.ndarray, window: int, rank: int) -> list[np.ndarray]:
    """Plain NumPy SSA: thin SVD of the Hankel matrix, then anti-diagonal means
    of each rank-one term, computed as a bincount over the anti-diagonal index."""
    k = len(y) - window + 1
    X = np.lib.stride_tricks.sliding_window_view(y, k)
    U, s, Vh = np.linalg.svd(X, full_matrices=False)
    diagonal = np.add.outer(np.arange(window), np.arange(k)).ravel()
    counts = np.bincount(diagonal)
    return [np.bincount(diagonal, weights=np.outer(s[j] * U[:, j], Vh[j]).ravel()) / counts
            for j in range(min(rank, len(s)))]


def bench_ssa() -> None:
    rank = 8
    for n, window in ((2000, 200), (10000, 500)):
        y = series(n)
        reference = numpy_ssa(y, window, rank)
        exact = kn.ssa_decompose(y, window, rank, trend_components=list(range(rank)))
        assert np.allclose(exact["trend"], sum(reference), rtol=1e-8, atol=1e-8)
        theirs = best_of(lambda: numpy_ssa(y, window, rank))
        # Explicit lists skip the frequency grouping, so both sides do the same work.
        lists = dict(trend_components=[0, 1], season_components=[2, 3])
        for mode in ("exact", "fast"):
            ours = best_of(lambda: kn.ssa_decompose(y, window, rank, speed_mode=mode, **lists))
            record("ssa_decompose", f"n={n} L={window} r={rank} {mode}", ours,
                   "numpy svd + anti-diagonal means", theirs)


def numpy_mssa(y: np.ndarray, window: int, rank: int) -> np.ndarray:
    """Plain NumPy MSSA: SVD of the block trajectory matrix, then per-channel
    anti-diagonal means (the anti-diagonal sums of u v^T are the convolution of
    u and v). Returns the components, shape (rank, N, M)."""
    n, m = y.shape
    k = n - window + 1
    blocks = [np.lib.stride_tricks.sliding_window_view(y[:, ch], window).T for ch in range(m)]
    U, s, Vt = np.linalg.svd(np.vstack(blocks), full_matrices=False)
    counts = np.convolve(np.ones(window), np.ones(k))
    modes = np.empty((rank, n, m))
    for i in range(rank):
        for ch in range(m):
            modes[i, :, ch] = np.convolve(s[i] * U[ch * window:(ch + 1) * window, i], Vt[i]) / counts
    return modes


def bench_mssa() -> None:
    n, m, window, rank = 2000, 4, 200, 8
    t = np.arange(n, dtype=float)
    y = np.column_stack([series(n, seed=ch) + np.sin(2 * np.pi * t / 12 + ch) for ch in range(m)])
    reference = numpy_mssa(y, window, rank)
    exact = kn.mssa_decompose(y, window, rank)["components"]["modes"]
    assert np.allclose(exact, reference, rtol=1e-9, atol=1e-9 * np.abs(y).max())
    theirs = best_of(lambda: numpy_mssa(y, window, rank))
    # Ours also finds the dominant frequency of every component's channel mean,
    # whatever the lists: a direct DFT of N^2/2 sine-cosine pairs per component
    # that the peer does not do.
    for mode in ("exact", "fast"):
        ours = best_of(lambda: kn.mssa_decompose(y, window, rank, speed_mode=mode))
        record("mssa_decompose", f"N={n} M={m} L={window} r={rank} {mode}", ours,
               "numpy svd + anti-diagonal means", theirs)


def bench_vmd() -> None:
    from vmdpy import VMD

    alpha, tau, K, DC, init, tol = 2000.0, 0.0, 4, 0, 1, 1e-7
    for n in (1000, 10_000):
        y = series(n)
        ours = best_of(lambda: kn.vmd_decompose(y, alpha, tau, K, DC, init, tol))
        theirs = best_of(lambda: VMD(y, alpha, tau, K, DC, init, tol), repeat=1)
        record("vmd_decompose", f"n={n} K=4 alpha=2000 tol=1e-7", ours, "vmdpy VMD", theirs)

        r = kn.vmd_decompose(y, alpha, tau, K, DC, init, tol)
        u, _, omega = VMD(y, alpha, tau, K, DC, init, tol)
        # vmdpy keeps every generation and rebuilds the modes from the one
        # before its last; ours with a budget of that many iterations stops there.
        matched = kn.vmd_decompose(y, alpha, tau, K, DC, init, tol, max_iter=omega.shape[0])
        mode_gap = np.abs(matched["modes"] - u).max() / np.abs(y).max()
        omega_gap = np.abs(matched["omega"][0] - omega[-1]).max()
        print(f"vmd n={n}: iterations ours {r['meta']['iterations']}, vmdpy {omega.shape[0]}; "
              f"same generation: modes differ by {mode_gap:.1e} (relative), centres by "
              f"{omega_gap:.1e}: {'agree' if mode_gap < 1e-9 and omega_gap < 1e-12 else 'DIFFER'}")

        setup = f"import numpy as np, _kelvor_native as kn, bench_kernels as b\ny = b.series({n})"
        args = f"y, {alpha}, {tau}, {K}, {DC}, {init}, {tol}"
        ours_rss = peak_rss_in_fresh_process(setup, f"kn.vmd_decompose({args})")
        theirs_rss = peak_rss_in_fresh_process(setup + "\nfrom vmdpy import VMD", f"VMD({args})")
        theirs_traced = peak_memory(lambda: VMD(y, alpha, tau, K, DC, init, tol))
        print(f"vmd n={n}: peak memory growth ours {ours_rss / 2**20:.1f} MiB, vmdpy "
              f"{theirs_rss / 2**20:.1f} MiB (tracemalloc: {theirs_traced / 2**20:.1f} MiB)")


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


BENCHES: list[Callable[[], None]] = [bench_baseline, bench_ssa, bench_mssa, bench_vmd, bench_gabor]


def main() -> None:
    for bench in BENCHES:
        bench()
    print(f"{'kernel':<26}{'case':<34}{'ours (s)':>10}  {'peer':<34}{'peer (s)':>10}{'peer/ours':>10}")
    for kernel, case, ours, peer, theirs in ROWS:
        peer_time = f"{theirs:>10.4f}" if theirs is not None else f"{'':>10}"
        ratio = f"{theirs / ours:>9.2g}x" if theirs is not None else ""
        print(f"{kernel:<26}{case:<34}{ours:>10.4f}  {peer:<34}{peer_time}{ratio}")


if __name__ == "__main__":
    main()
