"""The many-series command timed whole, as a user runs it: `kelvor-many-series
serial` (the plain loop) against `kelvor-many-series run --workers W` (W local
worker processes), and, given --baseline, an older recipe's `serial` on the
same files, side by side in one run.

    .venv/bin/python bench/bench_many_series.py                          # 2*10^5 series
    .venv/bin/python bench/bench_many_series.py --series 1000000 --workers 4 \\
        --baseline /tmp/old_many_series.py                               # the docs' figures

The older recipe reads through Dask's DataFrame: `pip install "dask[dataframe]"`
into the environment first (the job itself needs neither it nor pandas).

The data set (--series series of --length samples, one row per series, in
--files Parquet files; written once under --data) is decomposed with
std_decompose, period 52. Each round runs every command once, in turn; before
each, its old output is removed and dirty pages are flushed (`sync`, untimed),
so that no command pays for writing back the one before. The table gives the
median over the rounds of the whole command (interpreter start and cluster
start and stop included) and of the job time it prints, series per second,
and each command's speed against the serial command; the machine's 1-minute
load average before and after. Nothing here asserts speed.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

ROOT = Path(__file__).resolve().parents[1]
COMMAND = [sys.executable, "-m", "kelvor_many_series"]


def data_set(directory: Path, series: int, length: int, files: int, period: int = 52) -> Path:
    """Seasonal, trended, noisy series, written in blocks (the test set's
    generator goes series by series, too slow for 10^6)."""
    wide = directory / f"wide-{series}x{length}-{files}"
    if wide.exists():
        return wide
    print(f"writing {series} series x {length} samples to {wide}", flush=True)
    scratch = wide.with_name(wide.name + ".partial")
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    rng = np.random.default_rng(0)
    t = np.arange(length)
    cuts = np.linspace(0, series, files + 1).round().astype(np.int64)
    for index, (a, b) in enumerate(zip(cuts[:-1], cuts[1:])):
        n = int(b - a)
        y = (rng.normal(0, 1, (n, 1)) + rng.normal(0, 0.01, (n, 1)) * t
             + rng.uniform(0.5, 2, (n, 1)) * np.sin(2 * np.pi * t / period
                                                   + rng.uniform(0, 2 * np.pi, (n, 1)))
             + rng.normal(0, 0.3, (n, length)))
        values = pa.ListArray.from_arrays(pa.array(np.arange(n + 1, dtype=np.int32) * length),
                                          pa.array(y.ravel()))
        ids = np.arange(a, b, dtype=np.int64)
        pq.write_table(pa.table({"series_id": ids, "group": ids // 3, "values": values}),
                       scratch / f"part.{index:04d}.parquet")
    scratch.rename(wide)
    return wide


def timed(command: list[str], output: Path) -> tuple[float, float]:
    """Whole seconds and the job seconds the command prints."""
    for stale in (output, output.with_name(f".{output.name}.staging")):
        shutil.rmtree(stale, ignore_errors=True)
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    done = subprocess.run([*command, "--output", str(output)], capture_output=True, text=True)
    whole = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
    job = re.search(r"partitions(?: \([^)]*\))?, ([0-9.]+) s;", done.stdout)
    return whole, float(job.group(1)) if job else float("nan")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--series", type=int, default=200_000)
    parser.add_argument("--length", type=int, default=256)
    parser.add_argument("--files", type=int, default=40)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--baseline", help="an older examples/many_series.py to time beside")
    parser.add_argument("--data", default=str(ROOT / "build" / "bench-many-series"))
    args = parser.parse_args()

    root = Path(args.data)
    wide = data_set(root, args.series, args.length, args.files)
    job = ["std_decompose", "--param", "period=52", "--input", str(wide)]
    commands = {"serial": [*COMMAND, "serial", *job],
                f"run --workers {args.workers}": [*COMMAND, "run", *job,
                                                  "--workers", str(args.workers)]}
    if args.baseline:
        commands = {"baseline serial": [sys.executable, args.baseline, "serial", *job],
                    **commands}
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start; "
          f"{args.series} series x {args.length} samples in {args.files} files, "
          f"{args.rounds} rounds", flush=True)
    times: dict[str, list[tuple[float, float]]] = {name: [] for name in commands}
    load_before = os.getloadavg()[0]
    for round_ in range(args.rounds):
        for name, command in commands.items():
            times[name].append(timed(command, root / f"out-{name.split()[0]}"))
            print(f"round {round_ + 1}: {name}: {times[name][-1][0]:.2f} s whole, "
                  f"{times[name][-1][1]:.2f} s job", flush=True)
    load_after = os.getloadavg()[0]
    whole = {name: float(np.median([w for w, _ in t])) for name, t in times.items()}
    job_time = {name: float(np.median([j for _, j in t])) for name, t in times.items()}
    print()
    print("| command | whole command | job time printed | series/s (whole) | "
          "against serial (whole / job) |")
    print("|---|---|---|---|---|")
    for name in commands:
        print(f"| `{name}` | {whole[name]:.2f} s | {job_time[name]:.2f} s | "
              f"{args.series / whole[name]:,.0f} | {whole['serial'] / whole[name]:.2f}× / "
              f"{job_time['serial'] / job_time[name]:.2f}× |")
    print(f"\nload average {load_before:.1f} before, {load_after:.1f} after")


if __name__ == "__main__":
    main()
