"""A test set: seasonal, trended, noisy series of several lengths and
periods, a few with NaN, as Parquet (one row per series, one row per
sample) and Zarr."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

from .methods import FLOATS, INT


def generate(directory: str, series: int = 120, lengths: tuple[int, ...] = (240, 360),
             periods: tuple[int, ...] = (12, 24), channels: int = 3, files: int = 4,
             nan_series: int = 3, formats: tuple[str, ...] = ("wide", "long", "zarr"),
             seed: int = 0) -> None:
    """Seasonal, trended, noisy series to <directory>/wide, /long (Parquet,
    `files` files each) and /zarr (one array "n<length>" per length, chunked
    like the files). Series come in groups of `channels` of one length and
    period sharing a seasonal phase (the channels of mssa_decompose); the
    first series of `nan_series` groups spread over the set have a NaN."""
    import zarr

    rng = np.random.default_rng(seed)
    groups = -(-series // channels)
    group_length = np.array(lengths)[np.arange(groups) % len(lengths)]
    group_period = np.array(periods)[(np.arange(groups) // len(lengths)) % len(periods)]
    nan_groups = set(np.linspace(0, groups - 1, nan_series).astype(int).tolist()) \
        if nan_series else set()
    ids, group_of, values = [], [], []
    for g in range(groups):
        n, period = int(group_length[g]), int(group_period[g])
        t = np.arange(n, dtype=np.float64)
        phase = rng.uniform(0, 2 * np.pi)
        for c in range(min(channels, series - g * channels)):
            trend = rng.normal(0, 1) + rng.normal(0, 0.01) * t \
                + np.cumsum(rng.normal(0, 0.02, n))
            season = rng.uniform(0.5, 2) * np.sin(2 * np.pi * t / period + phase) \
                + rng.uniform(0, 0.5) * np.sin(4 * np.pi * t / period + 2 * phase)
            y = trend + season + rng.normal(0, 0.3, n)
            if c == 0 and g in nan_groups:
                y[rng.integers(0, n, 3)] = np.nan
            ids.append(g * channels + c)
            group_of.append(g)
            values.append(y)
    root = Path(directory)
    # Files hold whole groups, so an MSSA group never straddles two partitions.
    cuts = np.linspace(0, groups, files + 1).round().astype(int) * channels
    for index, (a, b) in enumerate(zip(cuts[:-1], cuts[1:])):
        chunk = range(min(a, series), min(b, series))
        if "wide" in formats:
            (root / "wide").mkdir(parents=True, exist_ok=True)
            pq.write_table(pa.table({
                "series_id": pa.array([ids[i] for i in chunk], INT),
                "group": pa.array([group_of[i] for i in chunk], INT),
                "values": pa.array([values[i] for i in chunk], FLOATS)}),
                root / "wide" / f"part.{index:04d}.parquet")
        if "long" in formats:
            (root / "long").mkdir(parents=True, exist_ok=True)
            sizes = [len(values[i]) for i in chunk]
            hourly = [np.datetime64("2020-01-01T00:00", "s") + 3600 * np.arange(s)
                      for s in sizes]
            pq.write_table(pa.table({
                "series_id": pa.array(np.repeat([ids[i] for i in chunk], sizes), INT),
                "group": pa.array(np.repeat([group_of[i] for i in chunk], sizes), INT),
                "time": pa.array(np.concatenate(hourly) if sizes
                                 else np.empty(0, "datetime64[s]")),
                "value": pa.array(np.concatenate([values[i] for i in chunk]) if sizes
                                  else np.empty(0), pa.float64())}),
                root / "long" / f"part.{index:04d}.parquet")
    if "zarr" in formats:
        store = zarr.open_group(str(root / "zarr"), mode="w")
        for n in lengths:
            rows = np.array([values[i] for i in range(series) if len(values[i]) == n])
            chunk_rows = max(channels, -(-len(rows) // files // channels) * channels)
            store.create_dataset(f"n{n}", data=rows, chunks=(chunk_rows, n))
