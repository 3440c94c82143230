"""Dask clusters on this machine for a job: worker processes in sessions of
their own (forked from the job's process, or `dask worker` commands)
against a scheduler inside the job's process (the default), or a
LocalCluster; every worker has one thread and one BLAS thread, and none
outlives the job."""

from __future__ import annotations

import contextlib
import gc
import logging
import os
import sys
import threading
import time
import weakref
from pathlib import Path

# One thread per BLAS/OpenMP pool in every worker: NumPy's SVD would
# otherwise start one thread per core in each.
SINGLE_THREAD = {name: "1" for name in
                 ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")}

# Arrow's allocator (mimalloc) in the command's processes: transparent huge
# pages where the kernel grants them on request, as NumPy takes for its
# large arrays (a partition's first 150 MB of results cost 0.02 s of page
# faults instead of 0.18 s), and the memory a partition frees kept for the
# next rather than given back and faulted in again (1,400 page faults a
# partition otherwise, 100 so; with four workers faulting at once the
# kernel's share of a partition rose from 0.025 s to 0.03 to 0.065 s).
# What a process keeps is what one partition needed at most, and the
# process ends with the job. Read once, as the allocator starts: before
# pyarrow loads. A value the user set is kept.
ALLOCATOR = {"MIMALLOC_ALLOW_LARGE_OS_PAGES": "1", "MIMALLOC_PURGE_DELAY": "-1"}


def local_cluster(workers: int):
    """Process workers, one thread each, with one BLAS thread per process; the
    scheduler, the workers and the dashboard listen on 127.0.0.1, free ports."""
    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        env=SINGLE_THREAD, host="127.0.0.1", dashboard_address="127.0.0.1:0")


# Imported by every worker process as it starts.
WORKER_IMPORTS = ("numpy", "pyarrow.parquet", "_kelvor_native", "kelvor_many_series.partitions")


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


def worker_command(scheduler_file: Path, timeout: float) -> list[str]:
    return [sys.executable, "-m", "dask", "worker", "--scheduler-file", str(scheduler_file),
            "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard",
            "--death-timeout", str(timeout),
            *(option for module in WORKER_IMPORTS for option in ("--preload", module))]


class ForkedWorker:
    """A worker process forked from this one, with the part of
    subprocess.Popen's interface that the cluster uses."""

    def __init__(self, pid: int):
        self.pid = pid
        self.returncode: int | None = None

    def poll(self) -> int | None:
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self) -> int:
        if self.returncode is None:
            self.returncode = os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1])
        return self.returncode


def fork_worker(scheduler_file: Path, directory: str, log: Path, timeout: float) -> ForkedWorker:
    """A worker forked from this process: it starts with this process's
    modules already imported (NumPy, pyarrow, Dask, the module), so it joins
    in a few milliseconds instead of the second or more an interpreter takes
    to import them; it then runs as `dask worker` would (worker_command), in a
    session of its own, its output to `log`, and never returns here."""
    import signal

    for stream in (sys.stdout, sys.stderr):  # nothing buffered is written twice
        stream.flush()
    # The collector's passes over every object would write to each page the
    # worker shares with this process, and copy them all: in the worker, the
    # objects there before the fork are left out of its passes.
    gc.freeze()
    pid = os.fork()
    if pid:
        gc.unfreeze()
        return ForkedWorker(pid)
    status = 1
    try:
        os.setsid()
        end_with_parent()
        # The job's handlers raise in the job's code; a worker stops as one.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        with open(log, "w") as output, open(os.devnull) as nothing:
            os.dup2(nothing.fileno(), 0)
            os.dup2(output.fileno(), 1)
            os.dup2(output.fileno(), 2)
        os.chdir(directory)
        status = run_forked_worker(str(scheduler_file), directory, timeout)
    except BaseException:
        import traceback

        traceback.print_exc()
    finally:
        sys.stdout.flush()
        sys.stderr.flush()
        # Not the job's clean-up (its atexit handlers, its objects' finalizers).
        os._exit(status)


def run_forked_worker(scheduler_file: str, directory: str, timeout: float) -> int:
    import asyncio
    import importlib

    import dask
    from distributed import Worker
    from threadpoolctl import threadpool_limits

    for module in WORKER_IMPORTS:
        importlib.import_module(module)
    # The environment comes too late for a BLAS this process loaded before
    # it forked: its pools are held to one thread here.
    threadpool_limits(limits=1)

    async def serve() -> None:
        async with Worker(scheduler_file=scheduler_file, nthreads=1, host="127.0.0.1",
                          dashboard=False, death_timeout=timeout,
                          local_directory=directory) as worker:
            await worker.finished()

    with dask.config.set({"temporary-directory": directory,
                          "distributed.worker.profile.enabled": False}):
        asyncio.run(serve())
    return 0


