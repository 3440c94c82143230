"""One partition of a job: read its series (Parquet files or a block of Zarr
rows), decompose them, write its part into the staging folder and the
record of what it was computed from; the same function runs on a Dask
worker and in the serial loop.

A partition's series go to the kernel as the rows of one C-contiguous 2-D
array per length, and its results land in preallocated arrays of the same
shape; the Arrow columns are built from those arrays (values and offsets),
so no per-series object outlives its kernel call.
"""

from __future__ import annotations

import json
import os
import time
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq

import _kelvor_native as kn

from .arrays import from_numpy, from_python, shared, taken, to_numpy, valid_mask
from .methods import BOOL, INT, METHODS, REFUSALS, STRING, TREND_SEASON, call_form


class JobError(RuntimeError):
    """A job that cannot finish, with a message naming what the user can open:
    the input file or Zarr chunk, and the series id where there is one."""


@dataclass(frozen=True)
class Layout:
    """Column names of a Parquet input."""
    kind: str  # "wide" or "long"
    id: str = "series_id"
    values: str = "values"
    time: str = "time"
    group: str = "group"
    channel: str = "channel"


@dataclass(frozen=True)
class Partition:
    """What one task reads: Parquet files read together (one file, or the
    files whose key ranges overlap), or the Zarr rows [first, stop)."""
    index: int
    files: tuple[str, ...] = ()
    rows: tuple[int, int] | None = None
    inputs: tuple[tuple[str, int, int], ...] = ()  # (name, size, mtime_ns) per file or chunk


@dataclass(frozen=True)
class Work:
    """Everything a task needs besides its partition."""
    method: str
    arguments: dict[str, Any]
    kind: str  # "wide", "long" or "zarr"
    layout: Layout | None
    input: str
    component: str | None
    channels: int
    output_format: str
    staging: str
    run_id: str


# The summary row of a partition, as the job gathers them.
SUMMARY = ("partition", "series", "refused", "has_nan", "decompose_seconds", "write_seconds")


# --- reading -------------------------------------------------------------------


@dataclass
class Batch:
    """The series of one partition: flat values with offsets (series i is
    values[offsets[i]:offsets[i + 1]]), their ids, and the input's group and
    channel identifiers where it has them (None entries where null)."""
    ids: np.ndarray
    values: np.ndarray
    offsets: np.ndarray
    groups: np.ndarray | None = None
    group_valid: np.ndarray | None = None
    channels: np.ndarray | None = None
    channel_valid: np.ndarray | None = None
    where: str = ""


def integer_column(table: pa.Table, name: str) -> tuple[np.ndarray, np.ndarray]:
    """The column as int64, 0 where null, and where it is not null."""
    column = table[name].combine_chunks().cast(pa.int64())
    valid = valid_mask(column)
    return np.where(valid, to_numpy(column), 0), valid


def read_parquet_files(files: tuple[str, ...], columns: list[str], optional: list[str]) -> pa.Table:
    tables = []
    for path in files:
        try:
            # One file, read as one: pq.read_table would go through the
            # dataset layer, whose first import loads pandas.
            with pq.ParquetFile(path) as file:
                names = file.schema_arrow.names
                missing = [name for name in columns if name not in names]
                if missing:
                    raise JobError(f"{path}: no column {', '.join(map(repr, missing))} "
                                   f"(it has {', '.join(names)})")
                wanted = columns + [name for name in optional if name in names]
                tables.append(file.read(columns=wanted, use_threads=False))
        except JobError:
            raise
        except Exception as error:  # pyarrow's message names no file
            raise JobError(f"{path}: cannot read it as Parquet: {error}") from None
    try:
        return pa.concat_tables(tables, promote_options="permissive")
    except pa.ArrowInvalid as error:
        raise JobError(f"{', '.join(files)}: the files' columns differ: {error}") from None


