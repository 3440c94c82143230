"""examples/many_series.py on a real Dask cluster (a scheduler in the test's
process and two `dask worker` processes started as commands on 127.0.0.1,
each in a session of its own) and on a local
cluster: the workers read, decompose and write, and every output equals the
serial loop's over the same files bit for bit, also after a worker is killed
in the middle of a job. The command line without a scheduler starts such a
cluster itself and leaves none of its processes behind, after Ctrl-C too."""

import contextlib
import importlib.util
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("dask.distributed")
pytest.importorskip("zarr")
import pyarrow as pa  # noqa: E402
import pyarrow.compute as pc  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402

import _kelvor_native as kn  # noqa: E402

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "many_series.py"

# One test process for the module, so that one cluster serves all its tests.
pytestmark = pytest.mark.xdist_group("many-series")

START_TIMEOUT = 90  # seconds for a scheduler or worker to come up on a loaded machine
JOB_TIMEOUT = 120


def load_example():
    spec = importlib.util.spec_from_file_location("many_series", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def example():
    return load_example()


@pytest.fixture(scope="module")
def data(example, tmp_path_factory):
    """36 series of 120 and 180 samples in groups of 3, three NaN series, three
    files per format; "long_split" holds the long rows cut in the middle of
    series, so a series spans two files."""
    root = tmp_path_factory.mktemp("series")
    example.generate(str(root), series=36, lengths=(120, 180), periods=(12, 24),
                     channels=3, files=3, nan_series=3)
    rows = pq.read_table(root / "long")
    (root / "long_split").mkdir()
    for index, (a, b) in enumerate([(0, 1000), (1000, 3100), (3100, rows.num_rows)]):
        pq.write_table(rows.slice(a, b - a), root / "long_split" / f"part.{index}.parquet")
    return root


def wait_until(condition, timeout: float, what: str) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.05)


def wait_for_first_partition(job, output: Path, then: str) -> None:
    """Until the job has written its first partition file; it must still be
    running, so that what happens next lands mid-job."""
    wait_until(lambda: any(output.glob("part.*.parquet")) or job.poll() is not None,
               JOB_TIMEOUT, "the first partition")
    assert job.poll() is None, f"the job ended before {then}"


def kill_if_running(job) -> None:
    """Ends a job a test started in its own session, whatever state it is in."""
    if job.poll() is None:
        os.killpg(job.pid, signal.SIGKILL)
        job.wait(timeout=15)


@pytest.fixture(scope="module")
def cluster(example, tmp_path_factory):
    with example.process_cluster(str(tmp_path_factory.mktemp("cluster")),
                                 timeout=START_TIMEOUT) as (client, _):
        yield client


def leaves(column) -> list[np.ndarray]:
    """A column as plain arrays: nulls and lengths at every list level, then
    the leaf values, floats as their bit patterns (NaN included)."""
    if isinstance(column, np.ndarray):
        return [column.view(np.uint64) if column.dtype == np.float64 else column]
    column = column.combine_chunks() if isinstance(column, pa.ChunkedArray) else column
    parts = []
    while pa.types.is_large_list(column.type) or pa.types.is_list(column.type):
        parts.append(column.is_null().to_numpy(zero_copy_only=False))
        parts.append(pc.list_value_length(column).fill_null(0).to_numpy())
        column = pc.list_flatten(column)
    parts.append(column.is_null().to_numpy(zero_copy_only=False))
    if pa.types.is_floating(column.type):
        parts.append(column.fill_null(0.0).to_numpy().view(np.uint64))
    else:
        parts.append(np.array(column.to_pylist(), dtype=object))
    return parts


def assert_same_output(got: dict, want: dict) -> None:
    assert sorted(got) == sorted(want)
    for name in want:
        for a, b in zip(leaves(got[name]), leaves(want[name]), strict=True):
            assert np.array_equal(a, b), name


