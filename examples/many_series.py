"""Decompose many series where they are stored: Dask workers read them from
Parquet or Zarr, decompose them and write the results back; only a short
summary returns to the client.

Every kernel of _kelvor_native holds the interpreter lock for its whole call,
so the parallelism comes from worker processes, each with one thread and one
BLAS/OpenMP thread (NumPy's SVD, used by the "exact" SSA and MSSA solvers,
would otherwise start one thread per core in every worker).

Inputs (read with Dask's own readers, one task per file, row group or chunk):
  wide   Parquet, one row per series: "series_id", "values" (a list of floats;
         lengths may differ) and, for mssa_decompose, "group".
  long   Parquet, one row per sample: "series_id", "time", "value" (and
         "group"); a series is ordered by "time".
  zarr   a Zarr array of series x time (one row per series, the row index is
         the series id); mssa_decompose takes --channels consecutive rows as
         the channels of one call.
Outputs, written by the workers, one file (Parquet) or one chunk row (Zarr)
per partition, each written whole under a temporary name and then renamed, so
a partition that Dask runs again after a worker died replaces its own output:
  parquet  <output>/part.<partition>.parquet with "series_id" (and "group",
           "channel"), "status" ("ok" or "refused"), "error_type", "error"
           (the kernel's message), "has_nan", the result arrays ("trend",
           "season", "residual"; "modes" for vmd_decompose) as lists, and the
           meta as "meta_<key>" columns.
  zarr     (Zarr input only) one array per result array and per meta key,
           rows aligned with the input.
A series with NaN keeps whatever the kernel returns for it and is marked in
"has_nan"; a series the kernel refuses is recorded with the message.

    python examples/many_series.py generate examples/output/data   # small test set
    python examples/many_series.py run std_decompose --input examples/output/data/wide \\
        --output examples/output/std --param period=12            # 2 local workers
    python examples/many_series.py run ssa_decompose --input examples/output/data/zarr \\
        --component n240 --output examples/output/ssa --params examples/params/ssa.toml \\
        --scheduler tcp://scheduler-host:8786                      # running cluster
    python examples/many_series.py serial ...                      # same, no Dask

Without --scheduler, `run` starts --workers `dask worker` processes on this
machine, each in a session of its own, and a scheduler inside the job's
process (--same-session: a LocalCluster instead); the job is submitted while
the workers start, and they are stopped when it ends, fails or is
interrupted. examples/output/ is ignored by git; examples/params/ holds a
parameter file per method.

Parameters are the kernel's keyword arguments, from a JSON or TOML file
(--params) and from --param key=value (the value read as JSON when it parses,
else as text); --param wins. gabor_cluster_decompose also takes
window = "hann" for a Hann window of win_len samples.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import logging
import os
import sys
import time
import uuid
import weakref
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterable, Iterator

# One thread per BLAS/OpenMP pool in this process and in every worker it
# starts; set before NumPy is imported here and before the workers spawn.
SINGLE_THREAD = {name: "1" for name in
                 ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")}
os.environ.update(SINGLE_THREAD)

import numpy as np  # noqa: E402
import pyarrow as pa  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402

import _kelvor_native as kn  # noqa: E402

# --- the decompositions -------------------------------------------------------

STRING, INT, BOOL = pa.string(), pa.int64(), pa.bool_()
FLOATS, INTS = pa.list_(pa.float64()), pa.list_(pa.int64())
SSA_META = {"method": STRING, "window": INT, "rank": INT, "components": INT,
            "singular_values": FLOATS, "trend_components": INTS,
            "season_components": INTS, "native_solver": STRING, "speed_mode": STRING}
TREND_SEASON = ("trend", "season", "residual")


@dataclass(frozen=True)
class Method:
    """What the recipe writes for one kernel: its result arrays (one per
    series, or per channel) and its meta, flattened to "meta_<key>" columns."""
    required: tuple[str, ...]
    arrays: tuple[str, ...]
    meta: dict[str, pa.DataType]
    multichannel: bool = False


METHODS: dict[str, Method] = {
    "ma_baseline_decompose": Method(
        ("trend_window",), TREND_SEASON,
        {"method": STRING, "params_trend_window": INT, "params_season_period": INT}),
    "std_decompose": Method(
        (), TREND_SEASON,
        {"method": STRING, "period": INT, "n_cycles": INT, "incomplete_cycle": BOOL}),
    "ssa_decompose": Method(("window", "rank"), TREND_SEASON, SSA_META),
    "mssa_decompose": Method(
        ("window", "rank"), TREND_SEASON,
        {**{k: t for k, t in SSA_META.items() if k != "components"},  # n_channels instead
         "n_channels": INT, "dominant_frequencies": FLOATS}, multichannel=True),
    "vmd_decompose": Method(
        ("alpha", "tau", "K", "DC", "init", "tol"), ("modes",),
        {"method": STRING, "iterations": INT, "omega": FLOATS}),
    "gabor_cluster_decompose": Method(
        ("centroids", "mu", "sigma", "win_len", "hop", "n_fft", "use_log_amp"), TREND_SEASON,
        {"method": STRING, "n_clusters": INT, "used_clusters": INTS, "max_clusters": INT}),
}

# What a kernel refuses a series with. TypeError (a misspelt or mistyped
# parameter) and RuntimeError (an `object` parameter that is not a number)
# depend on the parameters alone and are caught before the job starts;
# anything else (MemoryError) ends the job.
REFUSALS = (ValueError, np.linalg.LinAlgError)


def kernel_arguments(method: str, params: dict[str, Any]) -> dict[str, Any]:
    """The keyword arguments of the kernel call, checked on the client before
    any work starts: a missing or misspelt parameter, or one of the wrong
    type, raises ValueError here rather than on every worker."""
    if method not in METHODS:
        raise ValueError(f"unknown method {method!r}; one of {', '.join(METHODS)}")
    missing = [name for name in METHODS[method].required if name not in params]
    if missing:
        raise ValueError(f"{method} needs the parameters {', '.join(missing)}")
    arguments = dict(params)
    if method == "gabor_cluster_decompose":
        window = arguments.get("window", "hann")
        if isinstance(window, str):
            if window != "hann":
                raise ValueError(f"unknown window {window!r}: 'hann' or a list of floats")
            # The symmetric Hann window without its two zero end points.
            window = np.hanning(int(arguments["win_len"]) + 2)[1:-1]
        arguments["window"] = np.asarray(window, dtype=np.float64)
        for name in ("centroids", "mu", "sigma"):
            arguments[name] = np.asarray(arguments[name], dtype=np.float32)
    # One call on a short flat series: the binding checks names and types;
    # what the kernel refuses for such a series says nothing about real ones.
    probe = np.zeros((16, 2) if METHODS[method].multichannel else 16)
    try:
        getattr(kn, method)(probe, **arguments)
    except (TypeError, RuntimeError) as error:
        raise ValueError(f"{method}: {error}") from None
    except REFUSALS:
        pass
    return arguments


def flat_meta(meta: dict, prefix: str = "") -> Iterator[tuple[str, Any]]:
    for key, value in meta.items():
        if isinstance(value, dict):
            yield from flat_meta(value, f"{prefix}{key}_")
        else:
            yield prefix + key, value


class Results:
    """The rows of one partition, column by column: one row per series (per
    channel for mssa_decompose)."""

    def __init__(self, method: str):
        self.method = method
        self.method_info = METHODS[method]
        self.columns: dict[str, list] = {name: [] for name in (
            "series_id", "group", "channel", "status", "error_type", "error", "has_nan")}
        self.arrays: dict[str, list[np.ndarray | None]] = {n: [] for n in self.method_info.arrays}
        self.meta: dict[str, list] = {key: [] for key in self.method_info.meta}

    def add(self, ids: np.ndarray, group: int | None, y: np.ndarray | None,
            arguments: dict[str, Any]) -> None:
        """Decompose one unit (a series, or the channels of one group as the
        columns of `y`; None for channels of unequal length) and append its rows."""
        channels = len(ids)
        result = None
        if y is None:
            has_nan = [False] * channels
            failure = ("ValueError", f"the channels of group {group} differ in length")
        else:
            has_nan = np.isnan(y).any(axis=0) if y.ndim == 2 else [bool(np.isnan(y).any())]
            try:
                result = getattr(kn, self.method)(y, **arguments)
            except REFUSALS as error:
                failure = (type(error).__name__, str(error))
        c = self.columns
        for channel in range(channels):
            c["series_id"].append(int(ids[channel]))
            c["group"].append(group)
            c["channel"].append(channel if self.method_info.multichannel else None)
            c["has_nan"].append(bool(has_nan[channel]))
            if result is None:
                c["status"].append("refused")
                c["error_type"].append(failure[0])
                c["error"].append(failure[1])
                for name in self.arrays:
                    self.arrays[name].append(None)
                for key in self.meta:
                    self.meta[key].append(None)
                continue
            c["status"].append("ok")
            c["error_type"].append(None)
            c["error"].append(None)
            for name in self.arrays:
                array = result[name]
                self.arrays[name].append(array[:, channel] if self.method_info.multichannel else array)
            meta = dict(flat_meta(result["meta"]))
            for key in self.meta:
                self.meta[key].append(meta[key])

    def summary(self) -> dict[str, int]:
        status = self.columns["status"]
        return {"series": len(status), "refused": status.count("refused"),
                "has_nan": sum(self.columns["has_nan"])}

    def table(self) -> pa.Table:
        columns = {
            "series_id": pa.array(self.columns["series_id"], INT),
            "group": pa.array(self.columns["group"], INT),
            "channel": pa.array(self.columns["channel"], INT),
            "status": pa.array(self.columns["status"], STRING),
            "error_type": pa.array(self.columns["error_type"], STRING),
            "error": pa.array(self.columns["error"], STRING),
            "has_nan": pa.array(self.columns["has_nan"], BOOL),
        }
        for name, arrays in self.arrays.items():
            columns[name] = list_array(arrays, nested=name == "modes")
        for key, values in self.meta.items():
            columns[f"meta_{key}"] = pa.array(values, self.method_info.meta[key])
        return pa.table(columns)


def list_array(arrays: list[np.ndarray | None], nested: bool = False) -> pa.Array:
    """Arrow lists (lists of lists for the rows of 2-D arrays when `nested`)
    of float64 from one NumPy array per row, None for a missing row; built from
    one concatenated buffer and offsets rather than row by row. 64-bit
    offsets: a partition may hold more than 2**31 values."""
    present = [a for a in arrays if a is not None]
    values = pa.array(np.concatenate([a.ravel() for a in present]) if present
                      else np.empty(0), pa.float64())
    mask = np.array([a is None for a in arrays], dtype=bool)
    if nested:
        inner = np.cumsum([0] + [a.shape[1] for a in present for _ in range(a.shape[0])])
        values = pa.LargeListArray.from_arrays(pa.array(inner, pa.int64()), values)
        counts = [0 if a is None else a.shape[0] for a in arrays]
    else:
        counts = [0 if a is None else a.size for a in arrays]
    offsets = pa.array(np.cumsum([0] + counts), pa.int64())
    return pa.LargeListArray.from_arrays(offsets, values, mask=pa.array(mask))


# --- units: what one kernel call takes ------------------------------------------

@dataclass(frozen=True)
class Layout:
    """Column names of a Parquet input."""
    kind: str  # "wide" or "long"
    id: str = "series_id"
    values: str = "values"
    time: str = "time"
    group: str = "group"


def wide_units(frame, layout: Layout, multichannel: bool
               ) -> Iterator[tuple[np.ndarray, int | None, np.ndarray]]:
    ids = frame[layout.id].to_numpy()
    rows = frame[layout.values].to_numpy()
    if not multichannel:
        for series_id, values in zip(ids, rows):
            yield np.array([series_id]), None, np.asarray(values, dtype=np.float64)
        return
    groups = frame[layout.group].to_numpy()
    order = np.lexsort((ids, groups))
    for start, stop in runs(groups[order]):
        members = order[start:stop]
        yield ids[members], int(groups[members[0]]), stacked_channels(rows[members])


def long_units(frame, layout: Layout, multichannel: bool
               ) -> Iterator[tuple[np.ndarray, int | None, np.ndarray]]:
    ids = frame[layout.id].to_numpy()
    values = frame[layout.values].to_numpy(dtype=np.float64)
    times = frame[layout.time].to_numpy()
    groups = frame[layout.group].to_numpy() if multichannel else np.zeros(len(ids), dtype=np.int64)
    # One pass of sorting puts every series in time order, series after
    # series, groups together.
    order = np.lexsort((times, ids, groups))
    ids, groups, values = ids[order], groups[order], values[order]
    series = [(ids[a], groups[a], values[a:b]) for a, b in runs(ids, groups)]
    if not multichannel:
        for series_id, _, y in series:
            yield np.array([series_id]), None, y
        return
    group_of = np.array([g for _, g, _ in series])
    for start, stop in runs(group_of):
        members = series[start:stop]
        yield (np.array([s for s, _, _ in members]), int(group_of[start]),
               stacked_channels([y for _, _, y in members]))


def zarr_units(block: np.ndarray, first_row: int, channels: int | None
               ) -> Iterator[tuple[np.ndarray, int | None, np.ndarray]]:
    if channels is None:
        for i, y in enumerate(block):
            yield np.array([first_row + i]), None, np.ascontiguousarray(y, dtype=np.float64)
        return
    for start in range(0, len(block), channels):
        rows = np.arange(first_row + start, first_row + min(start + channels, len(block)))
        yield rows, (first_row + start) // channels, stacked_channels(block[start:start + channels])


def runs(*keys: np.ndarray) -> Iterator[tuple[int, int]]:
    """(start, stop) of every run of equal consecutive values in `keys`."""
    n = len(keys[0])
    if n == 0:
        return
    change = np.zeros(n, dtype=bool)
    for key in keys:
        change[1:] |= key[1:] != key[:-1]
    edges = np.concatenate([[0], np.flatnonzero(change), [n]])
    yield from zip(edges[:-1].tolist(), edges[1:].tolist())


def stacked_channels(rows: Iterable[np.ndarray]) -> np.ndarray | None:
    """Channels as the columns of an (N, M) array; None when their lengths differ."""
    rows = [np.asarray(r, dtype=np.float64) for r in rows]
    if len({len(r) for r in rows}) != 1:
        return None
    return np.ascontiguousarray(np.stack(rows, axis=1))


# --- writing, whole or not at all -------------------------------------------------

def part_name(index: int) -> str:
    return f"part.{index:05d}.parquet"


def write_parquet_part(table: pa.Table, directory: str, index: int) -> None:
    """Written under a hidden temporary name, then renamed: readers never see
    half a file, and a partition computed twice replaces its own file."""
    path = Path(directory) / part_name(index)
    temporary = path.with_name(f".{path.name}.{uuid.uuid4().hex}.tmp")
    # Dictionaries pay only for the repetitive text columns, and statistics
    # only for the ids a reader filters on: tried on every column of floats
    # they cost more than the decomposition of a light method.
    text = [name for name in table.column_names if table.schema.field(name).type == STRING]
    pq.write_table(table, temporary, use_dictionary=text,
                   write_statistics=["series_id", "group"])
    os.replace(temporary, path)


def zarr_value(values: list, arrow_type: pa.DataType) -> tuple[np.ndarray, str]:
    """A meta column as a Zarr-storable array: integers and flags as int64
    with -1 where absent, text as text, lists as JSON text."""
    if arrow_type in (INT, BOOL):
        return np.array([-1 if v is None else int(v) for v in values], dtype=np.int64), "i8"
    if arrow_type == STRING:
        return np.array(["" if v is None else v for v in values], dtype=object), "str"
    return np.array(["" if v is None else json.dumps(v) for v in values], dtype=object), "str"


def zarr_columns(results: Results) -> dict[str, tuple[np.ndarray, str]]:
    c = results.columns
    columns = {"status": (np.array(c["status"], dtype=object), "str"),
               "error_type": (np.array([e or "" for e in c["error_type"]], dtype=object), "str"),
               "error": (np.array([e or "" for e in c["error"]], dtype=object), "str"),
               "has_nan": (np.array(c["has_nan"], dtype=np.int64), "i8")}
    for key, values in results.meta.items():
        columns[f"meta_{key}"] = zarr_value(values, results.method_info.meta[key])
    return columns


def zarr_result_shapes(method: str, arguments: dict[str, Any], rows: int, length: int
                       ) -> dict[str, tuple[int, ...]]:
    if method == "vmd_decompose":
        # VMD drops the last sample of an odd-length series.
        return {"modes": (rows, max(int(arguments["K"]), 1), length - length % 2)}
    return {name: (rows, length) for name in TREND_SEASON}


def create_zarr_output(path: str, method: str, arguments: dict[str, Any], rows: int,
                       length: int, chunk_rows: int) -> None:
    """Every output array, chunked by the input's partitions so that each
    partition writes its own chunk files and nothing else (Zarr writes a chunk
    file under a temporary name and renames it)."""
    import numcodecs
    import zarr

    root = zarr.open_group(path, mode="w")
    for name, shape in zarr_result_shapes(method, arguments, rows, length).items():
        root.create_dataset(name, shape=shape, chunks=(chunk_rows,) + shape[1:],
                            dtype="f8", fill_value=np.nan)
    probe = Results(method)
    for key, kind in zarr_column_kinds(probe).items():
        if kind == "i8":
            root.create_dataset(key, shape=(rows,), chunks=(chunk_rows,), dtype="i8", fill_value=-1)
        else:
            root.create_dataset(key, shape=(rows,), chunks=(chunk_rows,), dtype=object,
                                object_codec=numcodecs.VLenUTF8())
    root.attrs["method"] = method


def zarr_column_kinds(results: Results) -> dict[str, str]:
    return {key: kind for key, (_, kind) in zarr_columns(results).items()}


def write_zarr_rows(results: Results, path: str, first_row: int) -> None:
    import zarr

    root = zarr.open_group(path, mode="r+")
    rows = slice(first_row, first_row + len(results.columns["status"]))
    for name, arrays in results.arrays.items():
        target = root[name]
        block = np.full((rows.stop - rows.start,) + target.shape[1:], np.nan)
        for i, array in enumerate(arrays):
            if array is not None:
                block[i] = array
        target[rows] = block
    for key, (values, _) in zarr_columns(results).items():
        root[key][rows] = values


# --- one partition: read, decompose, write, summarise -----------------------------

SUMMARY = ("partition", "series", "refused", "has_nan", "decompose_seconds", "write_seconds")


def decompose(units, method: str, arguments: dict[str, Any]) -> Results:
    results = Results(method)
    for ids, group, y in units:
        results.add(ids, group, y, arguments)
    return results


def decompose_and_write(index: int, units, method: str, arguments: dict[str, Any],
                        write) -> list[float]:
    """The summary row of one partition (SUMMARY), after its results are written."""
    start = time.perf_counter()
    results = decompose(units, method, arguments)
    decomposed = time.perf_counter()
    write(results)
    s = results.summary()
    return [index, s["series"], s["refused"], s["has_nan"], decomposed - start,
            time.perf_counter() - decomposed]


def parquet_partition(frame, method: str, arguments: dict[str, Any], layout: Layout,
                      output: str, partition_info: dict | None = None):
    """map_partitions body: one partition of a Parquet input in, one Parquet
    file out, one summary row back."""
    import pandas as pd

    index = partition_info["number"]
    make_units = wide_units if layout.kind == "wide" else long_units
    row = decompose_and_write(
        index, make_units(frame, layout, METHODS[method].multichannel), method, arguments,
        lambda results: write_parquet_part(results.table(), output, index))
    return pd.DataFrame([row], columns=list(SUMMARY))


def zarr_block(block: np.ndarray, method: str, arguments: dict[str, Any],
               channels: int | None, output: str, output_format: str,
               block_info: dict | None = None) -> np.ndarray:
    """map_blocks body: one block of rows of a Zarr input in, its rows of the
    output (Zarr) or one Parquet file out, one summary row back."""
    first_row = block_info[0]["array-location"][0][0]
    index = block_info[0]["chunk-location"][0]

    def write(results: Results) -> None:
        if output_format == "zarr":
            write_zarr_rows(results, output, first_row)
        else:
            write_parquet_part(results.table(), output, index)

    return np.array([decompose_and_write(index, zarr_units(block, first_row, channels),
                                         method, arguments, write)])


# --- the job ------------------------------------------------------------------------

@dataclass
class Job:
    method: str
    params: dict[str, Any]
    input: str
    output: str
    output_format: str = "parquet"
    layout: Layout | None = None  # None: read from the input
    component: str | None = None  # the array inside a Zarr group
    channels: int = 3  # mssa_decompose on Zarr: consecutive rows per group
    rows_per_block: int | None = None  # Zarr: rows per task (None: the stored chunks)


def input_kind(job: Job) -> str:
    path = Path(job.input)
    if (path / ".zgroup").exists() or (path / ".zarray").exists():
        return "zarr"
    return job.layout.kind if job.layout else parquet_layout(job).kind


def parquet_layout(job: Job) -> Layout:
    if job.layout is not None:
        return job.layout
    files = sorted(Path(job.input).glob("*.parquet")) or [Path(job.input)]
    schema = pq.read_schema(files[0])
    is_list = pa.types.is_list(schema.field("values").type) if "values" in schema.names else False
    return Layout("wide") if is_list else Layout("long", values="value")


def zarr_array(job: Job):
    import zarr

    return zarr.open(job.input, mode="r") if job.component is None else \
        zarr.open_group(job.input, mode="r")[job.component]


def block_rows(job: Job, stored_chunk_rows: int) -> int:
    rows = job.rows_per_block or stored_chunk_rows
    if METHODS[job.method].multichannel:
        rows = max(job.channels, rows - rows % job.channels)  # whole groups per block
    return rows


def prepare_output(job: Job, kind: str) -> None:
    if job.output_format == "zarr" and kind != "zarr":
        raise ValueError("Zarr output needs a Zarr input (series of one length)")
    if job.output_format == "parquet":
        Path(job.output).mkdir(parents=True, exist_ok=True)
        for old in Path(job.output).glob("part.*.parquet"):
            old.unlink()


def collection(job: Job):
    """The lazy Dask collection whose computation runs the whole job and
    yields one summary row per partition."""
    arguments = kernel_arguments(job.method, job.params)
    kind = input_kind(job)
    prepare_output(job, kind)
    if kind == "zarr":
        import dask.array as da

        stored = zarr_array(job)
        rows = block_rows(job, stored.chunks[0])
        x = da.from_zarr(job.input, component=job.component).rechunk({0: rows, 1: -1})
        if job.output_format == "zarr":
            create_zarr_output(job.output, job.method, arguments, stored.shape[0],
                               stored.shape[1], rows)
        channels = job.channels if METHODS[job.method].multichannel else None
        return x.map_blocks(zarr_block, job.method, arguments, channels, job.output,
                            job.output_format, dtype=np.float64,
                            chunks=((1,) * x.numblocks[0], (len(SUMMARY),)),
                            meta=np.empty((0, 0)))
    import dask.dataframe as dd
    import pandas as pd

    layout = parquet_layout(job)
    key = layout.group if METHODS[job.method].multichannel else layout.id
    columns = [layout.id, layout.values] + ([layout.time] if layout.kind == "long" else [])
    if METHODS[job.method].multichannel:
        columns.append(layout.group)
    frame = dd.read_parquet(job.input, columns=columns)
    if layout.kind == "long" or METHODS[job.method].multichannel:
        # The rows of one call (a series in long format, a group for MSSA)
        # must reach one task. Files written sorted by it do; otherwise Dask
        # shuffles them together.
        frame = together(frame, key)
    meta = pd.DataFrame({name: pd.Series(dtype="float64" if name.endswith("seconds") else "int64")
                         for name in SUMMARY})
    return frame.map_partitions(parquet_partition, job.method, arguments, layout, job.output,
                                meta=meta)


def together(frame, key: str):
    """`frame` with all rows of one `key` value in one partition, without a
    shuffle when the partitions' ranges of `key` do not overlap (one pass
    over the key column only)."""
    import pandas as pd

    bounds = frame[[key]].map_partitions(
        lambda part: pd.DataFrame({"low": [part[key].min()], "high": [part[key].max()]}),
        meta={"low": "float64", "high": "float64"}).compute()
    bounds = bounds.dropna()  # empty partitions
    lows, highs = bounds["low"].to_numpy(), bounds["high"].to_numpy()
    if np.all(highs[:-1] < lows[1:]):
        return frame
    return frame.shuffle(key)


def summarise(rows: np.ndarray, seconds: float, job: Job) -> str:
    series, refused, has_nan = (int(rows[:, i].sum()) for i in (1, 2, 3))
    return (f"{job.method}: {series} series in {len(rows)} partitions, {seconds:.2f} s; "
            f"{refused} refused, {has_nan} with NaN; written to {job.output} ({job.output_format})")


def run(client, job: Job, show_progress: bool = True) -> np.ndarray:
    """Runs the job on the client's cluster; returns the summary rows
    (SUMMARY columns, one per partition) and prints the summary line."""
    from dask.distributed import progress

    share_module(client)
    start = time.perf_counter()
    future = client.compute(collection(job))
    workers_joining(client)  # the tasks wait meanwhile, the first goes to the first worker
    if show_progress:
        progress(future)  # a text bar in a terminal, a widget in a notebook
    rows = np.asarray(future.result(), dtype=np.float64).reshape(-1, len(SUMMARY))
    remove_leftovers(job)
    print(summarise(rows, time.perf_counter() - start, job))
    return rows


def share_module(client) -> None:
    """Imported as a module, this file is what the scheduler and the workers
    must import to read the task graph: send it to them (and to workers that
    join later), once per client. A scheduler in this process (a local
    cluster's) has the module already, and importing the file again there
    would run it over this module's globals: the workers alone get it then.
    Run as a script, its functions belong to __main__ and travel by value
    with the graph."""
    if __name__ == "__main__" or client in SHARED_WITH:
        return
    if getattr(client.cluster, "scheduler", None) is not None:
        from distributed.diagnostics.plugin import UploadFile

        client.register_plugin(UploadFile(__file__), name=f"upload-{Path(__file__).name}")
    else:
        client.upload_file(__file__)
    SHARED_WITH.add(client)


SHARED_WITH: weakref.WeakSet = weakref.WeakSet()


def remove_leftovers(job: Job) -> None:
    """Temporary files of tasks that died with their worker (ours, and Zarr's
    for its chunk files)."""
    pattern = ".part.*.tmp" if job.output_format == "parquet" else "**/*.partial"
    for leftover in Path(job.output).glob(pattern):
        leftover.unlink(missing_ok=True)


def run_serial(job: Job) -> np.ndarray:
    """The same job as a plain loop in this process: the same files read one
    after another with pyarrow or zarr, the same output written; the
    reference for checks and timings. A long-format series must lie within
    one file. BLAS runs one thread, as in every worker: NumPy's SVD rounds
    differently with more, and would not give the workers' bits."""
    from threadpoolctl import threadpool_limits

    with threadpool_limits(limits=1):
        return serial_loop(job)


def serial_loop(job: Job) -> np.ndarray:
    arguments = kernel_arguments(job.method, job.params)
    kind = input_kind(job)
    prepare_output(job, kind)
    rows = []
    if kind == "zarr":
        stored = zarr_array(job)
        step = block_rows(job, stored.chunks[0])
        if job.output_format == "zarr":
            create_zarr_output(job.output, job.method, arguments, stored.shape[0],
                               stored.shape[1], step)
        channels = job.channels if METHODS[job.method].multichannel else None
        for index, first in enumerate(range(0, stored.shape[0], step)):
            block = stored[first:first + step]
            info = {0: {"array-location": [(first, first + len(block))],
                        "chunk-location": (index, 0)}}
            rows.append(zarr_block(block, job.method, arguments, channels, job.output,
                                   job.output_format, block_info=info))
        return np.concatenate(rows)
    layout = parquet_layout(job)
    for index, path in enumerate(sorted(Path(job.input).glob("*.parquet"))):
        frame = pq.read_table(path).to_pandas()
        rows.append(parquet_partition(frame, job.method, arguments, layout, job.output,
                                      partition_info={"number": index}).to_numpy(np.float64))
    return np.concatenate(rows)


def local_cluster(workers: int):
    """Process workers, one thread each, with one BLAS thread per process; the
    scheduler, the workers and the dashboard listen on 127.0.0.1, free ports."""
    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        env=SINGLE_THREAD, host="127.0.0.1", dashboard_address="127.0.0.1:0")