def with_identifiers(batch: Batch, table: pa.Table, layout: Layout, order=None) -> Batch:
    """The input's group and channel columns, where it has them, row for row
    with the series (`order` picks each series' row of a long table)."""
    def column(name: str):
        if name not in table.column_names:
            return None, None
        values, valid = integer_column(table, name)
        return (values, valid) if order is None else (values[order], valid[order])

    batch.groups, batch.group_valid = column(layout.group)
    batch.channels, batch.channel_valid = column(layout.channel)
    return batch


def list_values(column: pa.Array) -> tuple[np.ndarray, np.ndarray]:
    """The float64 values of a list column, series after series, and each
    series' length: a view of the column's own buffer where it has no nulls
    and holds float64 already. A null series is an empty one (the kernel
    refuses it); a null sample is NaN."""
    if column.null_count == 0 and not pa.types.is_fixed_size_list(column.type) \
            and column.type.value_type == pa.float64() and column.values.null_count == 0:
        offsets = to_numpy(column.offsets).astype(np.int64)
        values = to_numpy(column.values)[offsets[0]:offsets[-1]]
        return values, np.diff(offsets)
    lengths = pc.list_value_length(column).fill_null(0).to_numpy().astype(np.int64)
    return pc.list_flatten(column).cast(pa.float64()).to_numpy(zero_copy_only=False), lengths