GABOR = {"centroids": [[0.5, 0.0, 0.5], [0.5, 0.2, 0.5], [0.5, 0.6, 0.2]],
         "mu": [0.0, 0.0, 0.0], "sigma": [1.0, 1.0, 1.0], "win_len": 32, "hop": 8,
         "n_fft": 32, "use_log_amp": True}
VMD = {"alpha": 2000.0, "tau": 0.0, "K": 3, "DC": 1, "init": 1, "tol": 1e-7}

# method, parameters, input, Zarr array (None for Parquet), output format
CASES = [
    ("ma_baseline_decompose", {"trend_window": 12, "season_period": 12}, "wide", None, "parquet"),
    ("std_decompose", {"period": 12}, "long", None, "parquet"),
    ("std_decompose", {"variant": "STDR"}, "zarr", "n120", "zarr"),
    ("ssa_decompose", {"window": 24, "rank": 4}, "wide", None, "parquet"),
    ("ssa_decompose", {"window": 24, "rank": 4, "speed_mode": "fast", "primary_period": 12},
     "zarr", "n180", "parquet"),
    ("mssa_decompose", {"window": 24, "rank": 4}, "long_split", None, "parquet"),
    ("mssa_decompose", {"window": 24, "rank": 4, "speed_mode": "fast"}, "zarr", "n120", "zarr"),
    ("vmd_decompose", VMD, "wide", None, "parquet"),
    ("vmd_decompose", VMD, "zarr", "n180", "zarr"),
    ("gabor_cluster_decompose", GABOR, "long", None, "parquet"),
]


@pytest.mark.parametrize("method, params, source, component, output_format", CASES,
                         ids=[f"{c[0]}-{c[2]}-{c[4]}" for c in CASES])
def test_real_cluster_writes_the_serial_loops_output(example, data, cluster, tmp_path,
                                                     method, params, source, component,
                                                     output_format):
    def job(name, source):
        return example.Job(method, params, str(data / source), str(tmp_path / name),
                           output_format, component=component)

    parallel = job("cluster", source)
    rows = example.run(cluster, parallel, show_progress=False)
    # The serial loop needs each series within one file.
    serial = job("serial", "long" if source == "long_split" else source)
    example.run_serial(serial)
    got, want = example.read_output(parallel), example.read_output(serial)
    series = 18 if component else 36
    assert rows[:, 1].sum() == series
    assert len(want["status"]) == series
    assert_same_output(got, want)


def test_refused_and_nan_series_are_recorded_not_fatal(example, data, cluster, tmp_path):
    """A window longer than the 120-sample series: those are refused with the
    kernel's message; NaN series keep what the kernel returns, marked."""
    params = {"window": 150, "rank": 3, "speed_mode": "fast"}
    job = example.Job("ssa_decompose", params, str(data / "wide"), str(tmp_path / "out"))
    example.run(cluster, job, show_progress=False)
    out = pq.read_table(job.output).sort_by("series_id").to_pylist()
    inputs = pq.read_table(data / "wide").sort_by("series_id").to_pylist()
    assert [row["series_id"] for row in out] == [row["series_id"] for row in inputs]
    seen = set()
    for row, source in zip(out, inputs):
        y = np.array(source["values"])
        assert row["has_nan"] == bool(np.isnan(y).any())
        if len(y) <= 150:
            with pytest.raises(ValueError) as refused:
                kn.ssa_decompose(y, **params)
            assert (row["status"], row["error_type"], row["error"], row["trend"]) == \
                ("refused", "ValueError", str(refused.value), None)
        else:
            want = kn.ssa_decompose(y, **params)
            assert row["status"] == "ok" and row["error"] is None
            for key in ("trend", "season", "residual"):
                assert np.array_equal(np.array(row[key]).view(np.uint64),
                                      want[key].view(np.uint64))
            assert row["meta_singular_values"] == want["meta"]["singular_values"]
        seen.add((row["status"], row["has_nan"]))
    assert seen == {("refused", False), ("refused", True), ("ok", False), ("ok", True)}


