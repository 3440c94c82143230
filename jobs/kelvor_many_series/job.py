"""A job: its options checked and its partitions planned on the client,
before any worker starts; the partitions run on a Dask cluster or in a plain
loop; the output is committed whole."""

from __future__ import annotations

import datetime
import importlib.metadata
import sys
import time
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

from .arrays import to_numpy
from .methods import METHODS, OptionError, kernel_arguments
from .partitions import (SUMMARY, JobError, Layout, Partition, Work, create_zarr_output,
                         part_name, read_record, record_matches, run_partition,
                         zarr_chunk_name)
from .staging import MANIFEST, Staging, check_destination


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


@dataclass
class Plan:
    job: Job
    work: Work
    partitions: list[Partition]
    identity: dict[str, Any]
    zarr_shape: tuple[int, int] | None = None
    block_rows: int | None = None


@dataclass
class Summary:
    """What a job did: one SUMMARY row per partition (reused ones included)."""
    job: Job
    rows: np.ndarray
    seconds: float
    reused: int = 0
    lost_workers: int = 0
    rerun: list[int] = field(default_factory=list)

    @property
    def series(self) -> int:
        return int(self.rows[:, 1].sum())

    def line(self) -> str:
        refused, has_nan = (int(self.rows[:, i].sum()) for i in (2, 3))
        parts = f"{len(self.rows)} partitions" + (f" ({self.reused} reused)" if self.reused else "")
        text = (f"{self.job.method}: {self.series} series in {parts}, {self.seconds:.2f} s; "
                f"{refused} refused, {has_nan} with NaN")
        if self.lost_workers or self.rerun:
            text += (f"; {self.lost_workers} worker{'s' * (self.lost_workers != 1)} lost, "
                     f"{len(self.rerun)} partition{'s' * (len(self.rerun) != 1)} run again")
        return text + f"; written to {self.job.output} ({self.job.output_format})"


def module_version() -> str:
    try:
        return importlib.metadata.version("kelvor-native")
    except importlib.metadata.PackageNotFoundError:
        return "unknown"


# --- planning ------------------------------------------------------------------


def parquet_files(path: Path) -> list[Path]:
    if path.is_file():
        return [path]
    files = sorted(p for p in path.glob("*.parquet") if not p.name.startswith((".", "_")))
    if not files:
        raise OptionError(f"--input {path}: no .parquet files in this folder")
    return files


def parquet_layout(job: Job, files: list[Path]) -> Layout:
    if job.layout is not None:
        return job.layout
    try:
        schema = pq.read_schema(files[0])
    except Exception as error:
        raise JobError(f"{files[0]}: cannot read it as Parquet: {error}") from None
    if "values" in schema.names and (pa.types.is_list(schema.field("values").type)
                                     or pa.types.is_large_list(schema.field("values").type)):
        return Layout("wide")
    if "value" in schema.names:
        return Layout("long", values="value")
    raise JobError(f"{files[0]}: neither a list column 'values' (one row per series) nor a "
                   f"column 'value' (one row per sample); it has {', '.join(schema.names)}")


def file_identity(path: Path, name: str) -> tuple[str, int, int]:
    stat = path.stat()
    return (name, stat.st_size, stat.st_mtime_ns)


def key_range(path: Path, key: str) -> tuple[float, float] | None:
    """The smallest and largest `key` of a file, from its row groups'
    statistics where written, else from the column; None when empty."""
    try:
        metadata = pq.read_metadata(path)
        index = metadata.schema.names.index(key) if key in metadata.schema.names else -1
        lows, highs = [], []
        for g in range(metadata.num_row_groups):
            stats = metadata.row_group(g).column(index).statistics if index >= 0 else None
            if stats is None or not stats.has_min_max:
                raise LookupError
            lows.append(stats.min)
            highs.append(stats.max)
        if metadata.num_rows == 0:
            return None
        return min(lows), max(highs)
    except LookupError:
        pass
    except Exception as error:
        raise JobError(f"{path}: cannot read it as Parquet: {error}") from None
    try:
        with pq.ParquetFile(path) as file:
            column = to_numpy(file.read(columns=[key])[key].combine_chunks().drop_null())
    except Exception as error:
        raise JobError(f"{path}: cannot read column {key!r}: {error}") from None
    return (column.min(), column.max()) if len(column) else None


def overlapping_runs(files: list[Path], key: str) -> list[list[Path]]:
    """The files in runs whose `key` ranges overlap: each run is read by one
    task, so that all rows of one key value (a long series, an MSSA group)
    meet in one call. Files written sorted by the key are a run each."""
    ranges = [(key_range(path, key), path) for path in files]
    runs: list[list[Path]] = []
    high = None
    for bounds, path in sorted(ranges, key=lambda r: (r[0] is None, r[0] or (0, 0))):
        if bounds is not None and runs and high is not None and bounds[0] <= high:
            runs[-1].append(path)
            high = max(high, bounds[1])
        else:
            runs.append([path])
            high = bounds[1] if bounds is not None else None
    return runs