# Imported by every worker process as it starts.
WORKER_IMPORTS = ("numpy", "pyarrow.parquet", "dask.dataframe", "_kelvor_native")


def end_with_parent() -> None:
    """Run in each started process before it execs: the kernel kills it when
    the thread that started it ends (the job's main thread: its process dies,
    even by SIGKILL), so no worker outlives the job that needed it. SIGKILL,
    because a worker told to stop (SIGTERM) while its scheduler is gone can
    wait on it for ever."""
    import ctypes
    import signal

    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)


@contextlib.contextmanager
def process_cluster(directory: str, workers: int = 2, timeout: float = 90,
                    dashboard: bool = False, wait: bool = True):
    """`workers` worker processes started as `dask worker` commands on this
    machine and a scheduler inside this process, all bound to 127.0.0.1 on
    free ports, one thread and one BLAS thread per worker, no nanny (a worker
    that dies stays dead); logs, the scheduler file and the workers' scratch
    space go to `directory`. Each worker runs in a session of its own, as one
    started by a shell or a service would: where the kernel shares the CPU
    between sessions first (autogroups), workers started inside this session
    would share its slice, and two workers on two cores ran no faster than
    one. The scheduler needs no process of its own: it only hands out tasks,
    and one more interpreter importing Dask (and, for its first graph, pandas
    and Dask's DataFrame) cost seconds of CPU at the start of every job. With
    `dashboard` the scheduler serves its dashboard on a free port of
    127.0.0.1.

    Yields a connected client and the worker processes: with `wait`, once
    every worker has joined; without, as soon as the scheduler listens, so
    that a job can be submitted while the workers are still importing
    (`workers_joining` then waits for the first one). Every worker is killed
    on the way out, whatever happened (an error, Ctrl-C), and dies with this
    process if it is killed outright."""
    import subprocess

    import dask
    from dask.distributed import Client, LocalCluster

    # Their scratch space (spilled data, uploaded files, locks) in `directory`
    # too. No statistical profiler: sampling the task's thread every 10 ms
    # cost a few percent of a job of light tasks.
    env = {**os.environ, **SINGLE_THREAD, "DASK_TEMPORARY_DIRECTORY": str(directory),
           "DASK_DISTRIBUTED__WORKER__PROFILE__ENABLED": "False"}
    scheduler_file = Path(directory) / "scheduler.json"
    scheduler_file.unlink(missing_ok=True)
    processes: list[subprocess.Popen] = []
    try:
        # The workers first: their imports (NumPy, pyarrow, Dask, the module:
        # the longest part of starting) run while this process starts the
        # scheduler and builds the job's graph. Each waits for the scheduler
        # file and joins once it has imported what every task needs.
        for index in range(workers):
            with open(Path(directory) / f"worker-{index}.log", "w") as log:
                processes.append(subprocess.Popen(
                    [sys.executable, "-m", "dask", "worker", "--scheduler-file",
                     str(scheduler_file), "--host", "127.0.0.1", "--nthreads", "1",
                     "--no-nanny", "--no-dashboard", "--death-timeout", str(timeout),
                     *(option for module in WORKER_IMPORTS for option in ("--preload", module))],
                    env=env, cwd=directory, stdout=log, stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL, start_new_session=True, preexec_fn=end_with_parent))
        with contextlib.ExitStack() as stack:
            # A progress bar's feed still sleeping when the scheduler closes is
            # logged as an error; nothing is wrong by then.
            scheduler_log = logging.getLogger("distributed.scheduler")
            stack.callback(scheduler_log.setLevel, scheduler_log.level)
            # No profiler sampling the event loop of this process every 10 ms
            # either (the Client and the scheduler share it).
            with dask.config.set({"distributed.worker.profile.enabled": False}):
                cluster = stack.enter_context(LocalCluster(
                    n_workers=0, processes=False, protocol="tcp://", host="127.0.0.1",
                    scheduler_port=0, dashboard_address="127.0.0.1:0",  # its HTTP server, always
                    scheduler_kwargs={"scheduler_file": str(scheduler_file), "dashboard": dashboard,
                                      "local_directory": str(directory)}))
            stack.callback(scheduler_log.setLevel, logging.CRITICAL)
            client = stack.enter_context(Client(cluster, timeout=timeout))
            if wait:
                client.wait_for_workers(workers, timeout=timeout)
            WORKER_PROCESSES[client] = (processes, timeout, directory)
            yield client, processes
    finally:
        # Workers first, so none waits for a scheduler that is gone.
        stop_processes(processes)