def test_local_cluster_path(example, data, tmp_path):
    from dask.distributed import Client

    def job(name):
        return example.Job("ssa_decompose", {"window": 24, "rank": 4}, str(data / "wide"),
                           str(tmp_path / name))

    with example.local_cluster(2) as local, Client(local) as client:
        blas = client.run(lambda: os.environ.get("OPENBLAS_NUM_THREADS"))
        example.run(client, job("cluster"), show_progress=False)
    assert len(blas) == 2 and set(blas.values()) == {"1"}
    example.run_serial(job("serial"))
    assert_same_output(example.read_output(job("cluster")), example.read_output(job("serial")))


def test_killed_worker_loses_and_duplicates_nothing(example, tmp_path):
    """The command line against a running cluster, one partition per 2 rows;
    one of the two workers is killed once the first partition is written. Dask
    runs that worker's partitions again on the other one, and every file is
    whole, written once per partition, and equal to the serial loop's."""
    example.generate(str(tmp_path / "data"), series=60, lengths=(1000,), periods=(50,),
                     files=2, nan_series=0, formats=("zarr",))
    (tmp_path / "ssa.toml").write_text("window = 100\nrank = 4\n")
    common = ["ssa_decompose", "--input", str(tmp_path / "data" / "zarr"), "--component",
              "n1000", "--params", str(tmp_path / "ssa.toml"), "--rows-per-block", "2"]
    output, log = tmp_path / "cluster", tmp_path / "job.log"
    with example.process_cluster(str(tmp_path), timeout=START_TIMEOUT) as (client, workers):
        with open(log, "w") as printing:  # a file: a full pipe would stall the job
            job = subprocess.Popen(
                [sys.executable, str(EXAMPLE), "run", *common, "--output", str(output),
                 "--scheduler", client.scheduler.address],
                stdout=printing, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            wait_for_first_partition(job, output, "a worker could be killed")
            os.kill(workers[0].pid, signal.SIGKILL)
            job.wait(timeout=JOB_TIMEOUT)
        finally:
            kill_if_running(job)
        printed = log.read_text()
        assert job.returncode == 0, printed
        assert len(client.scheduler_info()["workers"]) == 1
    assert "ssa_decompose: 60 series in 30 partitions" in printed
    assert "% Completed" in printed  # Dask's progress bar
    assert sorted(p.name for p in output.iterdir()) == [f"part.{i:05d}.parquet" for i in range(30)]
    serial = example.Job("ssa_decompose", {"window": 100, "rank": 4},
                         str(tmp_path / "data" / "zarr"), str(tmp_path / "serial"),
                         component="n1000", rows_per_block=2)
    example.run_serial(serial)
    got = example.read_output(example.Job("ssa_decompose", {}, "", str(output)))
    assert got["series_id"].to_pylist() == list(range(60))
    assert_same_output(got, example.read_output(serial))


def processes_naming(text: str) -> list[int]:
    """Processes whose command line mentions `text` (a path of their own)."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and text in (entry / "cmdline").read_bytes().decode():
                found.append(int(entry.name))
        except OSError:  # ended while we looked
            pass
    return found


@pytest.mark.parametrize("ending", ["end", "ctrl-c", "kill"])
def test_command_line_without_a_scheduler_starts_and_stops_its_own_workers(
        example, data, tmp_path, ending):
    """`run` with no --scheduler: a scheduler in the job's process and two
    `dask worker` commands, each in a session of its own, the dashboard link
    and the progress bar. When
    the job ends, and when Ctrl-C (SIGINT to the job's process group, as a
    terminal sends it) stops it in the middle, none of those processes is left
    and their temporary directory is gone; when the job is killed outright
    (SIGKILL), the kernel ends them."""
    scratch = tmp_path / "cluster-tmp"
    scratch.mkdir()
    output, log = tmp_path / "out", tmp_path / "job.log"
    if ending == "end":
        source = ["--input", str(data / "wide"), "--param", "window=24", "--param", "rank=4"]
    else:  # long enough to be interrupted: 20 s of exact SVDs in 2-series tasks
        example.generate(str(tmp_path / "data"), series=120, lengths=(2000,), periods=(50,),
                         files=1, nan_series=0, formats=("zarr",))
        source = ["--input", str(tmp_path / "data" / "zarr"), "--component", "n2000",
                  "--rows-per-block", "2", "--param", "window=500", "--param", "rank=4"]
    with open(log, "w") as printing:
        job = subprocess.Popen(
            [sys.executable, str(EXAMPLE), "run", "ssa_decompose", *source,
             "--output", str(output)], stdout=printing, stderr=subprocess.STDOUT,
            env={**os.environ, "TMPDIR": str(scratch)}, start_new_session=True)
    started: list[int] = []
    sessions: set[bool] = set()

    def cluster_up() -> bool:
        started[:] = processes_naming(str(scratch))
        return len(started) == 2 or job.poll() is not None

    try:
        wait_until(cluster_up, START_TIMEOUT, "the cluster")
        for pid in started:
            with contextlib.suppress(ProcessLookupError):
                sessions.add(os.getsid(pid) == pid)
        if ending != "end":
            wait_for_first_partition(job, output, "it could be interrupted")
            os.killpg(job.pid, signal.SIGINT if ending == "ctrl-c" else signal.SIGKILL)
        job.wait(timeout=JOB_TIMEOUT)
    finally:
        kill_if_running(job)
    printed = log.read_text()
    # Both workers, each leading a session of its own.
    assert len(started) == 2 and sessions == {True}, printed
    if ending == "end":
        assert job.returncode == 0, printed
        assert "dashboard: http://127.0.0.1:" in printed
        assert "% Completed" in printed
        assert "ssa_decompose: 36 series in 3 partitions" in printed
    elif ending == "ctrl-c":
        assert job.returncode != 0 and "KeyboardInterrupt" in printed, printed
    wait_until(lambda: not processes_naming(str(scratch)), 15, "the cluster's processes to end")
    if ending != "kill":  # a killed job removes nothing
        assert list(scratch.iterdir()) == []


def test_workers_that_cannot_start_end_the_job_with_their_log(example, data, tmp_path,
                                                             monkeypatch):
    """The laptop cluster takes the job before its workers have joined; when
    none can start (here: a module they must import is missing), the job
    ends with the end of a worker's log instead of waiting for them."""
    monkeypatch.setattr(example, "WORKER_IMPORTS", ("numpy", "kelvor_no_such_module"))
    job = example.Job("std_decompose", {"period": 12}, str(data / "wide"), str(tmp_path / "out"))
    with pytest.raises(RuntimeError, match="(?s)no Dask worker started.*kelvor_no_such_module"):
        with example.local_client(2) as client:
            example.run(client, job, show_progress=False)


def test_parameters_from_a_file_and_the_command_line(example, tmp_path):
    (tmp_path / "p.toml").write_text('window = 24\nspeed_mode = "exact"\n')
    (tmp_path / "p.json").write_text(json.dumps({"window": 24, "centroids": [[0, 0, 1]]}))
    assert example.read_params(str(tmp_path / "p.toml"), ["window=30", "speed_mode=fast"]) == \
        {"window": 30, "speed_mode": "fast"}
    assert example.read_params(str(tmp_path / "p.json"), ["primary_period=12.5"]) == \
        {"window": 24, "centroids": [[0, 0, 1]], "primary_period": 12.5}


@pytest.mark.parametrize("method, params, message", [
    ("ssa_decompose", {"window": 24}, "ssa_decompose needs the parameters rank"),
    ("ssa_decompose", {"window": 24, "rank": 4, "speedmode": "fast"}, "incompatible function"),
    ("std_decompose", {"period": 12.0}, "Unable to cast"),
    ("gabor_cluster_decompose", {**GABOR, "window": "hamming"}, "unknown window 'hamming'"),
    ("stl_decompose", {}, "unknown method 'stl_decompose'"),
])
def test_parameters_are_checked_before_the_job(example, method, params, message):
    with pytest.raises(ValueError, match=message):
        example.kernel_arguments(method, params)
