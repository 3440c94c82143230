"""Time every kernel of _kelvor_native beside the peers people would use instead.

Run with `make bench` (installs the peers into the project's environment), or
`python bench/bench_kernels.py GROUP ...` for some groups only (names below in
GROUPS; `--list` prints them). Prints one table: kernel, case, our time, the
peer's time and the ratio peer / ours (below 1 when the peer is faster; for a
floor or an SVD alone, how close we come to it). Figures are medians of
repeated wall-clock runs on this machine, taken back to back with the peer's;
nothing here asserts speed.
"""

from __future__ import annotations

import os
import struct
import subprocess
import sys
import time
import tracemalloc
from pathlib import Path
from typing import Callable

import numpy as np

import _kelvor_native as kn

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))

import numerics_programs  # noqa: E402  (found through the line above)

ROWS: list[tuple[str, str, float, str, float | None]] = []


def seconds(fn: Callable[[], object]) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def median_time(fn: Callable[[], object], repeat: int = 5) -> float:
    """Median wall-clock seconds of `repeat` calls: on a shared machine the
    minimum flatters whichever side caught a quiet moment."""
    return float(np.median([seconds(fn) for _ in range(repeat)]))


def paired_medians(ours: Callable[[], object], theirs: Callable[[], object],
                   repeat: int = 5) -> tuple[float, float]:
    """Medians of `repeat` calls of each, alternating ours and theirs so that a
    busy spell on the machine falls on both sides alike."""
    pairs = [(seconds(ours), seconds(theirs)) for _ in range(repeat)]
    return float(np.median([p[0] for p in pairs])), float(np.median([p[1] for p in pairs]))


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
    # Each row as it is measured, on stderr: a long run that fails later keeps its figures.
    print(f"{kernel} {case}: {ours:.4f} s" + (f", {peer} {theirs:.4f} s" if theirs else ""),
          file=sys.stderr, flush=True)


def series(n: int, period: int = 52, seed: int = 0, slope: float = 0.001) -> np.ndarray:
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return slope * t + np.sin(2 * np.pi * t / period) + 0.3 * rng.standard_normal(n)


# --- one function per kernel family ---------------------------------------------


def bench_baseline() -> None:
    from statsmodels.tsa.seasonal import seasonal_decompose

    for n in (10**5, 10**7):
        y = series(n)
        ours = median_time(lambda: kn.ma_baseline_decompose(y, 101, 52))
        # statsmodels' moving average uses the same centred window for an odd
        # period; its seasonal step averages per phase like ours.
        theirs = median_time(lambda: seasonal_decompose(y, period=52, extrapolate_trend=0), repeat=1)
        record("ma_baseline_decompose", f"n={n:.0e} w=101 p=52", ours,
               "statsmodels seasonal_decompose", theirs)


