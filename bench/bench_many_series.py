"""Speed-up of Dask worker processes over the serial loop, per decomposition,
with examples/many_series.py: both read the same Parquet files (one row per
series) and write the same Parquet output; the workers do their own reading
and writing, so only a summary row per partition reaches the client.

    .venv/bin/python bench/bench_many_series.py                 # the full run
    .venv/bin/python bench/bench_many_series.py --series 20000 --repeat 3 std_decompose

The workers are `dask worker` processes on this machine, each in a session of
its own, as a shell or a service would start them; the serial loop runs in
this one. On a machine shared with other work where Linux groups processes by
session for CPU time (autogroups, /proc/sys/kernel/sched_autogroup_enabled),
workers started inside this session (--same-session, a LocalCluster) share
one session's slice, and a busy machine shows no speed-up at all.

The light methods run on --series series (10^5 by default) of --length
samples in 40 files; the slow ones on fewer series of the same length, in
files of 50 series (the table says how many). The data sets are written once
under --data. Each repeat times the serial loop and then the cluster (its
workers started and warmed up beforehand); the table gives medians, the
speed-up as the ratio of the medians with its range over the repeats, where
the serial loop's time goes, the workers' summed task time, and the machine's
1-minute load average before and after. Nothing here asserts speed.
"""

from __future__ import annotations

import argparse
import contextlib
import importlib.util
import os
import shutil
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]


def load_example():
    spec = importlib.util.spec_from_file_location("many_series", ROOT / "examples" / "many_series.py")
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


GABOR = {"centroids": [[0.5, 0.0, 0.5], [0.5, 0.2, 0.5], [0.5, 0.6, 0.2]],
         "mu": [0.0, 0.0, 0.0], "sigma": [1.0, 1.0, 1.0], "win_len": 128, "hop": 32,
         "n_fft": 128, "use_log_amp": True}
HEAVY_SERIES = 2000  # the slow methods' data set, 40 files of 50 series

# method, description, parameters, data set, files of it used
CASES = [
    ("ma_baseline_decompose", "trend_window 53, season_period 52",
     {"trend_window": 53, "season_period": 52}, "light", 40),
    ("std_decompose", "period 52 given", {"period": 52}, "light", 40),
    ("gabor_cluster_decompose", "3 clusters, win_len 128, hop 32", GABOR, "light", 4),
    ("ssa_decompose", "fast, window 104, rank 4",
     {"window": 104, "rank": 4, "speed_mode": "fast"}, "heavy", 16),
    ("ssa_decompose", "exact, window 104, rank 4", {"window": 104, "rank": 4}, "heavy", 8),
    ("mssa_decompose", "3 channels, exact, window 104, rank 4",
     {"window": 104, "rank": 4}, "heavy", 4),
    ("vmd_decompose", "K 3, alpha 2000, tol 1e-7",
     {"alpha": 2000.0, "tau": 0.0, "K": 3, "DC": 1, "init": 1, "tol": 1e-7}, "heavy", 40),
]