def zarr_input(job: Job):
    import zarr

    path = Path(job.input)
    if (path / ".zarray").exists():
        if job.component:
            raise OptionError(f"--input {job.input} is a Zarr array, not a group: "
                              "leave out --component")
        return zarr.open_array(job.input, mode="r")
    group = zarr.open_group(job.input, mode="r")
    arrays = sorted(group.array_keys())
    if job.component is None or job.component not in arrays:
        what = "needs --component" if job.component is None else \
            f"has no array {job.component!r}"
        raise OptionError(f"--input {job.input} is a Zarr group and {what}: one of "
                          f"{', '.join(arrays) or '(none)'}")
    return group[job.component]


def plan(job: Job, run_id: str = "") -> Plan:
    """Checks the options and lists the partitions with what each is computed
    from; raises OptionError before anything runs or is written."""
    arguments = kernel_arguments(job.method, job.params)
    method = METHODS[job.method]
    if job.channels < 1:
        raise OptionError("--channels must be at least 1")
    if job.rows_per_block is not None and job.rows_per_block < 1:
        raise OptionError("--rows-per-block must be at least 1")
    if job.output_format not in ("parquet", "zarr"):
        raise OptionError(f"unknown output format {job.output_format!r}: parquet or zarr")
    source = Path(job.input)
    if not source.exists():
        raise OptionError(f"--input {job.input}: no such file or folder")
    check_destination(job.output)
    is_zarr = (source / ".zgroup").exists() or (source / ".zarray").exists()
    if job.output_format == "zarr" and not is_zarr:
        raise OptionError("--output-format zarr needs a Zarr input (series of one length)")
    identity = {"method": job.method, "parameters": job.params, "module": module_version(),
                "input": str(source), "component": job.component,
                "output_format": job.output_format, "channels": job.channels,
                "rows_per_block": job.rows_per_block}
    partitions: list[Partition] = []
    if is_zarr:
        array = zarr_input(job)
        if array.ndim != 2:
            raise OptionError(f"--input {job.input}: a Zarr array of series x time is needed, "
                              f"this one has shape {array.shape}")
        rows = job.rows_per_block or array.chunks[0]
        if method.multichannel:
            rows = max(job.channels, rows - rows % job.channels)  # whole groups per block
        array_dir = source / (job.component or "")
        meta = file_identity(array_dir / ".zarray", str(Path(job.component or "") / ".zarray"))
        for index, first in enumerate(range(0, array.shape[0], rows)):
            stop = min(first + rows, array.shape[0])
            inputs = [meta]
            for row_chunk in range(first // array.chunks[0], -(-stop // array.chunks[0])):
                for col_chunk in range(-(-array.shape[1] // array.chunks[1])):
                    chunk = Path(zarr_chunk_name(array, job.input, job.component,
                                                 row_chunk, col_chunk))
                    name = str(chunk.relative_to(source))
                    inputs.append(file_identity(chunk, name) if chunk.exists() else (name, -1, -1))
            partitions.append(Partition(index, rows=(first, stop), inputs=tuple(inputs)))
        identity["shape"] = list(array.shape)
        identity["block_rows"] = rows
        work_kind, layout, zarr_shape, block_rows = "zarr", None, tuple(array.shape), rows
    else:
        files = parquet_files(source)
        layout = parquet_layout(job, files)
        work_kind, zarr_shape, block_rows = layout.kind, None, None
        if layout.kind == "long" or method.multichannel:
            key = layout.group if method.multichannel else layout.id
            runs = overlapping_runs(files, key)
        else:
            runs = [[path] for path in files]
        for index, run in enumerate(runs):
            partitions.append(Partition(
                index, files=tuple(str(p) for p in run),
                inputs=tuple(file_identity(p, str(p.relative_to(source)) if p != source
                                           else p.name) for p in run)))
        identity["layout"] = layout.__dict__
    work = Work(job.method, arguments, work_kind, layout, str(source), job.component,
                job.channels, job.output_format, "", run_id)
    return Plan(job, work, partitions, identity, zarr_shape, block_rows)


# --- running -------------------------------------------------------------------


def manifest(plan: Plan, rows: np.ndarray) -> dict[str, Any]:
    job = plan.job
    by_index = {int(r[0]): r for r in rows}
    parts = []
    for p in plan.partitions:
        entry: dict[str, Any] = {"index": p.index, "series": int(by_index[p.index][1]),
                                 "inputs": [{"name": n, "size": s, "mtime_ns": m}
                                            for n, s, m in p.inputs]}
        if job.output_format == "parquet":
            entry["file"] = part_name(p.index)
        else:
            entry["rows"] = list(p.rows)
        parts.append(entry)
    return {"method": job.method, "parameters": job.params,
            "module": {"name": "_kelvor_native", "version": module_version()},
            "input": plan.identity["input"], "component": job.component,
            "output_format": job.output_format,
            "series": int(rows[:, 1].sum()), "refused": int(rows[:, 2].sum()),
            "has_nan": int(rows[:, 3].sum()),
            "written": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
            "parts": parts}


def execute(job: Job, compute, restart: bool, progress) -> Summary:
    """Plans, stages, computes the partitions not already staged with
    `compute(pending, work, progress) -> Outcome`, then commits. A partition
    that fails does not stop the others: their parts stay staged for a rerun,
    and the job then fails naming each failed partition's input. Whatever
    happens before the commit, the destination is left as it was."""
    start = time.perf_counter()
    run_id = uuid.uuid4().hex[:12]
    p = plan(job, run_id)
    staging = Staging(job.output, p.identity, restart)

    def create_output(path: Path) -> None:
        if job.output_format == "zarr":
            create_zarr_output(str(path), job.method, p.work.arguments, p.zarr_shape[0],
                               p.zarr_shape[1], p.block_rows)

    staging.open(create_output)
    try:
        work = Work(**{**p.work.__dict__, "staging": str(staging.path)})
        reused, pending = [], []
        for partition in p.partitions:
            record = read_record(str(staging.path), partition.index)
            if record_matches(record, partition, staging.output):
                s = record["summary"]
                reused.append([partition.index, s["series"], s["refused"], s["has_nan"], 0, 0])
            else:
                pending.append(partition)
        progress.start(len(p.partitions), len(reused))
        outcome = compute(pending, work, progress) if pending else Outcome()
        progress.finish()
        if outcome.failures:
            shown = "; ".join(outcome.failures[:3])
            more = len(outcome.failures) - 3
            raise JobError(shown if len(outcome.failures) == 1 else
                           f"{len(outcome.failures)} of {len(p.partitions)} partitions failed: "
                           f"{shown}" + (f"; and {more} more" if more > 0 else ""))
        table = np.array(sorted(reused + [list(r) for r in outcome.rows]), dtype=np.float64
                         ).reshape(-1, len(SUMMARY))
        staging.commit(manifest(p, table))
    finally:
        staging.close()
    return Summary(job, table, time.perf_counter() - start, len(reused), outcome.lost_workers,
                   outcome.rerun)


@dataclass
class Outcome:
    """What computing the pending partitions gave: their summary rows, the
    failures (one message each), and the workers lost on the way."""
    rows: list = field(default_factory=list)
    failures: list[str] = field(default_factory=list)
    lost_workers: int = 0
    rerun: list[int] = field(default_factory=list)


def run_serial(job: Job, restart: bool = False, progress=None) -> Summary:
    """The same job as a plain loop in this process: the same partitions
    read, decomposed and written one after another; the reference for checks
    and timings. BLAS runs one thread, as in every worker: NumPy's SVD rounds
    differently with more, and would not give the workers' bits."""
    from threadpoolctl import threadpool_limits

    def compute(pending, work, bar):
        outcome = Outcome()
        for partition in pending:
            try:
                outcome.rows.append(run_partition(partition, work))
            except JobError as error:
                outcome.failures.append(str(error))
                bar.update(0, failed=1)
            else:
                bar.update(1)
        return outcome

    with threadpool_limits(limits=1):
        return execute(job, compute, restart, progress or Progress(None))


def run(client, job: Job, restart: bool = False, progress=None) -> Summary:
    """Runs the job on the client's cluster: one task per partition, each
    read, decomposed and written by a worker; only the summary rows come
    back. Lost workers and the partitions they cost are counted from the
    scheduler's events."""
    def compute(pending, work, bar):
        return on_cluster(client, job, pending, work, bar)

    return execute(job, compute, restart, progress or Progress(None))


def run_local(job: Job, workers: int, same_session: bool = False, restart: bool = False,
              progress=None, started=None) -> Summary:
    """`run` on a cluster of this machine (`local_client`) started once the
    job is planned and its staging opened, so that the partitions go out as
    soon as the scheduler listens (planning while the workers joined took
    five times as long as before them); `started(client)` is called then.
    No cluster starts when every partition is already staged."""
    from .cluster import local_client

    def compute(pending, work, bar):
        with local_client(workers, same_session) as client:
            if started is not None:
                started(client)
            return on_cluster(client, job, pending, work, bar)

    return execute(job, compute, restart, progress or Progress(None))


def on_cluster(client, job: Job, pending: list[Partition], work: Work, bar) -> "Outcome":
    """The pending partitions as tasks on the client's cluster, gathered as
    they finish."""
    from distributed import wait

    from .cluster import workers_joining

    keys = [f"kelvor-{job.method}-{work.run_id}-{p.index:05d}" for p in pending]
    submitted = time.time()
    futures = client.map(run_partition, pending, work=work, key=keys, pure=False)
    outcome = Outcome()
    try:
        workers_joining(client)
        remaining = set(futures)
        while remaining:
            # Woken by the futures themselves: a poll every 50 ms cost 25 ms
            # on average after the last partition.
            finished, remaining = wait(remaining, return_when="FIRST_COMPLETED")
            failed = 0
            for future in finished:
                if future.status != "error":
                    outcome.rows.append(future.result())
                    continue
                message = failure_message(future.exception())
                if message is None:
                    raise future.exception()
                outcome.failures.append(message)
                failed += 1
            bar.update(len(finished) - failed, failed)
    finally:
        client.cancel([f for f in futures if not f.done()])
    outcome.lost_workers, outcome.rerun = worker_losses(client, submitted, set(keys))
    return outcome


def failure_message(error: BaseException) -> str | None:
    """The message of a partition's failure that ends the job once the other
    partitions are done; None for anything else (a fault in this code),
    which ends it at once."""
    from distributed import KilledWorker

    if isinstance(error, JobError):
        return str(error)
    if isinstance(error, KilledWorker):
        return (f"partition task {error.task} was on a worker that died each of the "
                "times it was tried")
    return None


def worker_losses(client, since: float, keys: set[str]) -> tuple[int, list[int]]:
    """Workers removed unexpectedly since `since`, and the partitions among
    `keys` they were running or held (which Dask runs again elsewhere)."""
    lost, rerun = 0, set()
    try:
        events = client.get_events("all")
    except Exception:  # a scheduler that keeps no events
        return 0, []
    for stamp, event in events:
        if stamp < since or not isinstance(event, dict) or event.get("action") != "remove-worker":
            continue
        if event.get("expected"):
            continue
        lost += 1
        for name in ("processing-tasks", "lost-computed-tasks"):
            for key in event.get(name) or ():
                if key in keys:
                    rerun.add(int(str(key).rsplit("-", 1)[1]))
    return lost, sorted(rerun)


# --- progress ------------------------------------------------------------------


class Progress:
    """Partitions done (written, or reused) of the job's total, and those that
    failed, apart: a failed partition is finished but not done. A bar redrawn
    in place on a terminal, plain lines at every tenth of the partitions
    finished otherwise (a log, a pipe); None writes nothing."""

    def __init__(self, stream=sys.stderr):
        self.stream = stream
        self.terminal = bool(stream is not None and stream.isatty())

    def start(self, total: int, reused: int) -> None:
        self.total, self.done, self.failed = total, reused, 0
        self.began = time.perf_counter()
        self.shown = 0 if self.done == 0 else -1  # plain lines: none before the first tenth
        if self.stream is not None and reused:
            self.stream.write(f"{reused} of {total} partitions already staged, reused\n")
        self.show()

    def update(self, done: int, failed: int = 0) -> None:
        self.done += done
        self.failed += failed
        self.show()

    def show(self) -> None:
        if self.stream is None:
            return
        seconds = time.perf_counter() - self.began
        failed = f", {self.failed} failed" if self.failed else ""
        if self.terminal:
            width = 40
            filled = width * self.done // max(self.total, 1)
            broken = width * (self.done + self.failed) // max(self.total, 1) - filled
            self.stream.write(f"\r[{'#' * filled}{'x' * broken}"
                              f"{' ' * (width - filled - broken)}] "
                              f"{self.done}/{self.total} partitions{failed} | {seconds:.1f} s")
        else:
            tenth = 10 * (self.done + self.failed) // max(self.total, 1)
            if tenth == self.shown:
                return
            self.shown = tenth
            self.stream.write(f"{self.done}/{self.total} partitions done{failed}, "
                              f"{seconds:.1f} s\n")
        self.stream.flush()

    def finish(self) -> None:
        if self.stream is not None and self.terminal:
            self.stream.write("\n")
            self.stream.flush()


# --- reading an output ---------------------------------------------------------


def read_output(path: str, output_format: str = "parquet") -> dict[str, Any]:
    """Every output column, rows in series order (then channel order): two
    outputs compare with array_equal."""
    if not (Path(path) / MANIFEST).is_file():
        raise JobError(f"{path}: no {MANIFEST}, so no complete output")
    if output_format == "zarr":
        import zarr

        root = zarr.open_group(path, mode="r")
        return {name: root[name][:] for name in root.array_keys()}
    data = pq.read_table(path)
    data = data.sort_by([("series_id", "ascending"), ("channel", "ascending")])
    return {name: data[name] for name in data.column_names}