# The worker processes of a client of process_cluster, for workers_joining.
WORKER_PROCESSES: weakref.WeakKeyDictionary = weakref.WeakKeyDictionary()


def workers_joining(client) -> None:
    """Until a worker of `client`'s cluster has joined. Raises RuntimeError if
    every worker process started by process_cluster has ended or none joined
    in its time; returns at once for any other cluster."""
    if client not in WORKER_PROCESSES:
        return
    processes, timeout, directory = WORKER_PROCESSES[client]
    deadline = time.monotonic() + timeout
    while not client.cluster.scheduler.workers:
        if all(p.poll() is not None for p in processes) or time.monotonic() > deadline:
            # The logs' directory may not outlive the error: quote the end of one.
            log = (Path(directory) / "worker-0.log").read_text(errors="replace")
            raise RuntimeError("no Dask worker started; the first one's log ends:\n"
                               + "\n".join(log.splitlines()[-5:]))
        time.sleep(0.05)


def stop_processes(processes) -> None:
    """SIGKILL to each process's session, then reap them all. A worker has no
    state to save once the job has its results, and one told to stop (SIGTERM)
    drains and says goodbye to its scheduler, which cost about 0.2 s per worker
    and, when the scheduler has already gone, can wait on it for ever."""
    import signal

    for process in processes:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
    for process in processes:
        process.wait()