@contextlib.contextmanager
def process_cluster(directory: str, workers: int = 2, timeout: float = 90,
                    dashboard: bool = False, wait: bool = True, fork: bool = False):
    """`workers` worker processes on this machine and a scheduler inside this
    process, all bound to 127.0.0.1 on free ports, one thread and one BLAS
    thread per worker, no nanny (a worker that dies stays dead); logs, the
    scheduler file and the workers' scratch space go to `directory`. The
    workers are `dask worker` commands, or with `fork` forked from this
    process, which must then run no thread of its own yet: a fork copies only
    the thread that forks, and the state the others own (locks, pools) would
    be left half-held in every worker. Each worker runs in a session of its
    own, as one started by a shell or a service would: where the kernel
    shares the CPU between sessions first (autogroups), workers started
    inside this session would share its slice, and two workers on two cores
    ran no faster than one. The scheduler needs no process of its own: it
    only hands out tasks, and one more interpreter importing Dask cost a
    second of CPU at the start of every job. With `dashboard` the scheduler
    serves its dashboard on a free port of 127.0.0.1.

    Yields a connected client and the worker processes: with `wait`, once
    every worker has joined; without, as soon as the scheduler listens, so
    that a job can be submitted while the workers are still starting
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
    processes: list = []
    try:
        # The workers first: they start (a command imports NumPy, pyarrow,
        # Dask and the module, the longest part of starting) while this
        # process starts the scheduler and submits the job. Each waits for
        # the scheduler file and joins once it has what every task needs.
        for index in range(workers):
            log = Path(directory) / f"worker-{index}.log"
            if fork:
                processes.append(fork_worker(scheduler_file, directory, log, timeout))
                continue
            with open(log, "w") as output:
                processes.append(subprocess.Popen(
                    worker_command(scheduler_file, timeout), env=env, cwd=directory,
                    stdout=output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                    start_new_session=True, preexec_fn=end_with_parent))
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
                    scheduler_kwargs={"scheduler_file": str(scheduler_file), "dashboard": False,
                                      "http_prefix": HTTP_PREFIX,
                                      "local_directory": str(directory)}))
            stack.callback(scheduler_log.setLevel, logging.CRITICAL)
            client = stack.enter_context(Client(cluster, timeout=timeout))
            if dashboard:
                # Its modules (bokeh) take half a second to import, as long as
                # the rest of the cluster's start: the scheduler starts without
                # them, the workers join at once, and the dashboard joins the
                # scheduler's HTTP server from a thread once the first tasks
                # run. Joined on the way out, before the scheduler closes.
                closing = threading.Event()
                board = threading.Thread(target=attach_dashboard, name="kelvor-dashboard",
                                         args=(cluster.scheduler, cluster.loop, workers,
                                               closing), daemon=True)
                board.start()
                stack.callback(board.join)
                stack.callback(closing.set)  # first: a thread still waiting gives up
            if wait:
                client.wait_for_workers(workers, timeout=timeout)
            WORKER_PROCESSES[client] = (processes, timeout, directory)
            yield client, processes
    finally:
        # Workers first, so none waits for a scheduler that is gone.
        stop_processes(processes)


HTTP_PREFIX = "/"


def every_worker_busy(scheduler, workers: int) -> bool:
    try:
        states = list(scheduler.workers.values())
    except RuntimeError:  # changed while read from this thread
        return False
    return len(states) >= workers and all(state.processing for state in states)


def attach_dashboard(scheduler, loop, workers: int, closing: threading.Event,
                     patience: float = 2.0) -> None:
    """The scheduler's dashboard on its running HTTP server, as the scheduler
    adds it when started with one (its link, /status, is the same), once
    each of the `workers` runs a task, or after `patience` seconds; not at
    all once `closing` is set. Importing its modules holds this process's
    interpreter lock, slice after slice, for half a second: before the
    workers are busy, it held back the scheduler's replies to them, and the
    first tasks started 0.05 to 0.1 s later."""
    deadline = time.monotonic() + patience
    while not every_worker_busy(scheduler, workers) and time.monotonic() < deadline:
        if closing.wait(0.01):
            return
    if closing.is_set():
        return
    try:
        import distributed.dashboard.scheduler as board
    except ImportError:  # no bokeh: the HTTP server answers without the pages
        return
    loop.add_callback(board.connect, scheduler.http_application, scheduler.http_server,
                      scheduler, prefix=HTTP_PREFIX)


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
    processes run in their own sessions (process_cluster, logs in a temporary
    directory removed afterwards), forked from this process when it runs no
    other thread (the command, before its scheduler starts), else `dask
    worker` commands; the client comes before they have joined: a job
    submitted at once starts on each worker as it joins. `same_session` takes
    a LocalCluster, whose workers share this session's CPU slice."""
    import shutil
    import tempfile

    from dask.distributed import Client

    if same_session:
        with local_cluster(workers) as cluster, Client(cluster) as client:
            yield client
        return
    directory = tempfile.mkdtemp(prefix="kelvor-cluster-")
    try:
        with process_cluster(directory, workers, dashboard=True, wait=False,
                             fork=threading.active_count() == 1) as (client, _):
            yield client
    finally:
        shutil.rmtree(directory, ignore_errors=True)


class Stopped(KeyboardInterrupt):
    """The job was told to stop by a signal (SIGINT is Ctrl-C)."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


def stop_on_signals() -> None:
    """Ctrl-C and SIGTERM (a service manager, `kill`) end the job through
    every clean-up on the way out, as Stopped."""
    import signal

    def stop(signum, frame):
        # Whatever Dask's threads log while the job unwinds (a comm closed
        # under them, a cancelled callback, the dashboard joining a scheduler
        # that closes) is no news by then. Dask's configuration gives some of
        # their loggers levels of their own ("tornado.application"), so each
        # existing one is set, not only the top of each family.
        families = ("distributed", "tornado", "asyncio", "bokeh")
        names = [name for name in list(logging.root.manager.loggerDict)
                 if name.split(".")[0] in families]
        for name in (*families, *names):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)
        raise Stopped(signum)

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