def data_set(example, root: Path, name: str, series: int, length: int) -> Path:
    directory = root / f"{name}-{series}x{length}"
    if not (directory / "wide").exists():
        print(f"writing {series} series x {length} samples to {directory}", flush=True)
        shutil.rmtree(directory, ignore_errors=True)
        example.generate(str(directory), series=series, lengths=(length,), periods=(52,),
                         files=40, nan_series=series // 5000, formats=("wide",))
    return directory / "wide"


def subset(wide: Path, files: int, root: Path) -> Path:
    """The first `files` files of a data set, as links in a directory of their own."""
    chosen = sorted(wide.glob("*.parquet"))[:files]
    if files >= len(list(wide.glob("*.parquet"))):
        return wide
    directory = root / f"{wide.parent.name}-first{files}"
    directory.mkdir(exist_ok=True)
    for path in chosen:
        if not (directory / path.name).exists():
            (directory / path.name).symlink_to(path)
    return directory


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("methods", nargs="*", help="only these methods")
    parser.add_argument("--series", type=int, default=100_000, help="series of the light methods")
    parser.add_argument("--length", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--data", default=str(ROOT / "build" / "bench-many-series"))
    parser.add_argument("--same-session", action="store_true",
                        help="workers of a LocalCluster, in this process's session")
    args = parser.parse_args()

    example = load_example()
    from dask.distributed import Client

    root = Path(args.data)
    root.mkdir(parents=True, exist_ok=True)
    sets = {"light": data_set(example, root, "light", args.series, args.length),
            "heavy": data_set(example, root, "heavy", HEAVY_SERIES, args.length)}
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start; "
          f"{args.workers} worker processes, {args.repeat} repeats", flush=True)
    rows = []
    with contextlib.ExitStack() as stack:
        if args.same_session:
            client = stack.enter_context(Client(stack.enter_context(
                example.local_cluster(args.workers))))
        else:
            (root / "cluster").mkdir(exist_ok=True)
            client, _ = stack.enter_context(
                example.process_cluster(str(root / "cluster"), args.workers))
        # Untimed: the workers import pandas, pyarrow and this example once.
        example.run(client, example.Job("std_decompose", {}, str(subset(sets["heavy"], 2, root)),
                                        str(root / "out-warm-up")), show_progress=False)
        for method, description, params, data, files in CASES:
            if args.methods and method not in args.methods:
                continue
            source = subset(sets[data], files, root)

            def job(side):
                return example.Job(method, params, str(source), str(root / f"out-{side}"))

            load_before = os.getloadavg()[0]
            wall: dict[str, list[float]] = {"serial": [], "cluster": []}
            stages: dict[str, list[np.ndarray]] = {"serial": [], "cluster": []}
            for _ in range(args.repeat):
                for side in ("serial", "cluster"):
                    start = time.perf_counter()
                    summary = (example.run_serial(job(side)) if side == "serial"
                               else example.run(client, job(side), show_progress=False))
                    wall[side].append(time.perf_counter() - start)
                    # Summed over partitions: decomposing, then writing.
                    stages[side].append(summary[:, 4:6].sum(axis=0))
            medians = {side: float(np.median(wall[side])) for side in wall}
            ratios = np.array(wall["serial"]) / np.array(wall["cluster"])
            rows.append(Row(method, description, int(summary[:, 1].sum()), medians["serial"],
                            medians["cluster"], ratios.min(), ratios.max(),
                            *np.median(stages["serial"], axis=0),
                            *np.median(stages["cluster"], axis=0),
                            load_before, os.getloadavg()[0]))
            print(table(rows[-1:], args.workers, header=False), flush=True)
    print()
    print(table(rows, args.workers))


@dataclass
class Row:
    method: str
    description: str
    series: int
    serial: float
    cluster: float
    low: float
    high: float
    serial_decompose: float
    serial_write: float
    cluster_decompose: float
    cluster_write: float
    load_before: float
    load_after: float


def table(rows: list[Row], workers: int, header: bool = True) -> str:
    """Seconds are medians over the repeats; the speed-up is the ratio of the
    medians, its range the lowest and highest ratio of one repeat. The serial
    loop's time splits into decomposing, writing (table building included)
    and the rest (reading, listing, starting); the workers' summed task time
    into decomposing and writing."""
    lines = []
    if header:
        lines += [f"| method | case | series | serial loop | {workers} workers | speed-up (range) "
                  "| serial: decompose / write / rest | workers: decompose / write "
                  "| load before / after |",
                  "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        rest = r.serial - r.serial_decompose - r.serial_write
        lines.append(f"| `{r.method}` | {r.description} | {r.series:,} | {r.serial:.1f} s | "
                     f"{r.cluster:.1f} s | {r.serial / r.cluster:.2f}× ({r.low:.2f}–{r.high:.2f}) | "
                     f"{r.serial_decompose:.1f} / {r.serial_write:.1f} / {rest:.1f} s | "
                     f"{r.cluster_decompose:.1f} / {r.cluster_write:.1f} s | "
                     f"{r.load_before:.1f} / {r.load_after:.1f} |")
    return "\n".join(lines)


if __name__ == "__main__":
    main()