def memory_floor(y: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Read the input once and write three new arrays: what any kernel that
    returns trend, season and residual pays at the least."""
    return y.copy(), y * 1.0, y + 1.0


def bench_linear_floor() -> None:
    floor = "memory floor: NumPy, 3 new arrays"
    for n, repeat in ((10**6, 21), (10**7, 5)):
        y = series(n)
        cases = [
            ("ma_baseline_decompose", "w=1", lambda: kn.ma_baseline_decompose(y, 1)),
            ("ma_baseline_decompose", "w=53 p=52", lambda: kn.ma_baseline_decompose(y, 53, 52)),
            # STD returns five arrays of n values, not three.
            ("std_decompose", "period=52 STD", lambda: kn.std_decompose(y, 52, "STD")),
            ("std_decompose", "period=52 STDR", lambda: kn.std_decompose(y, 52, "STDR")),
        ]
        for kernel, case, call in cases:
            ours, theirs = paired_medians(call, lambda: memory_floor(y), repeat)
            record(kernel, f"n={n:.0e} {case}".replace("e+0", "e"), ours, floor, theirs)


def numpy_period(y: np.ndarray, max_period_search: int = 128) -> int:
    """The period a user would take from NumPy: the strongest rfft bin k >= 1,
    n / k rounded, cut to [2, min(max_period_search, n)] as ours is."""
    k = int(np.argmax(np.abs(np.fft.rfft(y)[1:]) ** 2)) + 1
    return max(2, min(int(np.floor(len(y) / k + 0.5)), max_period_search, len(y)))


def alternating_medians(fns: list[Callable[[], object]], repeat: int = 5) -> list[float]:
    """Medians of `repeat` rounds, each calling every fn once in turn, so that a
    busy spell on the machine falls on all of them alike."""
    rounds = [[seconds(fn) for fn in fns] for _ in range(repeat)]
    return [float(np.median([r[i] for r in rounds])) for i in range(len(fns))]


def rfft_argmax(y: np.ndarray) -> int:
    """The floor of the period search: rfft, squared magnitude, argmax."""
    return int(np.argmax(np.abs(np.fft.rfft(y)) ** 2))


def bench_std_detection() -> None:
    """The detection's own cost, a detecting call less one with the period
    given, beside rfft + squared magnitude + argmax of the same series."""
    cases = []
    for n, repeat in ((10**4, 21), (10**5, 11), (10**6, 5)):
        # No trend, so that the strongest bin is the season's (period 52), not k = 1.
        cases.append((f"n={n:.0e}".replace("e+0", "e"), series(n, slope=0.0), repeat))
    # Lengths with a larger prime factor: a year of hours (2^3 3 5 73) and a prime.
    for n, repeat in ((8760, 21), (100_003, 11)):
        cases.append((f"n={n}", series(n, slope=0.0), repeat))
    with_inf = series(10**5, slope=0.0)
    with_inf[10**5 // 3] = np.inf
    cases.append(("n=1e5 one +inf sample", with_inf, 11))
    cases.append(("n=1e5 times 1e300", series(10**5, slope=0.0) * 1e300, 11))
    for label, y, repeat in cases:
        detected = kn.std_decompose(y)["meta"]["period"]
        if np.all(np.isfinite(y)):
            theirs_period = numpy_period(y)
            print(f"std {label}: detected period ours {detected}, numpy {theirs_period}: "
                  f"{'agree' if detected == theirs_period else 'DIFFER'}")
        detect, given, floor = alternating_medians(
            [lambda: kn.std_decompose(y), lambda: kn.std_decompose(y, detected), lambda: rfft_argmax(y)],
            repeat)
        ours = max(detect - given, 0.0)
        record("std_decompose", f"{label} detection (detect - given)", ours,
               "numpy rfft + |X|^2 + argmax", floor)
        print(f"std {label}: detect {detect:.4f} s, period given {given:.4f} s, "
              f"detection {ours:.4f} s = {ours / floor:.2f} x the floor {floor:.4f} s")


def bench_screening() -> None:
    """The screening transform of the period search alone (chirp_dft_moduli),
    timed inside tests/cpp/spectrum_probe, beside the moduli from NumPy's rfft."""
    probe = numerics_programs.build(numerics_programs.tool("cmake"), "spectrum_probe")
    for n, repeat in ((10**4, 21), (10**5, 11), (10**6, 5)):
        x = series(n, slope=0.0)
        stream = struct.pack("=Qd", n, 1.0) + x.tobytes()
        done = subprocess.run([str(probe), "time", str(repeat)], input=stream,
                              capture_output=True, check=True)
        ours = float(done.stdout)
        theirs = median_time(lambda: np.abs(np.fft.rfft(x)), repeat)
        record("dominant_frequency", f"n={n:.0e} screening transform alone".replace("e+0", "e"),
               ours, "numpy rfft + abs", theirs)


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
        theirs = median_time(lambda: numpy_ssa(y, window, rank))
        # Explicit lists skip the frequency grouping, so both sides do the same work.
        lists = dict(trend_components=[0, 1], season_components=[2, 3])
        for mode in ("exact", "fast"):
            ours = median_time(lambda: kn.ssa_decompose(y, window, rank, speed_mode=mode, **lists))
            record("ssa_decompose", f"n={n} L={window} r={rank} {mode}", ours,
                   "numpy svd + anti-diagonal means", theirs)


def bench_ssa_solvers() -> None:
    # (Fast against exact, per vector path: bench_ssa_fast.)
    n, window, rank = 2000, 500, 10
    y = series(n)
    X = np.ascontiguousarray(np.lib.stride_tricks.sliding_window_view(y, n - window + 1))
    ours, svd = paired_medians(lambda: kn.ssa_decompose(y, window, rank, primary_period=52),
                               lambda: np.linalg.svd(X, full_matrices=False), 7)
    record("ssa_decompose", f"n={n} L={window} r={rank} exact period=52", ours,
           "numpy.linalg.svd of X alone", svd)


def vector_paths() -> list[str]:
    """The instruction sets of the vector kernels that this CPU runs, as the
    numerics library lists them."""
    return [name for name, _, runs in numerics_programs.vector_paths() if runs]


def with_vector_path(isa: str | None, fn: Callable[[], object]) -> Callable[[], object]:
    """fn run with KELVOR_NATIVE_ISA set to isa (None: the CPU's widest); the
    module reads the variable on every call."""
    def run() -> object:
        saved = os.environ.pop("KELVOR_NATIVE_ISA", None)
        if isa is not None:
            os.environ["KELVOR_NATIVE_ISA"] = isa
        try:
            return fn()
        finally:
            os.environ.pop("KELVOR_NATIVE_ISA", None)
            if saved is not None:
                os.environ["KELVOR_NATIVE_ISA"] = saved
    return run


def numpy_power_iteration(blocks: list[np.ndarray], rank: int, iterations: int = 12,
                          seed: int = 42) -> np.ndarray:
    """Seeded power iteration with deflation as a NumPy user writes it: the
    stored (block) trajectory matrix, the same number of D @ v and D.T @ u
    products as the fast solver, deflation in place, and anti-diagonal means
    of each channel. Returns the components, shape (rank, N, M)."""
    rng = np.random.default_rng(seed)
    window, k = blocks[0].shape
    D = np.vstack(blocks)
    counts = np.convolve(np.ones(window), np.ones(k))
    modes = np.empty((rank, window + k - 1, len(blocks)))
    for i in range(rank):
        v = rng.standard_normal(k)
        v /= np.linalg.norm(v)
        for _ in range(iterations):
            u = D @ v
            u /= np.linalg.norm(u)
            v = D.T @ u
            v /= np.linalg.norm(v)
        sigma = u @ (D @ v)
        for ch in range(len(blocks)):
            modes[i, :, ch] = np.convolve(sigma * u[ch * window:(ch + 1) * window], v) / counts
        D -= np.outer(sigma * u, v)
    return modes


def hankel_blocks(y: np.ndarray, window: int) -> list[np.ndarray]:
    columns = y.reshape(len(y), -1)
    return [np.lib.stride_tricks.sliding_window_view(columns[:, ch], window).T
            for ch in range(columns.shape[1])]


def mib(nbytes: float) -> str:
    return f"{nbytes / 2**20:.0f} MiB"


def bench_ssa_fast() -> None:
    """Fast SSA and MSSA: the matrix-free solver against exact mode, against
    the power iteration on a stored matrix in NumPy, per vector path, with the
    peak memory of a call in a fresh process (above the input)."""
    # With primary_period the components are told apart by their dominant
    # frequencies, one search over 10^4 samples per component.
    y = series(10**4)
    call = lambda: kn.ssa_decompose(y, 2000, 6, speed_mode="fast", primary_period=52)
    # The full SVD of a 2000 x 8001 matrix: tens of seconds on a shared machine, so once.
    exact = median_time(lambda: kn.ssa_decompose(y, 2000, 6, speed_mode="exact", primary_period=52),
                        repeat=1)
    for isa in vector_paths():
        fast = median_time(with_vector_path(isa, call), repeat=5)
        record("ssa_decompose", f"n=1e4 L=2000 r=6 fast period=52 [{isa}]", fast,
               "ssa_decompose exact", exact)

    # `t` is a column for several channels, so that it broadcasts along them.
    setup = "import numpy as np, _kelvor_native as kn\n" \
            "t = np.arange({n}, dtype=float){column}\n" \
            "y = 0.001 * t + np.sin(2 * np.pi * t / 52) + 0.3 * np.random.default_rng(0).standard_normal({shape})"
    lists = dict(trend_components=[0, 1], season_components=[2, 3])
    # rank 12 passes the crossover where the deflated matrix is built once.
    # The peer at L = 5000 holds 2 x 3.8 GB (NumPy's deflation makes the outer
    # product first), so that row is ours alone.
    for n, window, rank, repeat, peer in ((10**5, 1000, 4, 3, True), (10**5, 1000, 12, 1, True),
                                          (10**5, 5000, 4, 1, False)):
        y = series(n)
        peak = peak_rss_in_fresh_process(setup.format(n=n, shape=n, column=''),
                                         f"kn.ssa_decompose(y, {window}, {rank}, speed_mode='fast', "
                                         f"trend_components=[0, 1], season_components=[2, 3])")
        case = f"n=1e5 L={window} r={rank} fast, peak +{mib(peak)}"
        ours_call = lambda: kn.ssa_decompose(y, window, rank, speed_mode="fast", **lists)
        if peer:
            ours, theirs = paired_medians(
                ours_call, lambda: numpy_power_iteration(hankel_blocks(y, window), rank), repeat)
            record("ssa_decompose", case, ours, "numpy power iteration, stored X", theirs)
        else:
            record("ssa_decompose", case, median_time(ours_call, repeat))

    n = 10**6
    peak = peak_rss_in_fresh_process(setup.format(n=n, shape=n, column=''),
                                     "kn.ssa_decompose(y, 1000, 4, speed_mode='fast', "
                                     "trend_components=[0, 1], season_components=[2, 3])")
    y = series(n)
    for isa in vector_paths():
        ours = median_time(with_vector_path(
            isa, lambda: kn.ssa_decompose(y, 1000, 4, speed_mode="fast", **lists)), repeat=1)
        record("ssa_decompose", f"n=1e6 L=1000 r=4 fast [{isa}], peak +{mib(peak)}", ours)

    n, m = 10**5, 4
    t = np.arange(n, dtype=float)
    y = np.column_stack([series(n, seed=ch) + np.sin(2 * np.pi * t / 12 + ch) for ch in range(m)])
    peak = peak_rss_in_fresh_process(setup.format(n=n, shape=(n, m), column='[:, None]'),
                                     "kn.mssa_decompose(y, 1000, 4, speed_mode='fast', "
                                     "trend_components=[0, 1], season_components=[2, 3])")
    ours, theirs = paired_medians(
        lambda: kn.mssa_decompose(y, 1000, 4, speed_mode="fast", **lists),
        lambda: numpy_power_iteration(hankel_blocks(y, 1000), 4), 1)
    record("mssa_decompose", f"N=1e5 M=4 L=1000 r=4 fast, peak +{mib(peak)}", ours,
           "numpy power iteration, stored X", theirs)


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
    theirs = median_time(lambda: numpy_mssa(y, window, rank))
    # Ours also finds the dominant frequency of every component's channel mean,
    # whatever the lists: a direct DFT of N^2/2 sine-cosine pairs per component
    # that the peer does not do.
    for mode in ("exact", "fast"):
        ours = median_time(lambda: kn.mssa_decompose(y, window, rank, speed_mode=mode))
        record("mssa_decompose", f"N={n} M={m} L={window} r={rank} {mode}", ours,
               "numpy svd + anti-diagonal means", theirs)

    blocks = [np.lib.stride_tricks.sliding_window_view(y[:, ch], window).T for ch in range(m)]
    X = np.vstack(blocks)
    ours, svd = paired_medians(lambda: kn.mssa_decompose(y, window, rank),
                               lambda: np.linalg.svd(X, full_matrices=False), 5)
    record("mssa_decompose", f"N={n} M={m} L={window} r={rank} exact", ours,
           "numpy.linalg.svd of X alone", svd)


def bench_vmd() -> None:
    from vmdpy import VMD

    alpha, tau, K, DC, init, tol = 2000.0, 0.0, 4, 0, 1, 1e-7
    for n in (1000, 10_000):
        y = series(n)
        ours = median_time(lambda: kn.vmd_decompose(y, alpha, tau, K, DC, init, tol), repeat=7)
        # One run of the peer (seconds at n = 1e4), whose result is checked below.
        runs: list[tuple[np.ndarray, np.ndarray, np.ndarray]] = []
        theirs = median_time(lambda: runs.append(VMD(y, alpha, tau, K, DC, init, tol)), repeat=1)
        record("vmd_decompose", f"n={n} K=4 alpha=2000 tol=1e-7", ours, "vmdpy VMD", theirs)

        r = kn.vmd_decompose(y, alpha, tau, K, DC, init, tol)
        u, _, omega = runs[0]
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
    # win_len = n_fft: 256 runs radix-2, 1000 the screened transform with its
    # open parts summed directly (on each vector path), at a hop of n_fft / 4.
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
        S_full = sft.stft(y)
        back = kn.gabor_istft_rfft(Z, win_len, hop, win_len, window, len(y))
        inner = slice(win_len, (frames - 1) * hop)
        assert np.allclose(back[inner], sft.istft(S_full, k1=len(y))[inner], atol=1e-5)
        repeat = 3
        case = f"n=1e6 n_fft=win={win_len} hop={hop}"
        stft_peer = median_time(lambda: sft.stft(y, p0=p0, p1=p0 + frames), repeat)
        istft_peer = median_time(lambda: sft.istft(S_full, k1=len(y)), repeat)
        for isa in [None] if win_len == 256 else vector_paths():
            label = case if isa is None else f"{case} [{isa}]"
            stft = with_vector_path(isa, lambda: kn.gabor_stft_rfft(y, win_len, hop, win_len, window))
            record("gabor_stft_rfft", label, median_time(stft, repeat), "scipy ShortTimeFFT.stft",
                   stft_peer)
            istft = with_vector_path(
                isa, lambda: kn.gabor_istft_rfft(Z, win_len, hop, win_len, window, len(y)))
            record("gabor_istft_rfft", label, median_time(istft, repeat),
                   "scipy ShortTimeFFT.istft", istft_peer)

    y = series(10**5)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(256) / 256)
    rng = np.random.default_rng(1)
    centroids = rng.uniform(-1.5, 1.5, (8, 3)).astype(np.float32)
    mu, sigma = np.float32([0.5, 0.5, 2.0]), np.float32([0.3, 0.3, 1.5])
    record("gabor_cluster_decompose", "n=1e5 K=8 n_fft=win=256 hop=64",
           median_time(lambda: kn.gabor_cluster_decompose(y, centroids, mu, sigma, 256, 64, 256,
                                                      window, True)))


