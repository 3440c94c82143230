"""Whole exact SSA and MSSA calls on short series beside NumPy's SVD of the same matrix alone.

Run with `python bench/bench_exact_calls.py [ROUNDS]`. For each case it first
checks that the call's singular values are NumPy's, bit for bit, for the
matrix timed on the peer side. Then, in each round, it alternates one call of
each side many times and takes each side's median; the table gives the median
over the rounds of both times and of the per-round ratio svd / call (1.00
means the call costs no more than the SVD inside it), and the per-round ratios.
Nothing here asserts speed.
"""

from __future__ import annotations

import os
import sys
import time
from typing import Callable

# One BLAS thread unless told otherwise, as the many-series recipe runs: on a
# shared machine, OpenBLAS's threads spinning over a 24 x 1977 SVD took 150
# ms a call here instead of 1.5 ms, on both sides alike.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402  (after the thread count is set)

import _kelvor_native as kn  # noqa: E402


def hankel(y: np.ndarray, window: int) -> np.ndarray:
    return np.lib.stride_tricks.sliding_window_view(y, len(y) - window + 1)[:window].copy()


def block_hankel(y: np.ndarray, window: int) -> np.ndarray:
    return np.vstack([hankel(y[:, ch], window) for ch in range(y.shape[1])])


def ssa_case(n: int, window: int, rank: int):
    y = np.random.default_rng(n).standard_normal(n)
    return (f"`ssa_decompose` n = {n}, window {window}, rank {rank}",
            lambda: kn.ssa_decompose(y, window, rank), hankel(y, window))


def mssa_case(n: int, channels: int, window: int, rank: int):
    y = np.random.default_rng(n).standard_normal((n, channels))
    return (f"`mssa_decompose` N = {n}, M = {channels}, window {window}, rank {rank}",
            lambda: kn.mssa_decompose(y, window, rank), block_hankel(y, window))


CASES = [ssa_case(64, 24, 4), ssa_case(256, 24, 4), ssa_case(2000, 24, 4),
         mssa_case(64, 4, 24, 4)]


def one_round(ours: Callable[[], object], theirs: Callable[[], object],
              seconds: float = 0.3) -> tuple[float, float]:
    """Medians of alternating calls of each side for about `seconds`."""
    mine, peer = [], []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end or len(mine) < 5:
        start = time.perf_counter()
        ours()
        middle = time.perf_counter()
        theirs()
        mine.append(middle - start)
        peer.append(time.perf_counter() - middle)
    return float(np.median(mine)), float(np.median(peer))


def main(rounds: int) -> None:
    print(f"OPENBLAS_NUM_THREADS={os.environ.get('OPENBLAS_NUM_THREADS', '(unset)')}, "
          f"NumPy {np.__version__}, {rounds} rounds\n")
    print("| call | call ms | svd alone ms | svd / call | per round |")
    print("|---|---|---|---|---|")
    for name, call, X in CASES:
        svd = lambda X=X: np.linalg.svd(X, full_matrices=False)
        values = call()["meta"]["singular_values"]
        assert values == list(svd()[1][:len(values)]), f"{name}: not NumPy's singular values"
        results = [one_round(call, svd) for _ in range(rounds)]
        ours = float(np.median([r[0] for r in results]))
        peer = float(np.median([r[1] for r in results]))
        ratios = [r[1] / r[0] for r in results]
        print(f"| {name} | {ours * 1e3:.3f} | {peer * 1e3:.3f} | {np.median(ratios):.2f} | "
              f"{' '.join(f'{r:.2f}' for r in ratios)} |")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 7)