def wide_batch(files: tuple[str, ...], layout: Layout) -> Batch:
    table = read_parquet_files(files, [layout.id, layout.values], [layout.group, layout.channel])
    where = ", ".join(files)
    if table[layout.id].null_count:
        raise JobError(f"{where}: null {layout.id!r} values")
    column = table[layout.values]
    column = column.chunk(0) if column.num_chunks == 1 else column.combine_chunks()
    if not (pa.types.is_list(column.type) or pa.types.is_large_list(column.type)
            or pa.types.is_fixed_size_list(column.type)):
        raise JobError(f"{where}: column {layout.values!r} holds {column.type}, not lists of floats")
    try:
        values, lengths = list_values(column)
    except (pa.ArrowInvalid, pa.ArrowNotImplementedError) as error:
        raise JobError(f"{where}: column {layout.values!r}: {error}") from None
    offsets = np.zeros(len(lengths) + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    ids = to_numpy(table[layout.id].combine_chunks().cast(pa.int64()))
    return with_identifiers(Batch(ids, values, offsets, where=where), table, layout)


def long_batch(files: tuple[str, ...], layout: Layout) -> Batch:
    table = read_parquet_files(files, [layout.id, layout.time, layout.values],
                               [layout.group, layout.channel])
    where = ", ".join(files)
    if table[layout.id].null_count:
        raise JobError(f"{where}: null {layout.id!r} values")
    ids = table[layout.id].combine_chunks().cast(pa.int64()).to_numpy()
    times = table[layout.time].combine_chunks().to_numpy(zero_copy_only=False)
    values = table[layout.values].combine_chunks().cast(pa.float64()).to_numpy(zero_copy_only=False)
    # Series after series, each in time order.
    order = np.lexsort((times, ids))
    ids, values = ids[order], np.ascontiguousarray(values[order])
    starts = np.flatnonzero(np.concatenate([[True], ids[1:] != ids[:-1]])) if len(ids) else \
        np.empty(0, dtype=np.int64)
    offsets = np.append(starts, len(ids)).astype(np.int64)
    return with_identifiers(Batch(ids[starts], values, offsets, where=where), table, layout,
                            order=order[starts])


def zarr_chunk_name(array, store: str, component: str | None, row_chunk: int, col_chunk: int) -> str:
    separator = getattr(array, "_dimension_separator", None) or "."
    key = separator.join(map(str, (row_chunk, col_chunk)))
    return str(Path(store) / component / key) if component else str(Path(store) / key)


def open_zarr_array(store: str, component: str | None):
    import zarr

    return zarr.open_group(store, mode="r")[component] if component else zarr.open_array(store, mode="r")


def zarr_rows(store: str, component: str | None, first: int, stop: int) -> np.ndarray:
    """Rows [first, stop) read chunk by chunk, so that a chunk that cannot be
    read is named."""
    array = open_zarr_array(store, component)
    chunk_rows, chunk_cols = array.chunks
    out = np.empty((stop - first, array.shape[1]), dtype=np.float64)
    for row_chunk in range(first // chunk_rows, -(-stop // chunk_rows)):
        a, b = max(first, row_chunk * chunk_rows), min(stop, (row_chunk + 1) * chunk_rows)
        for col_chunk in range(-(-array.shape[1] // chunk_cols)):
            c, d = col_chunk * chunk_cols, min(array.shape[1], (col_chunk + 1) * chunk_cols)
            try:
                out[a - first:b - first, c:d] = array[a:b, c:d]
            except Exception as error:
                name = zarr_chunk_name(array, store, component, row_chunk, col_chunk)
                raise JobError(f"{name}: cannot read this Zarr chunk (rows {a} to {b - 1}): "
                               f"{error}") from None
    return out


def zarr_batch(work: Work, first: int, stop: int) -> Batch:
    block = zarr_rows(work.input, work.component, first, stop)
    n, length = block.shape
    ids = np.arange(first, stop, dtype=np.int64)
    batch = Batch(ids, block.reshape(-1), np.arange(n + 1, dtype=np.int64) * length,
                  where=str(Path(work.input) / (work.component or "")))
    if METHODS[work.method].multichannel:
        # Consecutive rows are the channels of one call; blocks hold whole groups.
        batch.groups, batch.channels = ids // work.channels, ids % work.channels
        batch.group_valid = batch.channel_valid = np.ones(n, dtype=bool)
    return batch


# --- decomposing ---------------------------------------------------------------


@dataclass
class Results:
    """A partition's rows: one per series (per channel for mssa_decompose).
    Result arrays arrive in segments, each a set of rows and one array per
    result whose first axis runs over those rows."""
    batch: Batch
    method: str
    has_nan: np.ndarray
    refused: dict[int, tuple[str, str]] = field(default_factory=dict)
    metas: list = field(default_factory=list)
    segments: list[tuple[np.ndarray, dict[str, np.ndarray]]] = field(default_factory=list)

    @property
    def rows(self) -> int:
        return len(self.batch.ids)

    def summary(self) -> dict[str, int]:
        return {"series": self.rows, "refused": len(self.refused),
                "has_nan": int(self.has_nan.sum())}


def series_blocks(batch: Batch):
    """(rows, block) per series length: the rows (ascending) of that length
    and their values as one C-contiguous 2-D array (a view when the whole
    batch has one length)."""
    lengths = np.diff(batch.offsets)
    if len(lengths) and np.all(lengths == lengths[0]):
        yield np.arange(len(lengths)), batch.values.reshape(len(lengths), int(lengths[0]))
        return
    for length in np.unique(lengths):
        rows = np.flatnonzero(lengths == length)
        yield rows, batch.values[batch.offsets[rows][:, None] + np.arange(length)]


def pooled(shape: tuple[int, ...]) -> np.ndarray:
    """An uninitialised float64 array in Arrow's memory pool, which keeps
    the memory a partition freed for the next one: fresh pages from the
    system cost a fault each on first touch, about 0.8 us per series of 256
    samples for three results, a tenth of the loop."""
    count = int(np.prod(shape, dtype=np.int64))
    return np.frombuffer(pa.allocate_buffer(count * 8), dtype=np.float64).reshape(shape)


def error_at(batch: Batch, row: int, error: BaseException) -> JobError:
    return JobError(f"{batch.where}: series {batch.ids[row]}: {type(error).__name__}: {error}")


def decompose_single(batch: Batch, method: str, arguments: dict[str, Any]) -> Results:
    kernel = getattr(kn, method)
    positional, keywords = call_form(method, arguments)
    names = METHODS[method].arrays
    results = Results(batch, method, np.zeros(len(batch.ids), dtype=bool))
    results.metas = [None] * len(batch.ids)
    metas, refused = results.metas, results.refused
    for rows, block in series_blocks(batch):
        results.has_nan[rows] = np.isnan(block).any(axis=1)
        outputs: list[np.ndarray] = []
        ok = np.ones(len(rows), dtype=bool)
        last_meta = None
        for i, (row, y) in enumerate(zip(rows.tolist(), block)):
            try:
                result = kernel(y, *positional, **keywords)
            except REFUSALS as error:
                refused[row] = (type(error).__name__, str(error))
                ok[i] = False
                continue
            except Exception as error:
                raise error_at(batch, row, error) from None
            if not outputs:
                outputs = [pooled((len(rows),) + result[name].shape) for name in names]
            for name, out in zip(names, outputs):
                out[i] = result[name]
            # Equal metas share one dict: keeping a new one per series alive
            # cost more than the comparison.
            meta = result["meta"]
            if meta != last_meta:
                last_meta = meta
            metas[row] = last_meta
        if outputs:
            if not ok.all():  # rows of refused series were never written
                rows, outputs = rows[ok], [out[ok] for out in outputs]
            results.segments.append((rows, dict(zip(names, outputs))))
    return results


def group_runs(batch: Batch):
    """Rows of each group in series-id order, groups in ascending order."""
    order = np.lexsort((batch.ids, batch.groups))
    keys = batch.groups[order]
    edges = np.flatnonzero(np.concatenate([[True], keys[1:] != keys[:-1], [True]])) \
        if len(keys) else np.array([0])
    for a, b in zip(edges[:-1], edges[1:]):
        yield int(keys[a]), order[a:b]


def decompose_channels(batch: Batch, method: str, arguments: dict[str, Any]) -> Results:
    """mssa_decompose: the series of one group are the channels of one call,
    ordered by series id; the input's channel identifiers, or else the
    position in that order, label them."""
    kernel = getattr(kn, method)
    names = METHODS[method].arrays
    results = Results(batch, method, np.zeros(len(batch.ids), dtype=bool))
    results.metas = [None] * len(batch.ids)
    if batch.groups is None:
        raise JobError(f"{batch.where}: mssa_decompose needs the column 'group'")
    if batch.channels is None:
        batch.channels = np.zeros(len(batch.ids), dtype=np.int64)
        batch.channel_valid = np.ones(len(batch.ids), dtype=bool)
        for _, members in group_runs(batch):
            batch.channels[members] = np.arange(len(members))
    for group, members in group_runs(batch):
        lengths = {int(batch.offsets[m + 1] - batch.offsets[m]) for m in members}
        rows = [batch.values[batch.offsets[m]:batch.offsets[m + 1]] for m in members]
        results.has_nan[members] = [bool(np.isnan(r).any()) for r in rows]
        if len(lengths) != 1:
            failure = ("ValueError", f"the channels of group {group} differ in length")
        else:
            try:
                result = kernel(np.ascontiguousarray(np.stack(rows, axis=1)), **arguments)
            except REFUSALS as error:
                failure = (type(error).__name__, str(error))
            except Exception as error:
                raise error_at(batch, int(members[0]), error) from None
            else:
                results.segments.append(
                    (members, {name: np.ascontiguousarray(result[name].T) for name in names}))
                for m in members:
                    results.metas[m] = result["meta"]
                continue
        for m in members:
            results.refused[int(m)] = failure
    return results


# --- writing -------------------------------------------------------------------


def meta_paths(method: str, metas: list) -> dict[str, tuple[str, ...]]:
    """Each "meta_<key>" column's path into the meta dict (a nested dict's
    keys are joined with "_")."""
    sample = next((m for m in metas if m is not None), None)
    found: dict[str, tuple[str, ...]] = {}

    def walk(meta: dict, path: tuple[str, ...]) -> None:
        for key, value in meta.items():
            if isinstance(value, dict):
                walk(value, path + (key,))
            else:
                found["_".join(path + (key,))] = path + (key,)

    if sample is not None:
        walk(sample, ())
    return {key: found.get(key, ()) for key in METHODS[method].meta}


def meta_values(metas: list, path: tuple[str, ...]) -> list:
    if not path:
        return [None] * len(metas)
    if len(path) == 1:
        (key,) = path
        return [None if m is None else m[key] for m in metas]
    values = []
    for m in metas:
        for key in path:
            if m is None:
                break
            m = m[key]
        values.append(m)
    return values


def list_column(results: Results, name: str) -> pa.Array:
    """Arrow large lists of float64 (lists of lists for the rows of a 2-D
    result, VMD's modes) from the segments' arrays, null for refused rows.
    64-bit offsets: a partition may hold more than 2**31 values."""
    n = results.rows
    per_row = np.zeros(n, dtype=np.int64)   # floats per row
    inner = np.zeros(n, dtype=np.int64)     # lists per row, for a 2-D result per row
    inner_len = np.zeros(n, dtype=np.int64)
    nested = False
    for rows, arrays in results.segments:
        a = arrays[name]
        per_row[rows] = int(np.prod(a.shape[1:]))
        if a.ndim == 3:
            nested = True
            inner[rows], inner_len[rows] = a.shape[1], a.shape[2]
    offsets = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(per_row, out=offsets[1:])
    segments = results.segments
    if len(segments) == 1 and len(segments[0][0]) == n:
        values = segments[0][1][name].reshape(-1)  # one length, nothing refused: no copy
    else:
        values = np.empty(int(offsets[-1]))
        for rows, arrays in segments:
            a = arrays[name].reshape(len(rows), -1)
            values[offsets[rows][:, None] + np.arange(a.shape[1])] = a
    mask = from_numpy(np.isin(np.arange(n), list(results.refused)) if results.refused
                      else np.zeros(n, dtype=bool), BOOL)
    flat = from_numpy(values, pa.float64())
    if nested:
        lists_per_row = inner
        inner_offsets = np.zeros(int(lists_per_row.sum()) + 1, dtype=np.int64)
        np.cumsum(np.repeat(inner_len, lists_per_row), out=inner_offsets[1:])
        flat = pa.LargeListArray.from_arrays(from_numpy(inner_offsets, INT), flat)
        outer = np.zeros(n + 1, dtype=np.int64)
        np.cumsum(lists_per_row, out=outer[1:])
        return pa.LargeListArray.from_arrays(from_numpy(outer, INT), flat, mask=mask)
    return pa.LargeListArray.from_arrays(from_numpy(offsets, INT), flat, mask=mask)


def identifier(values: np.ndarray | None, valid: np.ndarray | None, n: int) -> pa.Array:
    if values is None:
        return pa.nulls(n, INT)
    return from_numpy(values, INT, valid)


def row_columns(results: Results) -> dict[str, pa.Array]:
    batch, n = results.batch, results.rows
    status = np.zeros(n, dtype=np.int8)
    error_type: list = [None] * n
    error: list = [None] * n
    for row, (kind, message) in results.refused.items():
        status[row], error_type[row], error[row] = 1, kind, message
    return {
        "series_id": from_numpy(batch.ids, INT),
        "group": identifier(batch.groups, batch.group_valid, n),
        "channel": identifier(batch.channels, batch.channel_valid, n),
        "status": taken(["ok", "refused"], status, STRING),
        "error_type": from_python(error_type, STRING),
        "error": from_python(error, STRING),
        "has_nan": from_numpy(results.has_nan, BOOL),
    }


def table(results: Results) -> pa.Table:
    columns = row_columns(results)
    for name in METHODS[results.method].arrays:
        columns[name] = list_column(results, name)
    found = shared(results.metas)
    for key, path in meta_paths(results.method, results.metas).items():
        arrow_type = METHODS[results.method].meta[key]
        columns[f"meta_{key}"] = (
            from_python(meta_values(results.metas, path), arrow_type) if found is None
            else taken(meta_values(found[0], path), found[1], arrow_type))
    return pa.table(columns)


def part_name(index: int) -> str:
    return f"part.{index:05d}.parquet"


def replace_whole(path: Path, write) -> None:
    """`write(temporary)`, then rename onto `path`: a reader, or a rerun,
    sees the whole file or none."""
    temporary = path.with_name(f".{path.name}.{uuid.uuid4().hex}.tmp")
    try:
        write(temporary)
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)


# Measured on one partition of 25,000 series x 256 samples of std_decompose
# results (154.8 MB of floats): snappy (the default) 0.240 s, 59.3 MB; no
# compression 0.269 s, 154.8 MB; zstd level 1 0.325 s, 51.9 MB; lz4 0.258 s,
# 57.5 MB; byte-stream split added nothing. Batches of 64 Ki rows rather than
# 1 Ki cut each column's level encoding: lz4 0.195 s.
PARQUET_COMPRESSION = "lz4"
PARQUET_WRITE_BATCH = 1 << 16


def write_parquet_part(results: Results, directory: Path, index: int) -> list[dict]:
    path = directory / part_name(index)
    data = table(results)
    text = [name for name in data.column_names if data.schema.field(name).type == STRING]
    # Dictionaries pay only for the repetitive text columns, and statistics
    # only for the ids a reader filters on: on the float columns both cost
    # more than the decomposition of a light method.
    replace_whole(path, lambda temporary: pq.write_table(
        data, temporary, use_dictionary=text, write_statistics=["series_id", "group"],
        compression=PARQUET_COMPRESSION, write_batch_size=PARQUET_WRITE_BATCH))
    return [{"name": path.name, "size": path.stat().st_size}]


def zarr_value(values: list, arrow_type: pa.DataType) -> np.ndarray:
    """A meta column as a Zarr-storable array: integers and flags as int64
    with -1 where absent, text as text, lists as JSON text."""
    if arrow_type in (INT, BOOL):
        return np.array([-1 if v is None else int(v) for v in values], dtype=np.int64)
    if arrow_type == STRING:
        return np.array(["" if v is None else v for v in values], dtype=object)
    return np.array(["" if v is None else json.dumps(v) for v in values], dtype=object)


def zarr_columns(results: Results) -> dict[str, np.ndarray]:
    n = results.rows
    status = np.full(n, "ok", dtype=object)
    error_type = np.full(n, "", dtype=object)
    error = np.full(n, "", dtype=object)
    for row, (kind, message) in results.refused.items():
        status[row], error_type[row], error[row] = "refused", kind, message
    columns = {"status": status, "error_type": error_type, "error": error,
               "has_nan": results.has_nan.astype(np.int64)}
    for key, path in meta_paths(results.method, results.metas).items():
        columns[f"meta_{key}"] = zarr_value(meta_values(results.metas, path),
                                            METHODS[results.method].meta[key])
    return columns


def zarr_column_kinds(method: str) -> dict[str, str]:
    kinds = {"status": "str", "error_type": "str", "error": "str", "has_nan": "i8"}
    for key, arrow_type in METHODS[method].meta.items():
        kinds[f"meta_{key}"] = "i8" if arrow_type in (INT, BOOL) else "str"
    return kinds


def zarr_result_shapes(method: str, arguments: dict[str, Any], rows: int, length: int
                       ) -> dict[str, tuple[int, ...]]:
    if method == "vmd_decompose":
        # VMD drops the last sample of an odd-length series.
        return {"modes": (rows, max(int(arguments["K"]), 1), length - length % 2)}
    return {name: (rows, length) for name in TREND_SEASON}


def create_zarr_output(path: str, method: str, arguments: dict[str, Any], rows: int,
                       length: int, chunk_rows: int) -> None:
    """Every output array, chunked like the partitions so that each partition
    writes its own chunk files and nothing else (Zarr writes a chunk file
    under a temporary name and renames it)."""
    import numcodecs
    import zarr

    root = zarr.open_group(path, mode="w")
    for name, shape in zarr_result_shapes(method, arguments, rows, length).items():
        root.create_dataset(name, shape=shape, chunks=(chunk_rows,) + shape[1:],
                            dtype="f8", fill_value=np.nan)
    for key, kind in zarr_column_kinds(method).items():
        if kind == "i8":
            root.create_dataset(key, shape=(rows,), chunks=(chunk_rows,), dtype="i8", fill_value=-1)
        else:
            root.create_dataset(key, shape=(rows,), chunks=(chunk_rows,), dtype=object,
                                object_codec=numcodecs.VLenUTF8())
    root.attrs["method"] = method


def write_zarr_rows(results: Results, path: Path, first_row: int) -> list[dict]:
    import zarr

    root = zarr.open_group(str(path), mode="r+")
    rows = slice(first_row, first_row + results.rows)
    for name in METHODS[results.method].arrays:
        target = root[name]
        block = np.full((results.rows,) + target.shape[1:], np.nan)
        for segment_rows, arrays in results.segments:
            block[segment_rows] = arrays[name]
        target[rows] = block
    for key, values in zarr_columns(results).items():
        root[key][rows] = values
    return []


# --- one partition -------------------------------------------------------------


def record_path(staging: str, index: int) -> Path:
    return Path(staging) / "parts" / f"{index:05d}.json"


def read_record(staging: str, index: int) -> dict | None:
    try:
        return json.loads(record_path(staging, index).read_text())
    except (OSError, ValueError):
        return None


def record_matches(record: dict | None, partition: Partition, output: Path) -> bool:
    """A staged part is trusted only when the manifest would record it the
    same way: the same inputs (name, size, modification time), and its files
    still there, whole."""
    if record is None or record.get("inputs") != [list(i) for i in partition.inputs]:
        return False
    for written in record.get("files", []):
        path = output / written["name"]
        if not path.is_file() or path.stat().st_size != written["size"]:
            return False
    return True


def run_partition(partition: Partition, work: Work) -> list[float]:
    """Reads, decomposes and writes one partition into the staging folder,
    then its record; returns its summary row (SUMMARY). A partition whose
    record is already there from an earlier attempt (a worker lost after
    writing it) is not computed again."""
    output = Path(work.staging) / "output"
    record = read_record(work.staging, partition.index)
    if record_matches(record, partition, output):
        s = record["summary"]
        return [partition.index, s["series"], s["refused"], s["has_nan"], 0.0, 0.0]
    start = time.perf_counter()
    if work.kind == "zarr":
        batch = zarr_batch(work, *partition.rows)
    elif work.kind == "wide":
        batch = wide_batch(partition.files, work.layout)
    else:
        batch = long_batch(partition.files, work.layout)
    decompose = decompose_channels if METHODS[work.method].multichannel else decompose_single
    results = decompose(batch, work.method, work.arguments)
    decomposed = time.perf_counter()
    if work.output_format == "zarr":
        files = write_zarr_rows(results, output, partition.rows[0])
    else:
        files = write_parquet_part(results, output, partition.index)
    s = results.summary()
    record = {"index": partition.index, "inputs": [list(i) for i in partition.inputs],
              "files": files, "summary": s}
    if partition.rows is not None:
        record["rows"] = list(partition.rows)
    replace_whole(record_path(work.staging, partition.index),
                  lambda temporary: temporary.write_text(json.dumps(record)))
    return [partition.index, s["series"], s["refused"], s["has_nan"], decomposed - start,
            time.perf_counter() - decomposed]