def stft_floor(y: np.ndarray, n_fft: int, hop: int, window: np.ndarray) -> np.ndarray:
    """The cheapest one-thread pipeline for our spectrogram: a strided frame
    view, the window, one real FFT per row, complex64."""
    import scipy.fft

    frames = np.lib.stride_tricks.sliding_window_view(y, n_fft)[::hop]
    return scipy.fft.rfft(frames * window, axis=1, workers=1).astype(np.complex64)


def istft_floor(Z: np.ndarray, n_fft: int, hop: int, window: np.ndarray,
                length: int) -> np.ndarray:
    """Its inverse: one real inverse FFT per row, the window, overlap-add in
    ceil(n_fft / hop) strided passes of non-overlapping rows, and the
    window-square normalisation with our floor."""
    import scipy.fft

    rows = scipy.fft.irfft(Z, n=n_fft, axis=1, workers=1) * window
    passes = -(-n_fft // hop)
    step = passes * hop  # rows of one pass start this far apart, at least n_fft
    size = max(length, (len(rows) + passes) * hop + step) + n_fft
    total, weight = np.zeros(size), np.zeros(size)
    square = window * window
    for r in range(passes):
        chosen = rows[r::passes]
        start = r * hop
        total[start:start + len(chosen) * step].reshape(len(chosen), step)[:, :n_fft] += chosen
        weight[start:start + len(chosen) * step].reshape(len(chosen), step)[:, :n_fft] += square
    out = np.zeros(length)
    np.divide(total[:length], weight[:length], out=out, where=weight[:length] > 1e-12)
    return out


def bench_gabor_floor() -> None:
    """STFT and ISTFT beside their floor pipelines, hop = n_fft / 4 under a
    Hann window, on the default path and each vector path forced; the last
    lines print ours / floor."""
    y = series(10**6)
    ratios = []
    for n_fft in (256, 1024, 4096):
        hop = n_fft // 4
        window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
        Z = kn.gabor_stft_rfft(y, n_fft, hop, n_fft, window)
        assert np.allclose(Z, stft_floor(y, n_fft, hop, window), rtol=0,
                           atol=1e-5 * np.abs(Z).max())
        # Where the weights are large the two agree to the spectrogram's
        # single precision; near both ends they fall towards the floor.
        inner = slice(n_fft, len(y) - n_fft)
        assert np.allclose(kn.gabor_istft_rfft(Z, n_fft, hop, n_fft, window, len(y))[inner],
                           istft_floor(Z, n_fft, hop, window, len(y))[inner], rtol=1e-5, atol=1e-5)
        case = f"n=1e6 n_fft=win={n_fft} hop={hop}"
        for isa in [None] + vector_paths():
            label = case if isa is None else f"{case} [{isa}]"
            ours, floor = paired_medians(
                with_vector_path(isa, lambda: kn.gabor_stft_rfft(y, n_fft, hop, n_fft, window)),
                lambda: stft_floor(y, n_fft, hop, window), repeat=7)
            record("gabor_stft_rfft", label, ours, "floor: frame view, rfft, complex64", floor)
            ratios.append(("gabor_stft_rfft", label, ours / floor))
            ours, floor = paired_medians(
                with_vector_path(isa, lambda: kn.gabor_istft_rfft(Z, n_fft, hop, n_fft, window,
                                                                  len(y))),
                lambda: istft_floor(Z, n_fft, hop, window, len(y)), repeat=7)
            record("gabor_istft_rfft", label, ours, "floor: irfft, window, overlap-add", floor)
            ratios.append(("gabor_istft_rfft", label, ours / floor))
    for kernel, label, ratio in ratios:
        print(f"{kernel:<24}{label:<48} ours/floor {ratio:6.2f}")


def bench_gabor_lengths() -> None:
    """Transform lengths that are not powers of two, and two that are for
    scale, win_len = n_fft, hop = n_fft / 4 under a Hann window: ours on the
    default path and on the baseline (SSE2) path, each paired with the floor
    pipelines, beside SciPy's ShortTimeFFT. Two series: the bench's, whose
    trend grows to 1000 so that every frame carries a large offset under small
    detail and most parts are summed directly, and the same without the
    trend. A call over three seconds is timed over three pairs instead of
    five. The last lines print ours / floor."""
    from scipy.signal import ShortTimeFFT

    paths = [None, vector_paths()[0]]
    ratios = []
    # (n, n_fft, what): the cases at 1e6 and 1e5 samples.
    cases = [(10**6, n_fft, ("stft", "istft")) for n_fft in (256, 1024, 365, 1000, 1500)]
    cases += [(10**6, n_fft, ("stft",)) for n_fft in (4000, 4097)]
    cases += [(10**5, n_fft, ("stft", "istft")) for n_fft in (1000, 1100, 1400, 1500, 4000, 4097)]
    for slope in (0.0, 0.001):
        for n, n_fft, what in cases:
            y = series(n, slope=slope)
            hop = n_fft // 4
            window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
            Z = kn.gabor_stft_rfft(y, n_fft, hop, n_fft, window)
            sft = ShortTimeFFT(window, hop, fs=1.0, mfft=n_fft, fft_mode="onesided",
                               phase_shift=None)
            p0 = sft.m_num_mid // hop
            S_full = sft.stft(y)
            case = f"n=1e{len(str(n)) - 1} n_fft={n_fft}" + (" trend" if slope else "")
            calls = {
                "stft": (lambda: kn.gabor_stft_rfft(y, n_fft, hop, n_fft, window),
                         lambda: stft_floor(y, n_fft, hop, window),
                         lambda: sft.stft(y, p0=p0, p1=p0 + len(Z)), "scipy ShortTimeFFT.stft"),
                "istft": (lambda: kn.gabor_istft_rfft(Z, n_fft, hop, n_fft, window, len(y)),
                          lambda: istft_floor(Z, n_fft, hop, window, len(y)),
                          lambda: sft.istft(S_full, k1=len(y)), "scipy ShortTimeFFT.istft"),
            }
            for kind in what:
                ours_call, floor_call, peer_call, peer = calls[kind]
                repeat = 3 if seconds(ours_call) > 3.0 else 5
                peer_time = median_time(peer_call, 3)
                for isa in paths:
                    label = case if isa is None else f"{case} [{isa}]"
                    ours, floor = paired_medians(with_vector_path(isa, ours_call), floor_call, repeat)
                    record(f"gabor_{kind}_rfft", label, ours, peer, peer_time)
                    ratios.append((f"gabor_{kind}_rfft", label, ours / floor))
    y = series(10**6)
    n_fft, hop = 365, 91
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
    rng = np.random.default_rng(1)
    centroids = rng.uniform(-1.5, 1.5, (8, 3)).astype(np.float32)
    mu, sigma = np.float32([0.5, 0.5, 2.0]), np.float32([0.3, 0.3, 1.5])
    record("gabor_cluster_decompose", f"n=1e6 K=8 n_fft=win={n_fft} hop={hop}",
           median_time(lambda: kn.gabor_cluster_decompose(y, centroids, mu, sigma, n_fft, hop,
                                                          n_fft, window, True), 3))
    for kernel, label, ratio in ratios:
        print(f"{kernel:<24}{label:<48} ours/floor {ratio:6.2f}")


GROUPS: dict[str, Callable[[], None]] = {
    "baseline": bench_baseline,
    "floor": bench_linear_floor,
    "detect": bench_std_detection,
    "screening": bench_screening,
    "ssa": bench_ssa,
    "ssa-solvers": bench_ssa_solvers,
    "mssa": bench_mssa,
    "ssa-fast": bench_ssa_fast,
    "vmd": bench_vmd,
    "gabor": bench_gabor,
    "gabor-floor": bench_gabor_floor,
    "gabor-lengths": bench_gabor_lengths,
}


def main(names: list[str]) -> None:
    if names == ["--list"]:
        print(" ".join(GROUPS))
        return
    unknown = [name for name in names if name not in GROUPS]
    if unknown:
        sys.exit(f"unknown group(s) {' '.join(unknown)}; choose from: {' '.join(GROUPS)}")
    load_before = os.getloadavg()[0]
    for name in names or GROUPS:
        GROUPS[name]()
    print(f"load average {load_before:.1f} before, {os.getloadavg()[0]:.1f} after "
          f"({os.cpu_count()} cores)")
    print(f"{'kernel':<24}{'case':<42}{'ours (s)':>10}  {'peer':<40}{'peer (s)':>10}{'peer/ours':>10}")
    for kernel, case, ours, peer, theirs in ROWS:
        peer_time = f"{theirs:>10.4f}" if theirs is not None else f"{'':>10}"
        ratio = f"{theirs / ours:>9.3g}x" if theirs is not None else ""
        print(f"{kernel:<24}{case:<42}{ours:>10.4f}  {peer:<40}{peer_time}{ratio}")


if __name__ == "__main__":
    main(sys.argv[1:])
