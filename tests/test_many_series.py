"""The many-series job (kelvor_many_series, the `kelvor-many-series`
command) on a real Dask cluster: a scheduler in the test's process and two
`dask worker` processes started as commands on 127.0.0.1, each in a session
of its own, and a local cluster. The workers read, decompose and write, and
every output equals the serial loop's over the same files bit for bit, also
after a worker is killed, and after a killed job is run again. A failed,
stopped or killed job leaves the destination as it was; bad options and bad
inputs are refused with a message that names them."""

import contextlib
import hashlib
import io
import json
import os
import re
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
import kelvor_many_series as ms  # noqa: E402
from kelvor_many_series import staging  # noqa: E402

COMMAND = [sys.executable, "-m", "kelvor_many_series"]

# One test process for the module, so that one cluster serves all its tests.
pytestmark = pytest.mark.xdist_group("many-series")

START_TIMEOUT = 90  # seconds for a scheduler or worker to come up on a loaded machine
JOB_TIMEOUT = 120


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    """36 series of 120 and 180 samples in groups of 3, three NaN series, three
    files per format; "long_split" holds the long rows cut in the middle of
    series, so a series spans two files."""
    root = tmp_path_factory.mktemp("series")
    ms.generate(str(root), series=36, lengths=(120, 180), periods=(12, 24),
                channels=3, files=3, nan_series=3)
    rows = pq.read_table(root / "long")
    (root / "long_split").mkdir()
    for index, (a, b) in enumerate([(0, 1000), (1000, 3100), (3100, rows.num_rows)]):
        pq.write_table(rows.slice(a, b - a), root / "long_split" / f"part.{index}.parquet")
    return root


@pytest.fixture(scope="module")
def slow_data(tmp_path_factory):
    """A job long enough to be stopped in the middle: 40 series of 2,000
    samples, exact SSA with window 500 in tasks of 2 series (20 partitions,
    about 0.2 s a series)."""
    root = tmp_path_factory.mktemp("slow")
    ms.generate(str(root), series=40, lengths=(2000,), periods=(50,), files=1,
                nan_series=0, formats=("zarr",))
    return ["--input", str(root / "zarr"), "--component", "n2000", "--rows-per-block", "2",
            "--param", "window=500"]


def wait_until(condition, timeout: float, what: str) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.05)


def wait_for_first_part(job, output: Path, then: str) -> None:
    """Until the job has staged its first part; it must still be running, so
    that what happens next lands mid-job."""
    parts = staging.staging_path(str(output)) / "parts"
    wait_until(lambda: any(parts.glob("*.json")) or job.poll() is not None,
               JOB_TIMEOUT, "the first part")
    assert job.poll() is None, f"the job ended before {then}"


def kill_if_running(job) -> None:
    """Ends a job a test started in its own session, whatever state it is in."""
    if job.poll() is None:
        os.killpg(job.pid, signal.SIGKILL)
        job.wait(timeout=15)


def start_command(args: list[str], log: Path, **env) -> subprocess.Popen:
    with open(log, "w") as printing:  # a file: a full pipe would stall the job
        return subprocess.Popen([*COMMAND, *args], stdout=printing, stderr=subprocess.STDOUT,
                                start_new_session=True, env={**os.environ, **env})


