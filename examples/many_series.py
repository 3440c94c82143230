"""Decompose many series at once on a Dask cluster, and check the result
against the plain serial loop.

Every kernel of _kelvor_native holds the interpreter lock for its whole call,
so threads cannot run two series at once: the parallelism comes from worker
processes. Each worker gets one BLAS/OpenMP thread (NumPy's SVD, used by
ssa_decompose in exact mode, would otherwise start one thread per core in
every worker and oversubscribe the machine). Series travel in blocks of rows,
not one per task, so that the scheduler's per-task cost stays small next to
the work.

    python examples/many_series.py                       # local cluster, 2 processes
    python examples/many_series.py --series 10000 --length 2000 --workers 2
    python examples/many_series.py --scheduler tcp://10.0.0.5:8786   # existing cluster

On an existing cluster start the workers with one thread each, e.g.
``OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 dask worker
tcp://10.0.0.5:8786 --nworkers 8 --nthreads 1``, in an environment where
kelvor-native is installed.
"""

from __future__ import annotations

import argparse
import os
import time
from typing import Callable

import numpy as np

# One thread per BLAS/OpenMP pool in this process and in every worker it
# starts; set before NumPy is imported here and before the workers spawn.
SINGLE_THREAD = {name: "1" for name in
                 ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")}
os.environ.update(SINGLE_THREAD)

import _kelvor_native as kn  # noqa: E402

FIELDS = ("trend", "season", "residual")


def std_block(block: np.ndarray, period: int) -> dict[str, np.ndarray]:
    """std_decompose with a given period for every row of `block`."""
    return stacked([kn.std_decompose(row, period=period) for row in block])


def ssa_fast_block(block: np.ndarray, window: int) -> dict[str, np.ndarray]:
    """ssa_decompose, fast mode, with explicit component lists, for every row."""
    return stacked([kn.ssa_decompose(row, window, 4, trend_components=[0, 1],
                                     season_components=[2, 3], speed_mode="fast")
                    for row in block])


METHODS: dict[str, tuple[Callable[[np.ndarray, int], dict[str, np.ndarray]], str]] = {
    "std": (std_block, "period"),
    "ssa_fast": (ssa_fast_block, "window"),
}


def stacked(results: list[dict]) -> dict[str, np.ndarray]:
    return {key: np.stack([r[key] for r in results]) for key in FIELDS}


def decompose_serial(series: np.ndarray, method: str, parameter: int) -> dict[str, np.ndarray]:
    function, _ = METHODS[method]
    return function(series, parameter)


def decompose_on_cluster(client, series: np.ndarray, method: str, parameter: int,
                         rows_per_task: int = 100, show_progress: bool = True
                         ) -> dict[str, np.ndarray]:
    """The same result as decompose_serial, computed by the cluster's workers.

    Results come back in submission order and are concatenated in that order,
    so they equal the serial loop's bit for bit (every kernel is deterministic
    and single-threaded)."""
    from dask.distributed import progress

    # Imported as a module rather than run as a script, this file's functions
    # are sent by name: make the file importable on every worker.
    if __name__ != "__main__":
        client.upload_file(__file__)
    function, _ = METHODS[method]
    # Scattered first, so the blocks go to the workers once, not inside the graph.
    blocks = client.scatter([series[i:i + rows_per_task]
                             for i in range(0, len(series), rows_per_task)])
    futures = client.map(function, blocks, [parameter] * len(blocks), pure=False)
    if show_progress:
        progress(futures)  # a text bar in a terminal, a widget in a notebook
    parts = client.gather(futures)
    return {key: np.concatenate([part[key] for part in parts]) for key in FIELDS}


def local_cluster(workers: int, dashboard: bool = True):
    """Process workers, one thread each, with one BLAS thread per process."""
    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        env=SINGLE_THREAD, dashboard_address=":0" if dashboard else None)


def synthetic_series(count: int, length: int, period: int, seed: int = 0) -> np.ndarray:
    """Trend + seasonal cycle of random amplitude and phase + noise, one per row."""
    rng = np.random.default_rng(seed)
    t = np.arange(length, dtype=float)
    slope = rng.normal(0.0, 0.01, (count, 1))
    amplitude = rng.uniform(0.5, 2.0, (count, 1))
    phase = rng.uniform(0.0, 2 * np.pi, (count, 1))
    noise = 0.2 * rng.standard_normal((count, length))
    return slope * t + amplitude * np.sin(2 * np.pi * t / period + phase) + noise


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--series", type=int, default=2000, help="number of series")
    parser.add_argument("--length", type=int, default=2000, help="samples per series")
    parser.add_argument("--period", type=int, default=52, help="seasonal period in samples")
    parser.add_argument("--methods", default="std,ssa_fast", help="comma-separated: std, ssa_fast")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes")
    parser.add_argument("--rows-per-task", type=int, default=100)
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786")
    parser.add_argument("--no-serial", action="store_true",
                        help="skip the serial loop (no check, no speed-up figure)")
    args = parser.parse_args()

    from dask.distributed import Client

    series = synthetic_series(args.series, args.length, args.period)
    cluster = None if args.scheduler else local_cluster(args.workers)
    with Client(args.scheduler or cluster) as client:
        print(f"dashboard: {client.dashboard_link}")
        n_workers = len(client.scheduler_info()["workers"])
        for method in args.methods.split(","):
            parameter = args.period if METHODS[method][1] == "period" else 2 * args.period
            print(f"\n{method}: {args.series} series x {args.length} samples, "
                  f"{n_workers} worker processes")
            start = time.perf_counter()
            parallel = decompose_on_cluster(client, series, method, parameter,
                                            rows_per_task=args.rows_per_task)
            cluster_s = time.perf_counter() - start
            print(f"\n  cluster: {cluster_s:8.2f} s")
            if args.no_serial:
                continue
            start = time.perf_counter()
            serial = decompose_serial(series, method, parameter)
            serial_s = time.perf_counter() - start
            same = all(np.array_equal(serial[k], parallel[k]) for k in FIELDS)
            print(f"  serial:  {serial_s:8.2f} s   speed-up {serial_s / cluster_s:.2f}x   "
                  f"identical to the serial loop: {same}")
    if cluster is not None:
        cluster.close()


if __name__ == "__main__":
    main()