@contextlib.contextmanager
def local_client(workers: int, same_session: bool = False):
    """A client of a cluster on this machine, `workers` processes of one
    thread, the dashboard on a free port of 127.0.0.1. By default the
    processes are `dask worker` commands in their own sessions (process_cluster,
    logs in a temporary directory removed afterwards), and the client comes
    before they have joined: a job submitted at once starts on each worker as
    it joins. `same_session` takes a LocalCluster, whose workers share this
    session's CPU slice."""
    import shutil
    import tempfile

    from dask.distributed import Client

    if same_session:
        with local_cluster(workers) as cluster, Client(cluster) as client:
            yield client
        return
    directory = tempfile.mkdtemp(prefix="kelvor-cluster-")
    try:
        with process_cluster(directory, workers, dashboard=True, wait=False) as (client, _):
            yield client
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def raise_on_sigterm() -> None:
    """SIGTERM (a service manager, `kill`) ends the job as Ctrl-C does, through
    every clean-up on the way out."""
    import signal

    def interrupt(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")

    signal.signal(signal.SIGTERM, interrupt)


def read_output(job: Job) -> dict[str, Any]:
    """Every output column, rows in series order (then channel order): the
    cluster's and the serial loop's outputs compare with array_equal."""
    if job.output_format == "zarr":
        import zarr

        root = zarr.open_group(job.output, mode="r")
        return {name: root[name][:] for name in root.array_keys()}
    table = pq.read_table(job.output)
    table = table.sort_by([("series_id", "ascending"), ("channel", "ascending")])
    return {name: table[name] for name in table.column_names}


# --- the test set -------------------------------------------------------------------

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


# --- command line -------------------------------------------------------------------

def read_params(path: str | None, pairs: list[str]) -> dict[str, Any]:
    params: dict[str, Any] = {}
    if path:
        text = Path(path).read_bytes()
        if path.endswith(".toml"):
            try:
                import tomllib
            except ModuleNotFoundError:  # Python 3.10
                import tomli as tomllib
            params.update(tomllib.loads(text.decode()))
        else:
            params.update(json.loads(text))
    for pair in pairs:
        key, _, value = pair.partition("=")
        try:
            params[key] = json.loads(value)
        except json.JSONDecodeError:
            params[key] = value
    return params


def local_path(path: str) -> str:
    """A path of this machine made absolute: local workers run in a directory
    of their own, and a relative path would mean another place to them. URLs
    (s3://...) pass unchanged."""
    return path if "://" in path else os.path.abspath(path)


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("generate", help="write a test set")
    make.add_argument("directory")
    make.add_argument("--series", type=int, default=120)
    make.add_argument("--lengths", default="240,360", help="comma-separated lengths")
    make.add_argument("--periods", default="12,24", help="comma-separated periods")
    make.add_argument("--channels", type=int, default=3, help="series per group")
    make.add_argument("--files", type=int, default=4, help="files (and Zarr chunks) per format")
    make.add_argument("--nan-series", type=int, default=3)
    make.add_argument("--formats", default="wide,long,zarr")
    for name in ("run", "serial"):
        job = commands.add_parser(name, help="decompose on a Dask cluster" if name == "run"
                                  else "decompose in a plain loop, without Dask")
        job.add_argument("method", choices=list(METHODS))
        job.add_argument("--input", required=True, help="Parquet directory or Zarr store")
        job.add_argument("--output", required=True, help="directory or Zarr store to write")
        job.add_argument("--output-format", choices=("parquet", "zarr"), default="parquet")
        job.add_argument("--component", help="array in a Zarr group, e.g. n240")
        job.add_argument("--params", help="JSON or TOML file of kernel parameters")
        job.add_argument("--param", action="append", default=[], metavar="KEY=VALUE")
        job.add_argument("--channels", type=int, default=3,
                         help="mssa_decompose on Zarr: consecutive rows per call")
        job.add_argument("--rows-per-block", type=int, help="Zarr: rows per task")
        if name == "run":
            job.add_argument("--scheduler", help="a running scheduler, tcp://scheduler-host:8786")
            job.add_argument("--workers", type=int, default=2, help="local worker processes")
            job.add_argument("--same-session", action="store_true",
                             help="local workers of a LocalCluster in this session (slower "
                                  "where Linux shares CPU time by session)")
    args = parser.parse_args(argv)

    if args.command == "generate":
        generate(args.directory, args.series, tuple(map(int, args.lengths.split(","))),
                 tuple(map(int, args.periods.split(","))), args.channels, args.files,
                 args.nan_series, tuple(args.formats.split(",")))
        print(f"test set written to {args.directory}")
        return
    job = Job(args.method, read_params(args.params, args.param), local_path(args.input),
              local_path(args.output), args.output_format, component=args.component,
              channels=args.channels, rows_per_block=args.rows_per_block)
    try:
        kernel_arguments(job.method, job.params)
    except ValueError as error:
        parser.error(str(error))
    if args.command == "serial":
        start = time.perf_counter()
        rows = run_serial(job)
        print(summarise(rows, time.perf_counter() - start, job))
        return
    from dask.distributed import Client

    raise_on_sigterm()
    with (Client(args.scheduler) if args.scheduler
          else local_client(args.workers, args.same_session)) as client:
        print(f"dashboard: {client.dashboard_link}", flush=True)
        run(client, job)
    if __name__ == "__main__":
        # Everything is written, the workers are gone and their directory
        # removed: what is left is the interpreter's own clean-up of Dask,
        # pandas and bokeh, 0.4 s of a job's time that nothing needs.
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(0)


if __name__ == "__main__":
    main()