def run_command(args: list[str], **env) -> subprocess.CompletedProcess:
    return subprocess.run([*COMMAND, *args], capture_output=True, text=True,
                          env={**os.environ, **env}, timeout=JOB_TIMEOUT)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    with ms.process_cluster(str(tmp_path_factory.mktemp("cluster")),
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


def fingerprint(path: Path) -> dict[str, str]:
    """Every file under `path` and a hash of its bytes."""
    return {str(p.relative_to(path)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(path.rglob("*")) if p.is_file()}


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
def test_real_cluster_writes_the_serial_loops_output(data, cluster, tmp_path, method, params,
                                                     source, component, output_format):
    def job(name, source):
        return ms.Job(method, params, str(data / source), str(tmp_path / name),
                      output_format, component=component)

    parallel = job("cluster", source)
    summary = ms.run(cluster, parallel)
    serial = job("serial", "long" if source == "long_split" else source)
    ms.run_serial(serial)
    got = ms.read_output(parallel.output, output_format)
    want = ms.read_output(serial.output, output_format)
    series = 18 if component else 36
    assert summary.series == series and len(want["status"]) == series
    assert_same_output(got, want)
    # Nothing but the output: the staging folders are gone.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cluster", "serial"]


def test_one_length_per_call_block_equals_calls_one_by_one(data, tmp_path):
    """Series of two lengths in one file go to the kernel as one 2-D array
    per length; each row's results equal a call on that series alone, and
    the rows keep the input's order and its group identifiers."""
    table = pa.concat_tables(pq.read_table(p) for p in sorted((data / "wide").iterdir()))
    mixed = tmp_path / "mixed"
    mixed.mkdir()
    pq.write_table(table, mixed / "part.0.parquet")
    job = ms.Job("std_decompose", {"period": 12}, str(mixed), str(tmp_path / "out"))
    ms.run_serial(job)
    out = pq.read_table(job.output)
    assert len(set(map(len, table["values"].to_pylist()))) == 2
    assert out["series_id"].to_pylist() == table["series_id"].to_pylist()
    assert out["group"].to_pylist() == table["group"].to_pylist()
    assert out["channel"].null_count == len(out)
    for row, values in zip(out.to_pylist(), table["values"].to_pylist()):
        want = kn.std_decompose(np.array(values), period=12)
        for key in ("trend", "season", "residual"):
            assert np.array_equal(np.array(row[key]).view(np.uint64), want[key].view(np.uint64))
        assert (row["meta_period"], row["meta_n_cycles"]) == \
            (want["meta"]["period"], want["meta"]["n_cycles"])


def test_refused_and_nan_series_are_recorded_not_fatal(data, cluster, tmp_path):
    """A window longer than the 120-sample series: those are refused with the
    kernel's message; NaN series keep what the kernel returns, marked."""
    params = {"window": 150, "rank": 3, "speed_mode": "fast"}
    job = ms.Job("ssa_decompose", params, str(data / "wide"), str(tmp_path / "out"))
    ms.run(cluster, job)
    out = pq.read_table(job.output).sort_by("series_id").to_pylist()
    inputs = pq.read_table(data / "wide").sort_by("series_id").to_pylist()
    assert [row["series_id"] for row in out] == [row["series_id"] for row in inputs]
    assert [row["group"] for row in out] == [row["group"] for row in inputs]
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


def test_local_cluster_path(data, tmp_path):
    from dask.distributed import Client

    def job(name):
        return ms.Job("ssa_decompose", {"window": 24, "rank": 4}, str(data / "wide"),
                      str(tmp_path / name))

    with ms.local_cluster(2) as local, Client(local) as client:
        blas = client.run(lambda: os.environ.get("OPENBLAS_NUM_THREADS"))
        ms.run(client, job("cluster"))
    assert len(blas) == 2 and set(blas.values()) == {"1"}
    ms.run_serial(job("serial"))
    assert_same_output(ms.read_output(job("cluster").output),
                       ms.read_output(job("serial").output))


def test_killed_worker_loses_and_duplicates_nothing(tmp_path):
    """The command line against a running cluster, one partition per 2 rows;
    one of the two workers is killed once the first part is staged. Dask runs
    that worker's partitions again on the other one, the summary says so, and
    the output equals the serial loop's."""
    ms.generate(str(tmp_path / "data"), series=60, lengths=(1000,), periods=(50,),
                files=2, nan_series=0, formats=("zarr",))
    (tmp_path / "ssa.toml").write_text("window = 100\nrank = 4\n")
    common = ["ssa_decompose", "--input", str(tmp_path / "data" / "zarr"), "--component",
              "n1000", "--params", str(tmp_path / "ssa.toml"), "--rows-per-block", "2"]
    output, log = tmp_path / "cluster", tmp_path / "job.log"
    with ms.process_cluster(str(tmp_path), timeout=START_TIMEOUT) as (client, workers):
        job = start_command(["run", *common, "--output", str(output),
                             "--scheduler", client.scheduler.address], log)
        try:
            wait_for_first_part(job, output, "a worker could be killed")
            os.kill(workers[0].pid, signal.SIGKILL)
            job.wait(timeout=JOB_TIMEOUT)
        finally:
            kill_if_running(job)
        printed = log.read_text()
        assert job.returncode == 0, printed
        assert len(client.scheduler_info()["workers"]) == 1
    assert "ssa_decompose: 60 series in 30 partitions" in printed
    assert "; 1 worker lost, " in printed and " run again;" in printed, printed
    assert "30/30 partitions done" in printed and "\r" not in printed  # plain lines, a file
    assert sorted(p.name for p in output.iterdir()) == \
        ["_manifest.json"] + [f"part.{i:05d}.parquet" for i in range(30)]
    serial = ms.Job("ssa_decompose", {"window": 100, "rank": 4},
                    str(tmp_path / "data" / "zarr"), str(tmp_path / "serial"),
                    component="n1000", rows_per_block=2)
    ms.run_serial(serial)
    got = ms.read_output(str(output))
    assert got["series_id"].to_pylist() == list(range(60))
    assert_same_output(got, ms.read_output(serial.output))


def test_killed_job_leaves_the_earlier_output_and_a_rerun_resumes(slow_data, tmp_path):
    """SIGKILL of the job's process in the middle: the destination still
    holds the earlier complete output, byte for byte, and nothing else. The
    same command again reuses the staged parts, computes the rest and
    commits an output equal to the serial loop's bit for bit."""
    output, log = tmp_path / "out", tmp_path / "job.log"
    earlier = run_command(["serial", "ssa_decompose", *slow_data[:4], "--rows-per-block", "20",
                           "--param", "window=20", "--param", "rank=2", "--output", str(output)])
    assert earlier.returncode == 0, earlier.stderr
    before = fingerprint(output)
    command = ["run", "ssa_decompose", *slow_data, "--param", "rank=4", "--output", str(output)]
    job = start_command(command, log)
    try:
        wait_for_first_part(job, output, "it could be killed")
        os.kill(job.pid, signal.SIGKILL)  # the job's process alone; its workers die with it
        job.wait(timeout=15)
    finally:
        kill_if_running(job)
    assert fingerprint(output) == before
    staged = staging.staging_path(str(output))
    assert any((staged / "parts").glob("*.json"))

    again = run_command(command)
    assert again.returncode == 0, again.stderr
    assert "reused)" in again.stdout and "40 series in 20 partitions" in again.stdout
    assert not staged.exists()
    serial = tmp_path / "serial"
    done = run_command(["serial", "ssa_decompose", *slow_data, "--param", "rank=4",
                        "--output", str(serial)])
    assert done.returncode == 0, done.stderr
    assert_same_output(ms.read_output(str(output), "parquet"), ms.read_output(str(serial)))
    manifest = json.loads((output / "_manifest.json").read_text())
    assert manifest["parameters"] == {"window": 500, "rank": 4}
    assert [p["file"] for p in manifest["parts"]] == [f"part.{i:05d}.parquet" for i in range(20)]


def truncate(victim: Path, size: int) -> str:
    """Cuts `victim` to `size` bytes (negative: that many off the end),
    keeping the whole file beside it with the suffix .whole."""
    content = victim.read_bytes()
    victim.rename(victim.with_suffix(".whole"))
    victim.write_bytes(content[:size])
    return str(victim)


def truncate_parquet(root: Path) -> str:
    return truncate(sorted((root / "wide").glob("*.parquet"))[1], -100)


def truncate_zarr_chunk(root: Path) -> str:
    return truncate(root / "zarr" / "n120" / "1.0", 40)


@pytest.mark.parametrize("damage", [truncate_parquet, truncate_zarr_chunk],
                         ids=["parquet-part", "zarr-chunk"])
def test_a_damaged_input_fails_naming_it_and_leaves_the_destination(cluster, tmp_path, damage):
    """A truncated file or chunk ends the job with its name, once the other
    partitions are done (the progress counts the failed one apart); an
    earlier output stays as it was; once the input is mended, a rerun reuses
    the parts that were staged."""
    ms.generate(str(tmp_path / "data"), series=36, lengths=(120,), periods=(12,), files=3,
                nan_series=0, formats=("wide", "zarr"))
    source = "zarr" if "zarr" in damage.__name__ else "wide"

    def job(period=12):
        return ms.Job("std_decompose", {"period": period}, str(tmp_path / "data" / source),
                      str(tmp_path / "out"), component="n120" if source == "zarr" else None)

    ms.run_serial(job(period=24))
    before = fingerprint(tmp_path / "out")
    victim = damage(tmp_path / "data")
    whole = Path(victim).with_suffix(".whole")
    progress = io.StringIO()
    with pytest.raises(ms.JobError, match="^" + victim.replace(".", r"\.") + ": "):
        ms.run(cluster, job(), progress=ms.Progress(progress))
    assert progress.getvalue().splitlines()[-1].startswith("2/3 partitions done, 1 failed, ")
    assert fingerprint(tmp_path / "out") == before
    whole.rename(victim)
    summary = ms.run(cluster, job())
    assert summary.series == 36 and summary.reused == 2


def test_commit_replaces_an_earlier_output_whole(data, tmp_path, monkeypatch):
    """With the one-step exchange and without it (a file system that has
    none), the destination ends up holding exactly the new output."""
    job = ms.Job("std_decompose", {"period": 12}, str(data / "wide"), str(tmp_path / "out"))
    ms.run_serial(ms.Job("ssa_decompose", {"window": 24, "rank": 4}, job.input, job.output))
    ms.run_serial(job)
    fresh = ms.Job("std_decompose", {"period": 12}, str(data / "wide"), str(tmp_path / "fresh"))
    ms.run_serial(fresh)
    monkeypatch.setattr(staging, "exchange", lambda a, b: False)
    plain = ms.Job("std_decompose", {"period": 12}, str(data / "wide"), str(tmp_path / "plain"))
    ms.run_serial(ms.Job("ssa_decompose", {"window": 24, "rank": 4}, plain.input, plain.output))
    ms.run_serial(plain)
    for written in (job, plain):
        assert sorted(fingerprint(Path(written.output))) == sorted(fingerprint(tmp_path / "fresh"))
        assert_same_output(ms.read_output(written.output), ms.read_output(fresh.output))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fresh", "out", "plain"]


def test_restart_discards_what_a_run_staged(data, tmp_path):
    job = ms.Job("std_decompose", {"period": 12}, str(data / "wide"), str(tmp_path / "out"))
    staged = staging.staging_path(job.output)
    plan = ms.plan(job)
    stage = staging.Staging(job.output, plan.identity)
    stage.open(lambda path: None)
    (stage.parts / "00000.json").write_text("{}")  # a part that no rerun may trust
    stage.close()
    assert staged.exists()
    summary = ms.run_serial(job)
    assert summary.reused == 0 and not staged.exists()


def test_commit_leaves_out_the_temporary_of_a_lost_write(tmp_path):
    """A worker killed while writing leaves its temporary file in the staged
    output, and its partition is written again elsewhere: the commit must not
    carry the stray file into the destination."""
    output = tmp_path / "out"
    stage = staging.Staging(str(output), {"method": "std_decompose"})
    stage.open(lambda path: None)
    (stage.output / "part.00000.parquet").write_bytes(b"whole")
    (stage.output / ".part.00000.parquet.0123abcd.tmp").write_bytes(b"half")
    stage.commit({"method": "std_decompose"})
    assert sorted(p.name for p in output.iterdir()) == ["_manifest.json", "part.00000.parquet"]


def processes_working_in(directory: Path) -> list[int]:
    """Processes whose working directory is under `directory` (the workers
    of a local cluster work in its temporary directory), removed or not."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and os.readlink(entry / "cwd").startswith(f"{directory}/"):
                found.append(int(entry.name))
        except OSError:  # ended while we looked
            pass
    return found


@pytest.mark.parametrize("ending", ["end", "ctrl-c", "kill"])
def test_command_line_without_a_scheduler_starts_and_stops_its_own_workers(
        data, slow_data, tmp_path, ending):
    """`run` with no --scheduler: a scheduler in the job's process and two
    workers forked from it, each in a session of its own, the dashboard link
    and the progress lines. When the job ends, and when Ctrl-C (SIGINT to the
    job's process group, as a terminal sends it) stops it in the middle (exit
    status 130, one line), none of those processes is left and their
    temporary directory is gone; when the job is killed outright (SIGKILL),
    the kernel ends them. Only a finished job writes the destination."""
    scratch = tmp_path / "cluster-tmp"
    scratch.mkdir()
    output, log = tmp_path / "out", tmp_path / "job.log"
    if ending == "end":
        source = ["--input", str(data / "wide"), "--param", "window=24"]
    else:
        source = slow_data
    job = start_command(["run", "ssa_decompose", *source, "--param", "rank=4",
                         "--output", str(output)], log, TMPDIR=str(scratch))
    started: list[int] = []
    sessions: set[bool] = set()

    def cluster_up() -> bool:
        started[:] = processes_working_in(scratch)
        return len(started) == 2 or job.poll() is not None

    try:
        wait_until(cluster_up, START_TIMEOUT, "the cluster")
        for pid in started:
            with contextlib.suppress(ProcessLookupError):
                sessions.add(os.getsid(pid) == pid)
        if ending != "end":
            wait_for_first_part(job, output, "it could be interrupted")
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
        assert "3/3 partitions done" in printed
        assert "ssa_decompose: 36 series in 3 partitions" in printed
        assert (output / "_manifest.json").is_file()
    else:
        assert not output.exists()
    if ending == "ctrl-c":
        assert job.returncode == 130, printed
        assert "Traceback" not in printed
        last = printed.strip().splitlines()[-1]
        assert last.startswith("kelvor-many-series: stopped by signal 2;"), printed
    wait_until(lambda: not processes_working_in(scratch), 15, "the cluster's processes to end")
    if ending != "kill":  # a killed job removes nothing
        assert list(scratch.iterdir()) == []


def test_laptop_cluster_serves_its_dashboard_once_it_has_joined():
    """The dashboard joins the scheduler after the workers: its link answers
    with the status page within the start-up time."""
    import urllib.error
    import urllib.request

    def page(link: str) -> bytes:
        try:
            return urllib.request.urlopen(link, timeout=5).read()
        except urllib.error.HTTPError:  # 404 until the pages are there
            return b""

    with ms.local_client(1) as client:
        link = client.dashboard_link
        assert link.startswith("http://127.0.0.1:") and link.endswith("/status")
        wait_until(lambda: b"bokeh" in page(link).lower(), START_TIMEOUT, "the dashboard")


# A process that loads NumPy (its BLAS with a thread per core) and then
# forks a laptop cluster's workers: each worker runs one BLAS thread.
FORKED_BLAS = """
import numpy, threadpoolctl
import kelvor_many_series as ms
with ms.local_client(2) as client:
    client.wait_for_workers(2)
    threads = client.run(lambda: sorted({pool["num_threads"]
                                         for pool in threadpoolctl.threadpool_info()}))
print(sorted(threads.values()))
"""


def test_forked_workers_run_one_blas_thread():
    done = subprocess.run([sys.executable, "-c", FORKED_BLAS], capture_output=True, text=True,
                          timeout=JOB_TIMEOUT, env={**os.environ, "OPENBLAS_NUM_THREADS": "4"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[[1], [1]]"


# A job on a laptop cluster whose workers cannot start: a module they must
# import is missing. Run in a process of its own, which runs no other thread,
# so the workers are forked from it.
UNSTARTABLE = """
import sys
import kelvor_many_series as ms
from kelvor_many_series import cluster
cluster.WORKER_IMPORTS = ("numpy", "kelvor_no_such_module")
job = ms.Job("std_decompose", {"period": 12}, sys.argv[1], sys.argv[2])
with ms.local_client(2) as client:
    ms.run(client, job)
"""


@pytest.mark.parametrize("start", ["fork", "command"])
def test_workers_that_cannot_start_end_the_job_with_their_log(data, tmp_path, monkeypatch,
                                                              start):
    """The laptop cluster takes the job before its workers have joined; when
    none can start, forked or started as commands, the job ends with the end
    of a worker's log instead of waiting for them."""
    from kelvor_many_series import cluster

    output = tmp_path / "out"
    failure = "(?s)no Dask worker started.*kelvor_no_such_module"
    if start == "fork":
        done = subprocess.run([sys.executable, "-c", UNSTARTABLE, str(data / "wide"),
                               str(output)], capture_output=True, text=True,
                              timeout=JOB_TIMEOUT)
        assert done.returncode == 1 and re.search(failure, done.stderr), done.stderr
    else:
        monkeypatch.setattr(cluster, "WORKER_IMPORTS", ("numpy", "kelvor_no_such_module"))
        job = ms.Job("std_decompose", {"period": 12}, str(data / "wide"), str(output))
        with pytest.raises(RuntimeError, match=failure):
            with ms.process_cluster(str(tmp_path), 2, wait=False) as (client, _):
                ms.run(client, job)
    assert not output.exists()


def test_parameters_from_a_file_and_the_command_line(tmp_path):
    from kelvor_many_series.cli import read_params

    (tmp_path / "p.toml").write_text('window = 24\nspeed_mode = "exact"\n')
    (tmp_path / "p.json").write_text(json.dumps({"window": 24, "centroids": [[0, 0, 1]]}))
    assert read_params(str(tmp_path / "p.toml"), ["window=30", "speed_mode=fast"]) == \
        {"window": 30, "speed_mode": "fast"}
    assert read_params(str(tmp_path / "p.json"), ["primary_period=12.5"]) == \
        {"window": 24, "centroids": [[0, 0, 1]], "primary_period": 12.5}


@pytest.mark.parametrize("method, params, message", [
    ("ssa_decompose", {"window": 24}, "ssa_decompose needs the parameters rank"),
    ("ssa_decompose", {"window": 24, "rank": 4, "speedmode": "fast"},
     "ssa_decompose has no parameter 'speedmode'; its parameters are window, rank, "),
    ("std_decompose", {"period": 12.0}, "Unable to cast"),
    ("gabor_cluster_decompose", {**GABOR, "window": "hamming"}, "unknown window 'hamming'"),
    ("stl_decompose", {}, "unknown method 'stl_decompose'"),
])
def test_parameters_are_checked_before_the_job(method, params, message):
    with pytest.raises(ms.OptionError, match=message):
        ms.kernel_arguments(method, params)


def test_kernel_parameters_are_the_signatures():
    assert ms.kernel_parameters("vmd_decompose") == {
        "alpha": True, "tau": True, "K": True, "DC": True, "init": True, "tol": True,
        "max_iter": False, "seed": False}
    assert list(ms.kernel_parameters("std_decompose")) == \
        ["period", "variant", "max_period_search", "eps"]


@pytest.mark.parametrize("options, message", [
    (["--workers", "0"], "argument --workers: must be at least 1, not 0"),
    (["--param", "windw=10"], "ssa_decompose has no parameter 'windw'; its parameters are"),
    (["--input", "{root}/missing"], "--input {root}/missing: no such file or folder"),
    (["--input", "{data}/zarr"], "is a Zarr group and needs --component: one of n120, n180"),
    (["--input", "{data}/zarr", "--component", "n99"], "has no array 'n99': one of n120, n180"),
    (["--output-format", "zarr"], "--output-format zarr needs a Zarr input"),
    (["--output", "{data}"], "exists and holds no _manifest.json"),
], ids=["workers-0", "misspelt-parameter", "missing-input", "zarr-group", "zarr-array",
        "zarr-output", "foreign-destination"])
def test_bad_options_fail_with_one_line_and_status_2(data, tmp_path, options, message):
    """Refused before any worker starts or anything is written."""
    scratch = tmp_path / "cluster-tmp"
    scratch.mkdir()
    args = ["run", "ssa_decompose", "--input", str(data / "wide"), "--output",
            str(tmp_path / "out"), "--param", "window=24", "--param", "rank=4", *options]
    done = run_command([a.format(root=tmp_path, data=data) for a in args], TMPDIR=str(scratch))
    assert done.returncode == 2
    assert done.stdout == "" and len(done.stderr.splitlines()) == 1, done.stderr
    assert message.format(root=tmp_path, data=data) in done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cluster-tmp"]
    assert list(scratch.iterdir()) == []  # no cluster was started
